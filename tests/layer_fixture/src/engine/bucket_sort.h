// A public engine header over the engine's own: any layer above may include it.
#pragma once

#include "engine/detail/steps.h"
