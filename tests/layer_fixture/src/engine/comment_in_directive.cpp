// clang-format off
#/**/include "driver/run.h"
