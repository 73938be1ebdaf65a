// The memory this process can still get, as the system tells it: free memory
// and swap, the machine's whole memory and swap, the memory cgroups it runs
// in, its resource limits, and the free ranges of its address space.
//
// read_memory_available (read_memory_available.cpp, alone in its file as a
// link seam) reads the system's files; everything else here is pure, works
// on their text, and so can be driven by a test with any situation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vt {

// What a bound is when nothing sets it: no such limit, or a source that could
// not be read, which must not make a run be refused.
constexpr std::uint64_t no_memory_limit = UINT64_MAX;

// The memory the process can still get, of two kinds, and what sets each.
struct memory_available {
  // Bytes that can still be written: free memory and swap, and the room left
  // in every memory cgroup above the process.
  std::uint64_t resident = no_memory_limit;
  const char* resident_bound = nullptr;  // names the source, null when none limits
  // Bytes of address space that can still be mapped: RLIMIT_AS and
  // RLIMIT_DATA less what the process already maps, and the largest range of
  // addresses that no mapping holds yet.
  std::uint64_t address_space = no_memory_limit;
  const char* address_space_bound = nullptr;
  // The machine's memory and swap: the most one writable mapping that
  // reserves swap can take (the kernel's overcommit check refuses more).
  std::uint64_t machine = no_memory_limit;
};

// What names memory_available::machine as a bound.
constexpr const char* machine_memory_bound = "the machine's memory and swap";

// One level of a memory cgroup: the text of its files, each null when it
// could not be read.
struct cgroup_memory_files {
  bool version1 = false;        // the v1 hierarchy's files, else v2's
  const char* limit = nullptr;  // memory.limit_in_bytes (v1) or memory.max (v2)
  const char* usage = nullptr;  // memory.usage_in_bytes (v1) or memory.current (v2)
  const char* stat = nullptr;   // memory.stat
};

// Everything read_memory_available gathers, as the pure part takes it.
struct memory_readings {
  const char* meminfo = nullptr;  // /proc/meminfo
  const char* status = nullptr;   // /proc/self/status
  // The process's cgroups in either hierarchy, each followed by its parents
  // up to the hierarchy's root: a parent's limit holds its children too.
  const cgroup_memory_files* cgroup_levels = nullptr;
  std::size_t cgroup_level_count = 0;
  std::uint64_t address_space_limit = no_memory_limit;  // RLIMIT_AS, soft
  std::uint64_t data_limit = no_memory_limit;           // RLIMIT_DATA, soft
  const char* maps = nullptr;                           // /proc/self/maps
  std::uint64_t machine = no_memory_limit;              // RAM and swap as sysinfo counts them
};

// MemAvailable plus SwapFree from the text of /proc/meminfo, in bytes;
// no_memory_limit when the text is null or lacks MemAvailable.
std::uint64_t meminfo_room(const char* meminfo);

// The room left under one cgroup level's limit: the limit less the usage,
// where the usage leaves out the inactive file cache the kernel reclaims
// before it fails a charge (docker and the kubelet count it the same way); 0
// when the usage is at the limit, the limit itself when the usage cannot be
// read. no_memory_limit when the limit is "max", the v1 sentinel for none
// (any value from 2^62 on), or unreadable.
std::uint64_t cgroup_room(const cgroup_memory_files& files);

// The value of the "key:" line of /proc/self/status (in kB, as VmSize and
// VmData are given), in bytes; 0 when the text is null or lacks it.
std::uint64_t status_bytes(const char* status, const char* key);

// The largest range of user addresses that no line of maps, the text of
// /proc/self/maps, holds, between the lowest address the kernel maps by
// default (64 KiB) and the top of the 47-bit user address space;
// no_memory_limit when the text is null or holds no mapping.
std::uint64_t largest_free_range(const char* maps);

// The directory of the process's memory cgroup in the v1 hierarchy (version1)
// or the v2 one, from the texts of /proc/self/cgroup and
// /proc/self/mountinfo, as the mount point plus the cgroup's path below the
// mount's root; "" when either text is null, the hierarchy is not mounted or
// the path lies outside the mount. *mount_point receives the mount point,
// where walking up to the parents stops.
std::string cgroup_directory(const char* proc_cgroup, const char* mountinfo, bool version1,
                             std::string* mount_point);

// What the readings leave the process: the least resident room (the
// machine's memory and swap among them) and the least address-space room,
// and the names of what set them.
memory_available memory_available_from(const memory_readings& readings);

// Reads the system and returns what the process can still get. Files that
// cannot be read count as no limit.
memory_available read_memory_available();

}  // namespace vt
