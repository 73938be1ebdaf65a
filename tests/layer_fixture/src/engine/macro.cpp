// Includes a driver header through a macro, so the directive shows no path.
#define VT_HEADER "driver/run.h"
#include VT_HEADER
