// An engine header that includes the driver's: the layer check refuses it.
#pragma once

#include "driver/run.h"
