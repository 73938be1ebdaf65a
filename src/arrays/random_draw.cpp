#include "arrays/random_draw.h"

#include <cstdlib>

namespace vt {

int random_draw() { return std::rand(); }

}  // namespace vt
