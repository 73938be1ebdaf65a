#include "driver/memory_check.h"

#include <cstdio>

namespace vt {
namespace {

// What remains of `available` once the margin is taken off.
std::uint64_t usable(std::uint64_t available) {
  return available == no_memory_limit ? available : available - available / memory_margin_divisor;
}

}  // namespace

memory_shortfall first_shortfall(std::int32_t n, std::int32_t b, const team_memory& team,
                                 const memory_available& available) {
  const std::uint64_t array_bytes = std::uint64_t(n > 0 ? n : 0) * sizeof(std::int32_t);
  const bucket_sort_memory sort = bucket_sort_bytes(n, b, team);
  const struct {
    const char* what;
    const char* before;
    std::uint64_t written;  // memory this allocation writes
    std::uint64_t mapped;   // address space it maps
  } steps[] = {
      {"the array", nullptr, array_bytes, array_bytes},
      {"the bucket tables", "the array", sort.table_bytes, sort.table_bytes},
      {"the bucket stores", "the array and tables", sort.store_bytes, sort.store_mapping_bytes},
      {"the team's thread stacks", "the array, tables and stores", sort.team_bytes,
       sort.team_mapping_bytes},
  };
  const std::uint64_t resident = usable(available.resident);
  const std::uint64_t address_space = usable(available.address_space);
  std::uint64_t written = 0, mapped = 0;
  for (const auto& step : steps) {
    written = add_bytes(written, step.written);
    mapped = add_bytes(mapped, step.mapped);
    if (written > resident)
      return {step.what,    step.before, false,    false,
              step.written, written,     resident, available.resident_bound};
    if (mapped > address_space)
      return {step.what,   step.before, true,          false,
              step.mapped, mapped,      address_space, available.address_space_bound};
  }
  // Each stack is charged whole when its thread is created.
  const std::uint64_t machine = usable(available.machine);
  if (team.threads > 0 && team.stack_bytes > machine)
    return {steps[3].what,    nullptr,          false,   true,
            team.stack_bytes, team.stack_bytes, machine, machine_memory_bound};
  return {};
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
  const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
  std::snprintf(out, size, "%.*f %s", decimals, value, units[unit]);
}

}  // namespace vt
