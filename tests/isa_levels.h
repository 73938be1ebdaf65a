// The instruction-set levels for tests that run each implementation in turn.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "arrays/cpu.h"

namespace vt_test {

// Every level there is, scalar first.
inline std::vector<vt::isa> every_isa() {
  std::vector<vt::isa> levels;
  levels.reserve(std::size_t(vt::isa::count));
  for (int k = 0; k < int(vt::isa::count); ++k) levels.push_back(vt::isa(k));
  return levels;
}

// A test run once per level, named after it; SetUp skips the levels the
// processor does not run (vt::runs_here).
class each_isa : public testing::TestWithParam<vt::isa> {
 protected:
  void SetUp() override {
    if (!vt::runs_here(GetParam()))
      GTEST_SKIP() << vt::isa_levels[int(GetParam())].name << " does not run on this processor";
  }
};

// The name of a test instance, for INSTANTIATE_TEST_SUITE_P.
inline std::string isa_test_name(const testing::TestParamInfo<vt::isa>& info) {
  return vt::isa_levels[int(info.param)].name;
}

}  // namespace vt_test
