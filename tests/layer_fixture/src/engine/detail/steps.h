// The engine's own header, which no other layer may include.
#pragma once

int step_fixture();
