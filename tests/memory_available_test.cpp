// What the process can get, from the texts of the system's files: the pure
// part behind read_memory_available, over a table of situations.
#include "driver/memory_available.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vt::cgroup_memory_files;
using vt::no_memory_limit;

// Plain multipliers, whose unit depends on the use: meminfo and status take counts of kB, so 8 *
// mib passed to them means 8 GiB, while cgroup texts, limits and expected results are in bytes.
constexpr std::uint64_t kib = 1024, mib = kib * kib, gib = kib * mib;

// /proc/meminfo as this kernel writes it, with the two fields that count.
std::string meminfo(std::uint64_t available_kib, std::uint64_t swap_free_kib) {
  // MemFree stays at about 20.7 GiB whatever the arguments are, so code that read it in place of
  // MemAvailable would miss the expected figures.
  return "MemTotal:       24680656 kB\nMemFree:        21712856 kB\nMemAvailable:   " +
         std::to_string(available_kib) + " kB\nBuffers:           83360 kB\n" +
         "SwapTotal:       " + std::to_string(swap_free_kib) +
         " kB\nSwapFree:        " + std::to_string(swap_free_kib) + " kB\n";
}

// /proc/self/status with the two sizes that count.
std::string status(std::uint64_t vm_size_kib, std::uint64_t vm_data_kib) {
  // VmPeak is a decoy close to the 102400 kB that the cases pass as VmSize; taking the wrong line
  // would shift the result by about 2 MiB and fail the exact comparison.
  return "Name:\tvornikel_tasphr\nVmPeak:\t   99999 kB\nVmSize:\t  " + std::to_string(vm_size_kib) +
         " kB\nVmLck:\t       0 kB\nVmData:\t  " + std::to_string(vm_data_kib) + " kB\n";
}

// A memory.stat of either version; v1 has both the level's and the
// hierarchy's counts.
std::string stat_v1(std::uint64_t inactive, std::uint64_t total_inactive) {
  // The two counts are passed separately so that a case can tell which one is used: with 1 and 50
  // MiB, a 1 GiB limit and 200 MiB of usage, the expected room is 1 GiB - 150 MiB, which only the
  // hierarchy's count gives.
  return "cache 0\nrss 0\ninactive_file " + std::to_string(inactive) +
         "\nhierarchical_memory_limit 1\ntotal_inactive_file " + std::to_string(total_inactive) +
         "\n";
}
std::string stat_v2(std::uint64_t inactive) {
  // The 777 bytes of active_file must not count as reclaimable; adding them would break the exact
  // byte comparisons.
  return "anon 0\nfile 0\nactive_file 777\ninactive_file " + std::to_string(inactive) + "\n";
}

// What cgroup v1 shows when no limit is set: 2^63 less one 4096-byte page. Taken as a real limit
// it would still lie far above free memory.
const std::string v1_sentinel = "9223372036854771712\n";

// One row of the table: the readings to feed in, then the two results expected of them. The
// pointers own nothing, so the strings behind them have to live until the loop has ended.
struct situation {
  const char* name;
  // Null stands for a file that could not be read, here as for status and maps.
  const char* meminfo;
  const char* status;
  // Enclosing cgroups follow in order, and the tightest room among them counts, not just the first
  // level's.
  std::vector<cgroup_memory_files> levels;  // the process's cgroup first
  // In bytes, with no_memory_limit where the process has no such limit.
  std::uint64_t address_space_limit, data_limit;
  // The free range expected from the sample mappings is the gap below the program, from 0x10000 to
  // 0x555555554000, about 85 TiB; the gap between heap and libraries is only about 47 TiB.
  const char* maps;
  // Bounds the result even without /proc: 3 GiB here is the answer when meminfo is null, but gives
  // way to a MemAvailable of 100 MiB.
  std::uint64_t machine;
  std::uint64_t resident;
  // Null exactly where resident is no_memory_limit, since nothing then sets a bound;
  // address_space_bound follows the same rule.
  const char* resident_bound;
  std::uint64_t address_space;
  const char* address_space_bound;
};

// The two results are bounded separately: free memory, cgroups and the machine's total decide the
// resident figure, while rlimits and mappings decide the address space. The rlimit cases therefore
// still expect 8 GiB resident.
TEST(MemoryAvailable, IsTheLeastThatFreeMemoryCgroupsAndLimitsLeave) {
  // In kB: 8 GiB, 100 MiB, and 2 GiB with 1 GiB of free swap, which together give 3 GiB. The old
  // kernel's text has no MemAvailable, and MemFree is not used in its place.
  const std::string plenty = meminfo(8 * mib, 0), low = meminfo(100 * kib, 0),
                    swapping = meminfo(2 * mib, 1 * mib),
                    old_kernel = "MemTotal: 1 kB\nMemFree: 1 kB\n";
  const std::string small_process = status(100 * kib, 40 * kib);
  // These are bytes, as cgroup files hold them. m1536 has no newline, so a number that ends with
  // its text must parse too.
  const std::string g1 = std::to_string(gib) + "\n", g2 = std::to_string(2 * gib) + "\n",
                    m200 = std::to_string(200 * mib) + "\n", m1536 = std::to_string(1536 * mib),
                    g3 = std::to_string(3 * gib) + "\n";
  const std::string v1_stat = stat_v1(1, 50 * mib), v2_stat = stat_v2(0),
                    v2_cache = stat_v2(512 * mib);
  // A limit of "garbage" or "-5" counts as no limit, and a usage of "12 kB" as unreadable, which
  // leaves the whole limit as room.
  const std::string max = "max\n", max_bare = "max", garbage = "garbage\n", negative = "-5\n",
                    with_unit = "12 kB\n", empty = "";
  // The texts must outlive the cases, which point into them.
  const auto v1 = [](const std::string& limit, const std::string& usage, const std::string& stat) {
    // Only pointers are kept, so the arguments must be named strings; a temporary would leave them
    // dangling once the statement ends.
    return cgroup_memory_files{true, limit.c_str(), usage.c_str(), stat.c_str()};
  };
  // Room is limit less usage plus inactive file cache: 2 GiB - 1536 MiB leaves 512 MiB, and 512
  // MiB of cache brings it to 1 GiB.
  const auto v2 = [](const std::string& limit, const std::string& usage, const std::string& stat) {
    return cgroup_memory_files{false, limit.c_str(), usage.c_str(), stat.c_str()};
  };
  // A level with nothing to read sets no bound and does not hide the bounds of the other levels.
  const cgroup_memory_files unreadable{false, nullptr, nullptr, nullptr};
  const char* free_memory = "free memory and swap";
  const char* cgroup = "the memory cgroup's limit";
  const std::uint64_t none = no_memory_limit;
  // A process's mappings: the program low, the libraries and the stack high,
  // and the vsyscall page above the user address space, which counts not.
  const std::string maps =
      "555555554000-555555558000 r-xp 00000000 08:01 1 /usr/bin/vornikel_tasphrine\n"
      "555555558000-555555579000 rw-p 00000000 00:00 0 [heap]\n"
      "7ffff7000000-7ffff7200000 r-xp 00000000 08:01 2 /usr/lib/libc.so.6\n"
      "7ffffffde000-7ffffffff000 rw-p 00000000 00:00 0 [stack]\n"
      "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]\n";

  // clang-format off
  const situation cases[] = {
      {"no limit anywhere", plenty.c_str(), small_process.c_str(), {}, none, none, nullptr, none,
       8 * gib, free_memory, none, nullptr},
      {"free swap adds to MemAvailable", swapping.c_str(), nullptr, {}, none, none, nullptr, none,
       3 * gib, free_memory, none, nullptr},
      {"low MemAvailable under a looser cgroup", low.c_str(), nullptr,
       {v2(g1, m200, v2_stat)}, none, none, nullptr, none,
       100 * mib, free_memory, none, nullptr},
      {"cgroup v1: the limit less the usage, inactive file cache reclaimable", plenty.c_str(), nullptr,
       {v1(g1, m200, v1_stat), v1(v1_sentinel, m200, v1_stat)}, none, none, nullptr, none,
       gib - 150 * mib, cgroup, none, nullptr},
      {"cgroup v1 sentinel means no limit", plenty.c_str(), nullptr,
       {v1(v1_sentinel, m200, v1_stat)}, none, none, nullptr, none,
       8 * gib, free_memory, none, nullptr},
      {"cgroup v2 nested: a parent's tighter limit holds", plenty.c_str(), nullptr,
       {v2(max, m200, v2_stat), v2(g2, m1536, v2_stat), v2(g3, m1536, v2_stat), unreadable}, none, none, nullptr, none,
       512 * mib, cgroup, none, nullptr},
      {"cgroup v2 inactive file cache is room", plenty.c_str(), nullptr,
       {v2(g2, m1536, v2_cache)}, none, none, nullptr, none,
       gib, cgroup, none, nullptr},
      {"cgroup v2 max everywhere", plenty.c_str(), nullptr,
       {v2(max, m200, v2_stat), v2(max_bare, g1, v2_stat)}, none, none, nullptr, none,
       8 * gib, free_memory, none, nullptr},
      {"usage past the limit leaves nothing", plenty.c_str(), nullptr,
       {v2(m200, g1, v2_stat)}, none, none, nullptr, none,
       0, cgroup, none, nullptr},
      {"RLIMIT_AS less VmSize", plenty.c_str(), small_process.c_str(), {}, 4 * gib, none, nullptr, none,
       8 * gib, free_memory, 4 * gib - 100 * mib, "RLIMIT_AS"},
      {"RLIMIT_DATA lowest", plenty.c_str(), small_process.c_str(), {}, 4 * gib, 2 * gib, nullptr, none,
       8 * gib, free_memory, 2 * gib - 40 * mib, "RLIMIT_DATA"},
      {"an rlimit already used up", plenty.c_str(), small_process.c_str(), {}, 50 * mib, none, nullptr, none,
       8 * gib, free_memory, 0, "RLIMIT_AS"},
      {"unreadable status: the whole rlimit", plenty.c_str(), nullptr, {}, 4 * gib, none, nullptr, none,
       8 * gib, free_memory, 4 * gib, "RLIMIT_AS"},
      {"nothing readable: unknown, so no limit", nullptr, nullptr, {unreadable, unreadable}, none, none, nullptr, none,
       none, nullptr, none, nullptr},
      {"meminfo without MemAvailable", old_kernel.c_str(), nullptr, {}, none, none, nullptr, none,
       none, nullptr, none, nullptr},
      {"cgroup files that are not numbers", plenty.c_str(), nullptr,
       {v2(garbage, m200, v2_stat), v2(negative, m200, v2_stat)}, none, none, nullptr, none,
       8 * gib, free_memory, none, nullptr},
      {"an unreadable usage: the whole limit", plenty.c_str(), nullptr,
       {v2(g1, with_unit, v2_stat), v1(g2, empty, v1_stat)}, none, none, nullptr, none,
       gib, cgroup, none, nullptr},
      {"the machine's memory and swap where /proc is missing", nullptr, nullptr, {}, none, none,
       nullptr, 3 * gib, 3 * gib, "the machine's memory and swap", none, nullptr},
      {"free memory below the machine's", low.c_str(), nullptr, {}, none, none, nullptr, 3 * gib,
       100 * mib, free_memory, none, nullptr},
      {"the largest free range of addresses", plenty.c_str(), small_process.c_str(), {}, none, none,
       maps.c_str(), none, 8 * gib, free_memory, 0x555555554000 - 0x10000,
       "the largest free range of addresses"},
      {"maps that hold no mapping", plenty.c_str(), nullptr, {}, none, none, "garbage\n-\n", none,
       8 * gib, free_memory, none, nullptr},
      {"an rlimit below the free range", plenty.c_str(), small_process.c_str(), {}, 4 * gib, none,
       maps.c_str(), none, 8 * gib, free_memory, 4 * gib - 100 * mib, "RLIMIT_AS"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::memory_readings readings;
    readings.meminfo = c.meminfo;
    readings.status = c.status;
    // Borrowed from the row, which outlives the call; a row without cgroups passes a count of 0.
    readings.cgroup_levels = c.levels.data();
    readings.cgroup_level_count = c.levels.size();
    readings.address_space_limit = c.address_space_limit;
    readings.data_limit = c.data_limit;
    readings.maps = c.maps;
    readings.machine = c.machine;
    const vt::memory_available got = vt::memory_available_from(readings);
    EXPECT_EQ(got.resident, c.resident);
    // EXPECT_STREQ compares the text, not the pointers, and accepts null only against null, so a
    // bound named where none is expected fails.
    EXPECT_STREQ(got.resident_bound, c.resident_bound);
    // Limits are reduced by what is in use, 4 GiB - 100 MiB for instance, and stop at 0: a 50 MiB
    // limit under 100 MiB of use must not wrap round to a huge number.
    EXPECT_EQ(got.address_space, c.address_space);
    EXPECT_STREQ(got.address_space_bound, c.address_space_bound);
  }
}

TEST(CgroupDirectory, IsTheMountPointPlusThePathBelowTheMountsRoot) {
  // The memory controller has its own v1 line with its own path, while the "0::" line gives the v2
  // path, so one text yields a different directory for each version.
  const char* hybrid_cgroup =
      "9:name=systemd:/\n4:memory:/process_api/6a0d\n3:cpu,cpuacct:/\n0::/\n";
  const char* hybrid_mounts =
      "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  const char* v2_cgroup = "0::/user.slice/user-1000.slice/session-2.scope\n";
  // The "shared:" fields before the lone dash are optional and the hybrid mounts have none, so the
  // file system type has to be found from the dash rather than by a fixed position.
  const char* v2_mounts =
      "25 30 0:22 / /proc rw,nosuid - proc proc rw\n"
      "30 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "26 23 0:23 / /sys/fs/cgroup rw,nosuid,nodev shared:9 - cgroup2 cgroup2 "
      "rw,nsdelegate,memory_recursiveprot\n";
  // A container without its own cgroup namespace: the mount shows the
  // container's cgroup as its root.
  const char* container_cgroup = "0::/docker/abc123\n";
  // The fourth field is the mount's root. Taking /docker/abc123 off the process's path leaves
  // nothing, so the directory is the mount point itself; /docker/abc1234 shares the characters but
  // is not below that root.
  const char* container_mounts =
      "700 690 0:26 /docker/abc123 /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n";
  const struct {
    const char* name;
    const char* cgroup;
    const char* mounts;
    bool version1;
    // Both are empty when no directory can be found.
    std::string directory, mount_point;
  } cases[] = {
      {"v1 memory in a hybrid layout", hybrid_cgroup, hybrid_mounts, true,
       "/sys/fs/cgroup/memory/process_api/6a0d", "/sys/fs/cgroup/memory"},
      {"v2 root of a hybrid layout", hybrid_cgroup, hybrid_mounts, false, "/sys/fs/cgroup/unified",
       "/sys/fs/cgroup/unified"},
      {"v2 alone", v2_cgroup, v2_mounts, false,
       "/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope", "/sys/fs/cgroup"},
      {"v1 asked where only v2 is mounted", v2_cgroup, v2_mounts, true, "", ""},
      {"a container's cgroup at its mount's root", container_cgroup, container_mounts, false,
       "/sys/fs/cgroup", "/sys/fs/cgroup"},
      {"a path outside the mount's root", "0::/elsewhere\n", container_mounts, false, "", ""},
      {"a root that is only a prefix of the path", "0::/docker/abc1234\n", container_mounts, false,
       "", ""},
      {"unreadable /proc/self/cgroup", nullptr, v2_mounts, false, "", ""},
      {"unreadable mountinfo", v2_cgroup, nullptr, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty to show that a failed lookup clears the string instead of leaving the
    // caller's old value.
    std::string mount_point = "left over";
    EXPECT_EQ(vt::cgroup_directory(c.cgroup, c.mounts, c.version1, &mount_point), c.directory);
    EXPECT_EQ(mount_point, c.mount_point);
  }
}

}  // namespace
