// The run of the MPI program. Rank 0 does what run does up to the offsets,
// then lays the other ranks' buckets out in the array in bucket order (the
// place their sorted runs will take) and scatters each rank one contiguous run
// with its buckets' counts; each rank sorts its block of buckets in one OpenMP
// team; one gather brings the runs back into place.
//
// Only the thread that initialised MPI calls it; the OpenMP teams run between
// the calls. Every rank makes the same collective calls in the same order.
#include "driver/mpi_run.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "driver/run.h"
#include "engine/bucket_sort.h"

namespace vt {
namespace {

// MPI takes its counts and displacements as int arrays; the engine's tables
// serve as such directly.
static_assert(std::is_same_v<std::int32_t, int>, "the engine's tables are MPI's count arrays");

constexpr int root_rank = 0;

// How long a rank waiting for rank 0 sleeps between two looks at the
// broadcast: rank 0 may wait on its standard input or on a slow reader of its
// output for any time, and a blocking broadcast would spin a core all along.
// 1 ms adds at most that much to a run and costs a waiting rank about 1% of
// a core.
constexpr long wait_poll_ns = 1000000;

// MPI_Bcast of count ints from rank 0, in which the other ranks sleep between
// looks at its progress instead of spinning.
void broadcast_from_root(int* values, int count, MPI_Comm comm) {
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Ibcast(values, count, MPI_INT, root_rank, comm, &request);
  int done = 0;
  MPI_Test(&request, &done, MPI_STATUS_IGNORE);
  const timespec pause{0, wait_poll_ns};
  while (done == 0) {
    nanosleep(&pause, nullptr);
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
  }
}

// Allocates *values for count 32-bit integers. Returns false when that fails;
// a count of 0 always succeeds, with *values possibly null.
bool allocate_elements(std::uint64_t count, std::int32_t** values) {
  *values = static_cast<std::int32_t*>(std::malloc(count * sizeof(std::int32_t)));
  return *values != nullptr || count == 0;
}

// True on every rank when no rank's allocation failed. Otherwise the lowest
// rank whose allocation failed reports it on err, so that the run ends with
// one message, and every rank returns false.
bool all_allocated(const allocation_failure& failure, std::FILE* err, int rank, int ranks,
                   MPI_Comm comm) {
  int first_failed = failure.what != nullptr ? rank : ranks;
  MPI_Allreduce(MPI_IN_PLACE, &first_failed, 1, MPI_INT, MPI_MIN, comm);
  if (first_failed == rank) fail_allocation(err, failure);
  return first_failed == ranks;
}

// Everything one rank allocates; rank 0 holds arr, arrays and shares, the
// others block_tables and run. Every pointer may be null.
struct rank_memory {
  std::int32_t* arr = nullptr;
  bucket_arrays arrays;
  // [4 * ranks]: per rank the bucket count and first bucket of its block, then
  // the element count and first element of its run in arr.
  std::int32_t* shares = nullptr;
  // [2 * block size]: the counts of the rank's buckets, then their offsets in run.
  std::int32_t* block_tables = nullptr;
  std::int32_t* run = nullptr;  // the elements of the rank's buckets, in bucket order
};

void release(rank_memory* memory) {
  release_bucket_arrays(&memory->arrays);
  std::free(memory->arr);
  std::free(memory->shares);
  std::free(memory->block_tables);
  std::free(memory->run);
  *memory = rank_memory{};
}

// Fills the four tables of shares (see rank_memory) for b buckets over ranks
// ranks from the offsets and counts of arrays.
void compute_shares(const bucket_arrays& arrays, std::int32_t b, int ranks, std::int32_t* shares) {
  std::int32_t* bucket_counts = shares;
  std::int32_t* first_buckets = shares + ranks;
  std::int32_t* element_counts = shares + 2 * ranks;
  std::int32_t* first_elements = shares + 3 * ranks;
  for (int r = 0; r < ranks; ++r) {
    const index_block block = static_block(b, ranks, r);
    const bool empty = block.end == block.begin;
    bucket_counts[r] = block.end - block.begin;
    first_buckets[r] = empty ? 0 : block.begin;
    first_elements[r] = empty ? 0 : arrays.offsets[block.begin];
    element_counts[r] =
        empty ? 0
              : arrays.offsets[block.end - 1] + arrays.counts[block.end - 1] - first_elements[r];
  }
}

// Copies every bucket from `first` on, unsorted, from its store into arr at
// its offset, so that each rank's run lies contiguous in arr.
void lay_out_runs(std::int32_t* arr, const bucket_arrays& arrays, std::int32_t first) {
  for (std::int32_t i = first; i < arrays.bucket_count; ++i)
    if (arrays.counts[i] > 0)
      std::memcpy(arr + arrays.offsets[i],
                  arrays.stores + std::size_t(i) * std::size_t(arrays.capacity),
                  std::size_t(arrays.counts[i]) * sizeof(std::int32_t));
}

}  // namespace

int run_mpi(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err,
            MPI_Comm comm) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  const bool root = rank == root_rank;
  rank_memory memory;

  // Rank 0 alone reads, checks and lists, as run does. The others wait for
  // this outcome before anything else, so a refused input ends every rank.
  std::int32_t outcome[3] = {0, 0, 0};  // go on (0 or 1), b, n
  if (root && read_inputs(argc, argv, in, err, &outcome[1], &outcome[2]) &&
      generate_and_list(outcome[2], out, err, &memory.arr))
    outcome[0] = 1;
  broadcast_from_root(outcome, 3, comm);
  if (outcome[0] == 0) return 1;
  const std::int32_t b = outcome[1], n = outcome[2];

  const std::clock_t start = std::clock();
  const index_block block = static_block(b, ranks, rank);
  const std::int32_t block_size = block.end - block.begin;

  // Rank 0 distributes; every rank takes its tables. All agree on the
  // outcome before any data moves.
  allocation_failure failure;
  char what[64];
  if (root) {
    failure = prepare_buckets(memory.arr, n, b, &memory.arrays);
    if (failure.what == nullptr && !allocate_elements(4 * std::uint64_t(ranks), &memory.shares))
      failure = {"the rank tables", 4 * std::uint64_t(ranks), sizeof(std::int32_t)};
  } else if (!allocate_elements(2 * std::uint64_t(block_size), &memory.block_tables)) {
    std::snprintf(what, sizeof what, "the bucket tables of rank %d", rank);
    failure = {what, 2 * std::uint64_t(block_size), sizeof(std::int32_t)};
  }
  if (!all_allocated(failure, err, rank, ranks, comm)) {
    release(&memory);
    return 1;
  }

  if (root) compute_shares(memory.arrays, b, ranks, memory.shares);
  std::int32_t* const counts = root ? memory.arrays.counts : memory.block_tables;
  std::int32_t* const offsets = root ? memory.arrays.offsets : memory.block_tables + block_size;
  // Rank 0's tables of the ranks' shares (see rank_memory); null elsewhere.
  const std::int32_t* const bucket_counts = memory.shares;
  const std::int32_t* const first_buckets = root ? memory.shares + ranks : nullptr;
  const std::int32_t* const element_counts = root ? memory.shares + 2 * ranks : nullptr;
  const std::int32_t* const first_elements = root ? memory.shares + 3 * ranks : nullptr;
  MPI_Scatterv(counts, bucket_counts, first_buckets, MPI_INT32_T, root ? MPI_IN_PLACE : counts,
               block_size, MPI_INT32_T, root_rank, comm);
  std::int32_t elements = 0;
  if (!root) {
    compute_offsets(counts, block_size, offsets);
    elements = block_size > 0 ? offsets[block_size - 1] + counts[block_size - 1] : 0;
    if (!allocate_elements(std::uint64_t(elements), &memory.run)) {
      std::snprintf(what, sizeof what, "the elements of rank %d", rank);
      failure = {what, std::uint64_t(elements), sizeof(std::int32_t)};
    }
  }
  if (!all_allocated(failure, err, rank, ranks, comm)) {
    release(&memory);
    return 1;
  }

  // Rank 0 keeps its own block in its stores and sends every other block as
  // one run; each rank sorts its block while the others sort theirs.
  if (root) lay_out_runs(memory.arr, memory.arrays, block.end);
  MPI_Scatterv(memory.arr, element_counts, first_elements, MPI_INT32_T,
               root ? MPI_IN_PLACE : memory.run, elements, MPI_INT32_T, root_rank, comm);
  if (root)
    sort_block_into(memory.arr,
                    {block_size, counts, offsets, memory.arrays.stores, memory.arrays.capacity});
  else
    sort_block_into(memory.run, {block_size, counts, offsets, nullptr, 0});
  MPI_Gatherv(root ? MPI_IN_PLACE : memory.run, elements, MPI_INT32_T, memory.arr, element_counts,
              first_elements, MPI_INT32_T, root_rank, comm);
  const std::clock_t end = std::clock();

  long long ticks = end - start;
  MPI_Reduce(root ? MPI_IN_PLACE : &ticks, &ticks, 1, MPI_LONG_LONG, MPI_SUM, root_rank, comm);
  int status = 0;
  if (root && !write_results(out, memory.arr, n, double(ticks) / double(CLOCKS_PER_SEC)))
    status = fail_output(err);
  release(&memory);
  // Every rank ends with rank 0's status.
  broadcast_from_root(&status, 1, comm);
  return status;
}

}  // namespace vt
