/* x */ #include "driver/run.h"
