#include "driver/memory_available.h"

#include <algorithm>
#include <string_view>

#include "engine/memory.h"

namespace vt {
namespace {

// A v1 limit from here on is the hierarchy's way of saying none (it writes
// LONG_MAX rounded down to a page); no machine holds 4 EiB.
constexpr std::uint64_t cgroup_v1_unlimited_from = std::uint64_t(1) << 62;
constexpr std::uint64_t kilobyte = 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Reads the decimal number that text holds, with blanks around it, into
// *value; false when text holds anything else or the number exceeds 64 bits.
bool parse_number(std::string_view text, std::uint64_t* value) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  const std::size_t digits_begin = i;
  std::uint64_t number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (__builtin_mul_overflow(number, 10, &number) ||
        __builtin_add_overflow(number, std::uint64_t(text[i] - '0'), &number))
      return false;
  if (i == digits_begin) return false;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i != text.size()) return false;
  *value = number;
  return true;
}

// Reads the hexadecimal number that text holds, nothing else, into *value;
// false when it holds anything else or exceeds 64 bits.
bool parse_hex(std::string_view text, std::uint64_t* value) {
  if (text.empty() || text.size() > 16) return false;
  std::uint64_t number = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    number = number * 16 + std::uint64_t(digit);
  }
  *value = number;
  return true;
}

// The rest of the line of text that begins with key, after the key, or
// nothing (a null data()) when no line begins with it.
std::string_view line_after(std::string_view text, std::string_view key) {
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(begin, end - begin);
    if (line.substr(0, key.size()) == key) return line.substr(key.size());
    begin = end + 1;
  }
  return {};
}

// The number after "key" in text's line that begins with it ("MemAvailable:"
// then " 123 kB"), without its unit; false when there is none.
bool field(const char* text, std::string_view key, std::string_view unit, std::uint64_t* value) {
  if (text == nullptr) return false;
  std::string_view rest = line_after(text, key);
  if (rest.data() == nullptr) return false;
  if (!unit.empty()) {
    const std::size_t at = rest.rfind(unit);
    if (at == std::string_view::npos) return false;
    rest = rest.substr(0, at);
  }
  return parse_number(rest, value);
}

// The room an rlimit leaves once `used` bytes count against it.
std::uint64_t rlimit_room(std::uint64_t limit, std::uint64_t used) {
  return limit == no_memory_limit ? no_memory_limit : saturating_subtract(limit, used);
}

// Splits text at its blanks into at most `most` fields; returns their count.
std::size_t split_fields(std::string_view text, std::string_view* fields, std::size_t most) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count < most;) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t begin = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > begin) fields[count++] = text.substr(begin, i - begin);
  }
  return count;
}

// Whether the comma-separated list holds item.
bool lists(std::string_view list, std::string_view item) {
  for (std::size_t begin = 0; begin <= list.size();) {
    std::size_t end = list.find(',', begin);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(begin, end - begin) == item) return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace

std::uint64_t meminfo_room(const char* meminfo) {
  std::uint64_t available = 0, swap_free = 0;
  if (!field(meminfo, "MemAvailable:", "kB", &available)) return no_memory_limit;
  if (!field(meminfo, "SwapFree:", "kB", &swap_free)) swap_free = 0;
  return (available + swap_free) * kilobyte;
}

std::uint64_t cgroup_room(const cgroup_memory_files& files) {
  std::uint64_t limit = 0, usage = 0, inactive_file = 0;
  if (files.limit == nullptr || !parse_number(files.limit, &limit)) return no_memory_limit;
  if (limit >= cgroup_v1_unlimited_from) return no_memory_limit;
  // A usage that cannot be read counts as none: the room is at most the limit.
  if (files.usage == nullptr || !parse_number(files.usage, &usage)) usage = 0;
  // v1's memory.stat counts this level alone as inactive_file, and with its
  // children, as its usage does, as total_inactive_file.
  const char* key = files.version1 ? "total_inactive_file " : "inactive_file ";
  if (!field(files.stat, key, "", &inactive_file)) inactive_file = 0;
  return saturating_subtract(limit, saturating_subtract(usage, inactive_file));
}

std::uint64_t status_bytes(const char* status, const char* key) {
  std::uint64_t kilobytes = 0;
  return field(status, std::string(key) + ":", "kB", &kilobytes) ? kilobytes * kilobyte : 0;
}

std::uint64_t largest_free_range(const char* maps) {
  // The kernel's default vm.mmap_min_addr, and the end of the user address
  // space of four-level paging, above which mmap places nothing unasked
  // under five-level paging either.
  constexpr std::uint64_t lowest_address = 64 << 10;
  constexpr std::uint64_t user_top = 0x7ffffffff000;
  if (maps == nullptr) return no_memory_limit;
  std::uint64_t largest = 0, free_from = lowest_address;
  bool any = false;
  for (std::string_view text = maps; !text.empty();) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text = text.substr(std::min(end + 1, text.size()));
    // "start-end perms offset dev inode path", the addresses in hex.
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || space < dash) continue;
    std::uint64_t start = 0, stop = 0;
    if (!parse_hex(line.substr(0, dash), &start) ||
        !parse_hex(line.substr(dash + 1, space - dash - 1), &stop) || stop < start)
      continue;
    any = true;
    start = std::min(start, user_top);
    if (start > free_from) largest = std::max(largest, start - free_from);
    free_from = std::max(free_from, std::min(stop, user_top));
  }
  if (!any) return no_memory_limit;
  return std::max(largest, user_top - free_from);
}

std::string cgroup_directory(const char* proc_cgroup, const char* mountinfo, bool version1,
                             std::string* mount_point) {
  mount_point->clear();
  if (proc_cgroup == nullptr || mountinfo == nullptr) return "";
  // /proc/self/cgroup: "hierarchy:controllers:path", v2 as "0::path".
  std::string_view path;
  for (std::string_view text = proc_cgroup; !text.empty();) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text = text.substr(std::min(end + 1, text.size()));
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool wanted = version1 ? lists(controllers, "memory")
                                 : controllers.empty() && line.substr(0, first) == "0";
    if (wanted) path = line.substr(second + 1);
  }
  if (path.empty() || path[0] != '/') return "";
  // /proc/self/mountinfo: "id parent dev root mount-point options [tags] -
  // type source super-options".
  for (std::string_view text = mountinfo; !text.empty();) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text = text.substr(std::min(end + 1, text.size()));
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    std::string_view before[5], after[3];
    if (split_fields(line.substr(0, dash), before, 5) < 5) continue;
    if (split_fields(line.substr(dash + 3), after, 3) < 3) continue;
    const bool wanted =
        version1 ? after[0] == "cgroup" && lists(after[2], "memory") : after[0] == "cgroup2";
    if (!wanted) continue;
    const std::string_view root = before[3];
    std::string_view below;
    if (root == "/") {
      below = path == "/" ? std::string_view() : path;
    } else if (path.substr(0, root.size()) == root &&
               (path.size() == root.size() || path[root.size()] == '/')) {
      below = path.substr(root.size());
    } else {
      continue;
    }
    mount_point->assign(before[4]);
    return *mount_point + std::string(below);
  }
  return "";
}

memory_available memory_available_from(const memory_readings& readings) {
  memory_available result;
  const std::uint64_t free_room = meminfo_room(readings.meminfo);
  if (free_room < result.resident) {
    result.resident = free_room;
    result.resident_bound = "free memory and swap";
  }
  // Never more than the machine holds: it binds where /proc is missing.
  result.machine = readings.machine;
  if (readings.machine < result.resident) {
    result.resident = readings.machine;
    result.resident_bound = machine_memory_bound;
  }
  for (std::size_t i = 0; i < readings.cgroup_level_count; ++i) {
    const std::uint64_t room = cgroup_room(readings.cgroup_levels[i]);
    if (room < result.resident) {
      result.resident = room;
      result.resident_bound = "the memory cgroup's limit";
    }
  }
  const std::uint64_t address_room =
      rlimit_room(readings.address_space_limit, status_bytes(readings.status, "VmSize"));
  const std::uint64_t data_room =
      rlimit_room(readings.data_limit, status_bytes(readings.status, "VmData"));
  if (address_room < result.address_space) {
    result.address_space = address_room;
    result.address_space_bound = "RLIMIT_AS";
  }
  if (data_room < result.address_space) {
    result.address_space = data_room;
    result.address_space_bound = "RLIMIT_DATA";
  }
  const std::uint64_t free_range = largest_free_range(readings.maps);
  if (free_range < result.address_space) {
    result.address_space = free_range;
    result.address_space_bound = "the largest free range of addresses";
  }
  return result;
}

}  // namespace vt
