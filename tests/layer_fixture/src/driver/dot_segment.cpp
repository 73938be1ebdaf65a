#include "engine/./detail/steps.h"
