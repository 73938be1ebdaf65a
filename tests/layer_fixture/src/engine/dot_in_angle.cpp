#include <./driver/run.h>
