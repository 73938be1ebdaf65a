#include "engine/upward.hpp"
