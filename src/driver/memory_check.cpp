#include "driver/memory_check.h"

#include <cstdio>

#include "engine/bucket_sort.h"

namespace vt {
namespace {

// What remains of `available` once the margin is taken off.
std::uint64_t usable(std::uint64_t available) {
  return available == no_memory_limit ? available : available - available / memory_margin_divisor;
}

}  // namespace

memory_shortfall first_shortfall(std::int32_t n, std::int32_t b,
                                 const memory_available& available) {
  const std::uint64_t array_bytes = std::uint64_t(n > 0 ? n : 0) * sizeof(std::int32_t);
  const bucket_sort_memory sort = bucket_sort_bytes(n, b);
  const struct {
    const char* what;
    std::uint64_t written;  // memory written by the run up to this allocation
    std::uint64_t mapped;   // address space it maps
  } steps[] = {
      {"the array", array_bytes, array_bytes},
      {"the bucket tables", array_bytes + sort.table_bytes, array_bytes + sort.table_bytes},
      {"the bucket stores", array_bytes + sort.table_bytes + sort.store_bytes,
       array_bytes + sort.table_bytes + sort.store_mapping_bytes},
  };
  const std::uint64_t resident = usable(available.resident);
  const std::uint64_t address_space = usable(available.address_space);
  for (const auto& step : steps) {
    if (step.written > resident)
      return {step.what, false, step.written, resident, available.resident_bound};
    if (step.mapped > address_space)
      return {step.what, true, step.mapped, address_space, available.address_space_bound};
  }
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
