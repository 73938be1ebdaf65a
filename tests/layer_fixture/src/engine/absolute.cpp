#include "@VT_FIXTURE@/src/driver/run.h"
