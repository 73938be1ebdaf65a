// The run of the MPI program. Rank 0 reads the inputs; every rank checks the
// memory of its share; rank 0 does what run does from the first listing up to
// the offsets, then lays the other ranks' buckets out in the array in bucket
// order (the place their sorted runs will take) and scatters each rank one
// contiguous run with its buckets' counts; each rank sorts its block of
// buckets in one OpenMP team; one gather brings the runs back into place.
//
// Only the thread that initialised MPI calls it; the OpenMP teams run between
// the calls. Every rank makes the same collective calls in the same order.
#include "driver/mpi_run.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "driver/memory_available.h"
#include "driver/memory_check.h"
#include "driver/mpi_output.h"
#include "driver/run.h"
#include "engine/bucket_sort.h"
#include "engine/memory.h"

namespace vt {
namespace {

// Every value the ranks exchange, but the clock ticks, is a std::int32_t:
// elements, counts, offsets, ranks, flags. It is also the int in which MPI
// takes its count and displacement arrays, so the engine's tables serve as
// those directly, and one MPI type describes them all.
static_assert(std::is_same_v<std::int32_t, int>, "the engine's tables are MPI's count arrays");
const MPI_Datatype value_type = MPI_INT32_T;

constexpr int root_rank = 0;

// How long a rank waiting for rank 0 sleeps between two looks at the
// broadcast: rank 0 may wait on its standard input or on a slow reader of its
// output for any time, and a blocking broadcast would spin a core all along.
// 1 ms adds at most that much to a run and costs a waiting rank about 1% of
// a core.
constexpr long wait_poll_ns = 1000000;

// MPI_Bcast of `count` std::int32_t values at `values` from rank 0, in which
// the other ranks sleep between looks at its progress instead of spinning.
void broadcast_from_root(void* values, int count, MPI_Comm comm) {
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Ibcast(values, count, value_type, root_rank, comm, &request);
  int done = 0;
  MPI_Test(&request, &done, MPI_STATUS_IGNORE);
  const timespec pause{0, wait_poll_ns};
  while (done == 0) {
    nanosleep(&pause, nullptr);
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
  }
}

// What rank 0 tells every rank once it has read the inputs, broadcast as its
// three values in order.
struct go_ahead {
  std::int32_t proceed = 0;  // 1 to go on; 0 once rank 0 has reported a problem
  std::int32_t b = 0;
  std::int32_t n = 0;
};
constexpr int go_ahead_values = 3;
static_assert(sizeof(go_ahead) == go_ahead_values * sizeof(std::int32_t),
              "go_ahead is broadcast as an array of its values");

// Allocates *values for count 32-bit integers. Returns false when that fails;
// a count of 0 always succeeds, with *values possibly null.
bool allocate_values(std::uint64_t count, std::int32_t** values) {
  *values = static_cast<std::int32_t*>(std::malloc(count * sizeof(std::int32_t)));
  return *values != nullptr || count == 0;
}

// The lowest rank of comm for which `problem` holds, on every rank; `ranks`
// when it holds for none.
std::int32_t lowest_rank_with(bool problem, std::int32_t rank, std::int32_t ranks, MPI_Comm comm) {
  std::int32_t lowest = problem ? rank : ranks;
  MPI_Allreduce(MPI_IN_PLACE, &lowest, 1, value_type, MPI_MIN, comm);
  return lowest;
}

// True on every rank when no rank's allocation failed. Otherwise the lowest
// rank whose allocation failed reports it on err, so that the run ends with
// one message, and every rank returns false.
bool all_allocated(const allocation_failure& failure, std::FILE* err, std::int32_t rank,
                   std::int32_t ranks, MPI_Comm comm) {
  const std::int32_t first_failed = lowest_rank_with(failure.what != nullptr, rank, ranks, comm);
  if (first_failed == rank) fail_allocation(err, failure);
  return first_failed == ranks;
}

// Rank 0's table of every rank's share, in the count and displacement arrays
// that MPI_Scatterv and MPI_Gatherv take, [ranks] each: rank r's block of
// buckets, and its run of elements in the array. One allocation holds all four.
struct share_table {
  std::int32_t* bucket_counts = nullptr;
  std::int32_t* first_buckets = nullptr;
  std::int32_t* element_counts = nullptr;
  std::int32_t* first_elements = nullptr;
};
constexpr std::uint64_t share_table_arrays = 4;

// Allocates *table for `ranks` ranks. On false nothing is left to release.
bool allocate_share_table(std::int32_t ranks, share_table* table) {
  std::int32_t* values = nullptr;
  if (!allocate_values(share_table_arrays * std::uint64_t(ranks), &values)) return false;
  *table = {values, values + ranks, values + 2 * ranks, values + 3 * ranks};
  return true;
}

// The tables of a rank's own block, [block size] each: the counts of its
// buckets, and their offsets in its run. Rank 0 takes its arrays' tables; the
// other ranks allocate both in one allocation.
struct block_tables {
  std::int32_t* counts = nullptr;
  std::int32_t* offsets = nullptr;
};
constexpr std::uint64_t block_table_arrays = 2;

// Allocates *tables for a block of `buckets` buckets. On false nothing is left
// to release.
bool allocate_block_tables(std::int32_t buckets, block_tables* tables) {
  std::int32_t* values = nullptr;
  if (!allocate_values(block_table_arrays * std::uint64_t(buckets), &values)) return false;
  *tables = {values, values + buckets};
  return true;
}

// What a rank other than 0 calls its allocations in its messages.
struct rank_names {
  char tables[48];         // "the bucket tables of rank R"
  char elements[48];       // "the elements of rank R"
  char stacks[48];         // "the thread stacks of rank R"
  char before_stacks[64];  // "the bucket tables and elements of rank R"
};

rank_names names_of(std::int32_t rank) {
  rank_names names{};
  std::snprintf(names.tables, sizeof names.tables, "the bucket tables of rank %d", rank);
  std::snprintf(names.elements, sizeof names.elements, "the elements of rank %d", rank);
  std::snprintf(names.stacks, sizeof names.stacks, "the thread stacks of rank %d", rank);
  std::snprintf(names.before_stacks, sizeof names.before_stacks,
                "the bucket tables and elements of rank %d", rank);
  return names;
}

// What the other ranks on this rank's node will write, summed, given what
// this rank will write, `mine`: they take the node's free memory with it.
// Collective over comm. Byte counts go as MPI_UINT64_T, each capped so that
// their sum cannot wrap.
std::uint64_t node_neighbours_bytes(std::uint64_t mine, MPI_Comm comm) {
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  int node_ranks = 1;
  MPI_Comm_size(node, &node_ranks);
  const std::uint64_t share = std::min(mine, UINT64_MAX / std::uint64_t(node_ranks));
  std::uint64_t total = share;
  MPI_Allreduce(&share, &total, 1, MPI_UINT64_T, MPI_SUM, node);
  MPI_Comm_free(&node);
  return total - share;
}

// The first of this rank's allocations in a run of n elements in b buckets
// that does not fit in what its process can get, as run's check counts them;
// none when all fit. The rank's block holds `buckets` of them, sorted by
// block_team threads (team_size_for of that count) when there are any.
// Rank 0 holds the array, the tables and the stores, as the ordinary program
// does (its share table of 16 bytes a rank lies within the check's margin),
// and starts the team of its own block. Another rank holds its block's
// tables and elements, at most ceil(n / b) a bucket as a permutation fills
// them, and starts its block's team. The memory the other ranks on its node
// will write is taken off the free memory first, the bound then saying so in
// bound_text[0, bound_size). Collective over comm.
memory_shortfall share_shortfall(std::int32_t n, std::int32_t b, std::int32_t rank,
                                 std::int32_t buckets, std::int32_t block_team,
                                 const rank_names& names, MPI_Comm comm, char* bound_text,
                                 std::size_t bound_size) {
  const team_memory team = buckets > 0 ? team_memory_of(block_team) : team_memory{};
  const std::uint64_t elements = n > 0 ? std::uint64_t(n) : 0;
  const std::uint64_t per_bucket = (elements + std::uint64_t(b) - 1) / std::uint64_t(b);
  const std::uint64_t table_bytes =
      block_table_arrays * std::uint64_t(buckets) * sizeof(std::int32_t);
  const std::uint64_t element_bytes =
      std::min(elements, per_bucket * std::uint64_t(buckets)) * sizeof(std::int32_t);
  const std::uint64_t team_bytes =
      saturating_multiply(std::uint64_t(team.threads), team.resident_bytes);
  const memory_need needs[] = {
      {names.tables, nullptr, table_bytes, table_bytes},
      {names.elements, names.tables, element_bytes, element_bytes},
      {names.stacks, names.before_stacks, team_bytes,
       saturating_multiply(std::uint64_t(team.threads), team.mapping_bytes)},
  };
  std::uint64_t mine = 0;
  if (rank == root_rank) {
    for (const memory_need& need : run_needs_of(n, b, team).each)
      mine = saturating_add(mine, need.written);
  } else {
    for (const memory_need& need : needs) mine = saturating_add(mine, need.written);
  }
  memory_available available = read_memory_available();
  const std::uint64_t neighbours = node_neighbours_bytes(mine, comm);
  if (neighbours > 0 && available.resident != no_memory_limit) {
    available.resident = saturating_subtract(available.resident, neighbours);
    char bytes[32];
    format_bytes(neighbours, bytes, sizeof bytes);
    std::snprintf(bound_text, bound_size, "%s, less %s for the other ranks on this node",
                  available.resident_bound != nullptr ? available.resident_bound : "free memory",
                  bytes);
    available.resident_bound = bound_text;
  }
  if (rank == root_rank) return run_shortfall(n, b, team, available);
  memory_shortfall shortfall =
      first_shortfall(needs, sizeof needs / sizeof *needs, team, available);
  // first_shortfall names a single stack too large for the machine by its own
  // name for the team; the team is this rank's.
  if (shortfall.what == team_stacks) shortfall.what = names.stacks;
  return shortfall;
}

// Everything one rank allocates or opens; rank 0 holds arr, arrays, shares
// and the output file, the others tables and run. Every pointer may be null.
struct rank_memory {
  std::int32_t* arr = nullptr;
  bucket_arrays arrays;
  share_table shares;
  block_tables tables;
  std::int32_t* run = nullptr;       // the elements of the rank's buckets, in bucket order
  std::FILE* output_file = nullptr;  // the file --output names, while it is open
};

// Frees everything in *memory. An output file still open is closed without a
// check: only a run that has already reported a problem leaves it open.
void release(rank_memory* memory) {
  if (memory->output_file != nullptr) std::fclose(memory->output_file);
  release_bucket_arrays(&memory->arrays);
  std::free(memory->arr);
  std::free(memory->shares.bucket_counts);  // the allocation that holds all four
  std::free(memory->tables.counts);         // the allocation that holds both
  std::free(memory->run);
  *memory = rank_memory{};
}

// Fills shares for b buckets over `ranks` ranks from the offsets and counts of
// arrays.
void compute_shares(const bucket_arrays& arrays, std::int32_t b, std::int32_t ranks,
                    const share_table& shares) {
  for (std::int32_t r = 0; r < ranks; ++r) {
    const index_block block = static_block(b, ranks, r);
    const bool empty = block.end == block.begin;
    shares.bucket_counts[r] = block.end - block.begin;
    shares.first_buckets[r] = empty ? 0 : block.begin;
    shares.first_elements[r] = empty ? 0 : arrays.offsets[block.begin];
    shares.element_counts[r] = empty ? 0
                                     : arrays.offsets[block.end - 1] +
                                           arrays.counts[block.end - 1] - shares.first_elements[r];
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

// Rank 0's reading, as run begins: the command line and the element count.
// True with inputs->b and inputs->n filled in; false after the problem has
// been reported.
bool read_root_inputs(const mpi_arguments& arguments, std::FILE* in, std::FILE* err,
                      go_ahead* inputs) {
  if (arguments.output_path_missing) {
    fail_output_path_missing(err);
    return false;
  }
  return read_inputs(arguments.argc, arguments.argv, in, err, &inputs->b, &inputs->n);
}

// Rank 0's first listing of n elements, once every rank's memory has been
// checked: the output file when --output names one, the permutation, and the
// listing, as run makes them. True with memory->arr holding the permutation
// and memory->output_file open when it is used; false after the problem has
// been reported, with nothing left to release.
bool create_and_list(const mpi_arguments& arguments, std::int32_t n, std::FILE* out, std::FILE* err,
                     rank_memory* memory) {
  if (arguments.output_path != nullptr) {
    memory->output_file = create_output_file(arguments.output_path, err);
    if (memory->output_file == nullptr) return false;
    out = memory->output_file;
  }
  if (generate_and_list(n, out, err, &memory->arr, arguments.output_path)) return true;
  release(memory);
  return false;
}

}  // namespace

int run_mpi(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err,
            MPI_Comm comm) {
  std::int32_t rank = 0, ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  const bool root = rank == root_rank;
  rank_memory memory;

  // Rank 0 alone reads the inputs, as run does. The others wait for its
  // go-ahead before anything else, so a refused input ends every rank.
  const mpi_arguments arguments = split_mpi_arguments(argc, argv);
  go_ahead inputs;
  if (root && read_root_inputs(arguments, in, err, &inputs)) inputs.proceed = 1;
  broadcast_from_root(&inputs, go_ahead_values, comm);
  if (inputs.proceed == 0) return 1;
  const std::int32_t b = inputs.b, n = inputs.n;

  // Every rank checks what it will hold and start; they agree, and the
  // lowest rank that falls short reports it, before anything is written.
  const index_block block = static_block(b, ranks, rank);
  const std::int32_t block_size = block.end - block.begin;
  const std::int32_t team = block_size > 0 ? team_size_for(block_size) : 1;
  const rank_names names = names_of(rank);
  char bound_text[128];
  const memory_shortfall shortfall =
      share_shortfall(n, b, rank, block_size, team, names, comm, bound_text, sizeof bound_text);
  const std::int32_t first_short = lowest_rank_with(shortfall.what != nullptr, rank, ranks, comm);
  if (first_short == rank) fail_memory(err, shortfall);
  if (first_short != ranks) return 1;

  // Rank 0 lists the permutation; the others wait for it.
  std::int32_t listed = 0;
  if (root && create_and_list(arguments, n, out, err, &memory)) listed = 1;
  broadcast_from_root(&listed, 1, comm);
  if (listed == 0) return 1;

  const std::clock_t start = std::clock();

  // Rank 0 distributes; every rank takes its tables. All agree on the
  // outcome before any data moves.
  allocation_failure failure;
  if (root) {
    failure = prepare_buckets(memory.arr, n, b, &memory.arrays);
    if (failure.what == nullptr && !allocate_share_table(ranks, &memory.shares))
      failure = {"the rank tables", share_table_arrays * std::uint64_t(ranks),
                 sizeof(std::int32_t)};
  } else if (!allocate_block_tables(block_size, &memory.tables)) {
    failure = {names.tables, block_table_arrays * std::uint64_t(block_size), sizeof(std::int32_t)};
  }
  if (!all_allocated(failure, err, rank, ranks, comm)) {
    release(&memory);
    return 1;
  }

  const share_table& shares = memory.shares;  // rank 0's; null elsewhere
  if (root) compute_shares(memory.arrays, b, ranks, shares);
  const block_tables mine =
      root ? block_tables{memory.arrays.counts, memory.arrays.offsets} : memory.tables;
  MPI_Scatterv(mine.counts, shares.bucket_counts, shares.first_buckets, value_type,
               root ? MPI_IN_PLACE : mine.counts, block_size, value_type, root_rank, comm);
  std::int32_t elements = 0;
  if (!root) {
    compute_offsets(mine.counts, block_size, mine.offsets);
    elements = block_size > 0 ? mine.offsets[block_size - 1] + mine.counts[block_size - 1] : 0;
    if (!allocate_values(std::uint64_t(elements), &memory.run)) {
      failure = {names.elements, std::uint64_t(elements), sizeof(std::int32_t)};
    }
  }
  if (!all_allocated(failure, err, rank, ranks, comm)) {
    release(&memory);
    return 1;
  }

  // Rank 0 keeps its own block in its stores and sends every other block as
  // one run; each rank sorts its block while the others sort theirs.
  if (root) lay_out_runs(memory.arr, memory.arrays, block.end);
  MPI_Scatterv(memory.arr, shares.element_counts, shares.first_elements, value_type,
               root ? MPI_IN_PLACE : memory.run, elements, value_type, root_rank, comm);
  if (root)
    sort_block_into(
        memory.arr,
        {block_size, mine.counts, mine.offsets, memory.arrays.stores, memory.arrays.capacity},
        team);
  else
    sort_block_into(memory.run, {block_size, mine.counts, mine.offsets, nullptr, 0}, team);
  MPI_Gatherv(root ? MPI_IN_PLACE : memory.run, elements, value_type, memory.arr,
              shares.element_counts, shares.first_elements, value_type, root_rank, comm);
  const std::clock_t end = std::clock();

  long long ticks = end - start;
  MPI_Reduce(root ? MPI_IN_PLACE : &ticks, &ticks, 1, MPI_LONG_LONG, MPI_SUM, root_rank, comm);
  std::int32_t status = 0;
  if (root) {
    const double seconds = double(ticks) / double(CLOCKS_PER_SEC);
    std::FILE* const file = memory.output_file;
    memory.output_file = nullptr;  // closed here, whatever the writes did
    const bool written = write_results(file != nullptr ? file : out, memory.arr, n, seconds);
    if (file != nullptr) {
      if (!close_output_file(file, arguments.output_path, written, err)) status = 1;
    } else if (!written) {
      status = fail_output(err);
    }
  }
  release(&memory);
  // Every rank ends with rank 0's status.
  broadcast_from_root(&status, 1, comm);
  return status;
}

}  // namespace vt
