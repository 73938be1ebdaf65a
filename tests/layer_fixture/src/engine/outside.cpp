#include "../../tests/helper.h"
