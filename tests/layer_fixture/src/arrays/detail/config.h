// The arrays layer's own header, which no other layer may include.
#pragma once

constexpr int config_fixture = 1;
