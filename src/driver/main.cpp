// vornikel_tasphrine: a benchmark of a parallel bucket sort.
//
//   vornikel_tasphrine <thread_count>  < element count
//
// Prints a shuffled permutation of 1..N, sorts it with thread_count buckets
// sorted by an OpenMP team, prints the sorted array and the processor time the
// sort took.
#include <cstdio>

#include "driver/run.h"

int main(int argc, char** argv) { return vt::run(argc, argv, stdin, stdout, stderr); }
