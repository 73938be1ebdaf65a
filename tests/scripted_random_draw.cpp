/*
 * Defines vt::random_draws to replay a list loaded by script_draws; list and position are
 * file-wide, so they carry over until the next script_draws.
 */
#include "scripted_random_draw.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "arrays/random_draw.h"

namespace {
std::vector<int> script;
std::size_t next = 0;
}  // namespace

namespace vt_test {

void script_draws(std::vector<int> values) {
  script = std::move(values);
  next = 0;
}

int draws_made() { return static_cast<int>(next); }

}  // namespace vt_test

void vt::random_draws(int* out, std::int32_t count) {
  for (std::int32_t k = 0; k < count; ++k) {
    if (next >= script.size()) {
      ADD_FAILURE() << "randomarr drew more values than the script holds";
      // Overdraws still count: three draws from a two-value script make draws_made() return 3.
      ++next;
      out[k] = 0;
    } else {
      out[k] = script[next++];
    }
  }
}
