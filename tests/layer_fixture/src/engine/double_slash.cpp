#include "arrays//detail/config.h"
