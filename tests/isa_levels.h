// The instruction-set levels for tests that run each implementation in turn.
#pragma once

#include <cstddef>
#include <vector>

#include "arrays/cpu.h"

namespace vt_test {

// Every level there is, baseline first; the tests skip the ones the processor
// does not run (vt::runs_here).
inline std::vector<vt::isa> every_isa() {
  std::vector<vt::isa> levels;
  levels.reserve(std::size_t(vt::isa::count));
  for (int k = 0; k < int(vt::isa::count); ++k) levels.push_back(vt::isa(k));
  return levels;
}

}  // namespace vt_test
