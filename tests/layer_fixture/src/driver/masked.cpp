#include "driver/run.h"
#include "engine/again.h"
