/*
 * Adds up the needs of a run in allocation order and stops at the first one whose running total
 * exceeds what the process can get less the margin. run_shortfall builds that ordered list with
 * run_needs_of and passes it to first_shortfall, which tracks written memory and mapped address
 * space as separate sums. The order matters, since each total includes everything listed before
 * it. format_bytes stands apart and turns a byte count into short text.
 */
#include "driver/memory_check.h"

#include <cstdio>

namespace vt {
namespace {

// What remains of `available` once the margin is taken off.
std::uint64_t usable(std::uint64_t available) {
  // The sentinel passes through whole, so even a saturated sum cannot exceed it; 6400 bytes would
  // leave 6200.
  return available == no_memory_limit ? available : available - available / memory_margin_divisor;
}

}  // namespace

memory_shortfall first_shortfall(const memory_need* needs, std::size_t count,
                                 const team_memory& team, const memory_available& available) {
  const std::uint64_t resident = usable(available.resident);
  const std::uint64_t address_space = usable(available.address_space);
  std::uint64_t written = 0, mapped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const memory_need& need = needs[i];
    written = saturating_add(written, need.written);
    mapped = saturating_add(mapped, need.mapped);
    // A total equal to the room still fits, and when both kinds run short at one need, memory is
    // the one reported.
    if (written > resident)
      return {need.what,    need.before, false,    false,
              need.written, written,     resident, available.resident_bound};
    if (mapped > address_space)
      return {need.what,   need.before, true,          false,
              need.mapped, mapped,      address_space, available.address_space_bound};
  }
  const std::uint64_t machine = usable(available.machine);
  if (team.threads > 0 && team.stack_bytes > machine)
    return {team_stacks,      nullptr,          false,   true,
            team.stack_bytes, team.stack_bytes, machine, machine_memory_bound};
  return {};
}

run_needs run_needs_of(std::int32_t n, std::int32_t b, const team_memory& team) {
  // A negative n counts as zero, and widening before the multiplication keeps 2147483647 elements
  // at 8589934588 bytes.
  const std::uint64_t array_bytes = std::uint64_t(n > 0 ? n : 0) * sizeof(std::int32_t);
  const bucket_sort_memory sort = bucket_sort_bytes(n, b, team);
  return {{
      {"the array", nullptr, array_bytes, array_bytes},
      {"the bucket tables", "the array", sort.table_bytes, sort.table_bytes},
      {"the bucket stores", "the array and tables", sort.store_bytes, sort.store_mapping_bytes},
      {team_stacks, "the array, tables and stores", sort.team_bytes, sort.team_mapping_bytes},
  }};
}

memory_shortfall run_shortfall(std::int32_t n, std::int32_t b, const team_memory& team,
                               const memory_available& available) {
  const run_needs needs = run_needs_of(n, b, team);
  return first_shortfall(needs.each, sizeof needs.each / sizeof *needs.each, team, available);
}

void format_bytes(std::uint64_t bytes, char* out, std::size_t size) {
  if (bytes < 1000) {
    std::snprintf(out, size, "%u bytes", unsigned(bytes));
    return;
  }
  constexpr const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = double(bytes) / 1000;
  std::size_t unit = 0;
  // 999.5 and above would print as 1000 in this unit.
  while (value >= 999.5 && unit + 1 < sizeof units / sizeof *units) {
    value /= 1000;
    ++unit;
  }
  // The thresholds sit where rounding would add a digit: 999600 bytes becomes 0.9996 MB above and
  // prints as "1.00 MB".
  const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
  std::snprintf(out, size, "%.*f %s", decimals, value, units[unit]);
}

}  // namespace vt
