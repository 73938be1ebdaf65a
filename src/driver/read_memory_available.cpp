// The link seam behind which the system's memory is read: a test or a
// benchmark that defines vt::read_memory_available in an object of its own
// gets its version, and this one is left out.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/memory_available.h"

namespace vt {
namespace {

// A file's text as the system gives it.
struct file_text {
  bool readable = false;
  std::string text;
  const char* or_null() const { return readable ? text.c_str() : nullptr; }
};

// Reads the whole file at path; unreadable when it cannot be opened or read.
file_text read_file(const std::string& path) {
  file_text file;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return file;
  // Enough for any of these files in one or two reads; kept off the stack,
  // which may be small.
  constexpr std::size_t chunk_bytes = 4096;
  std::string chunk(chunk_bytes, '\0');
  for (;;) {
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      close(fd);
      return file;
    }
    if (got == 0) break;
    file.text.append(chunk.data(), std::size_t(got));
  }
  close(fd);
  file.readable = true;
  return file;
}

// The soft limit of resource, no_memory_limit when there is none.
std::uint64_t soft_limit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return no_memory_limit;
  return limit.rlim_cur;
}

// The files of one cgroup level, as read.
struct level_files {
  bool version1;
  file_text limit, usage, stat;
};

// Appends the files of the cgroup at directory and of each parent up to the
// mount point, inclusive.
void read_levels(std::string directory, const std::string& mount_point, bool version1,
                 std::vector<level_files>* levels) {
  const char* limit_name = version1 ? "/memory.limit_in_bytes" : "/memory.max";
  const char* usage_name = version1 ? "/memory.usage_in_bytes" : "/memory.current";
  while (directory.size() >= mount_point.size()) {
    level_files level{version1, read_file(directory + limit_name), {}, {}};
    // The usage and the statistics count only under a limit, and memory.stat
    // is the slow one to read (0.1 to 0.2 ms here): they are read only then.
    const cgroup_memory_files limit_alone{version1, level.limit.or_null(), "0", nullptr};
    if (cgroup_room(limit_alone) != no_memory_limit) {
      level.usage = read_file(directory + usage_name);
      level.stat = read_file(directory + "/memory.stat");
    }
    levels->push_back(level);
    if (directory.size() == mount_point.size()) break;
    const std::size_t slash = directory.rfind('/');
    if (slash == std::string::npos || slash < mount_point.size()) {
      directory = mount_point;
    } else {
      directory.resize(slash);
    }
  }
}

}  // namespace

memory_available read_memory_available() {
  const file_text meminfo = read_file("/proc/meminfo");
  const file_text status = read_file("/proc/self/status");
  const file_text proc_cgroup = read_file("/proc/self/cgroup");
  const file_text mountinfo = read_file("/proc/self/mountinfo");
  const file_text maps = read_file("/proc/self/maps");

  std::vector<level_files> levels;
  for (const bool version1 : {true, false}) {
    std::string mount_point;
    const std::string directory =
        cgroup_directory(proc_cgroup.or_null(), mountinfo.or_null(), version1, &mount_point);
    if (!directory.empty()) read_levels(directory, mount_point, version1, &levels);
  }
  std::vector<cgroup_memory_files> cgroup_levels;
  cgroup_levels.reserve(levels.size());
  for (const level_files& level : levels)
    cgroup_levels.push_back(
        {level.version1, level.limit.or_null(), level.usage.or_null(), level.stat.or_null()});

  memory_readings readings;
  readings.meminfo = meminfo.or_null();
  readings.status = status.or_null();
  readings.cgroup_levels = cgroup_levels.data();
  readings.cgroup_level_count = cgroup_levels.size();
  readings.address_space_limit = soft_limit(RLIMIT_AS);
  readings.data_limit = soft_limit(RLIMIT_DATA);
  readings.maps = maps.or_null();
  struct sysinfo info {};
  if (sysinfo(&info) == 0)
    readings.machine = (std::uint64_t(info.totalram) + info.totalswap) * info.mem_unit;
  return memory_available_from(readings);
}

}  // namespace vt
