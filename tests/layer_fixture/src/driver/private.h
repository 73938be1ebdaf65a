// A driver header that includes the engine's own steps: the layer check
// refuses it.
#pragma once

#include "engine/detail/steps.h"
