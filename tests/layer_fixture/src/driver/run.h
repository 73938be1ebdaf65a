// A driver header, which no lower layer may include.
#pragma once

int run_fixture();
