#if 0
#include "driver/run.h"
#endif
