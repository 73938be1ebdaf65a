#include "engine/sub/upward.h"
