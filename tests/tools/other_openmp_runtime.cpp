// Test helper for the Python suite: a library with OpenMP regions of its
// own, linked against another OpenMP runtime than the modules' (as other
// packages ship theirs), loaded beside them.

#include <omp.h>

extern "C" {

// The sum of 1/(i+1)^2 for i below `count`, on a team; with the team's size.
double other_runtime_sum(long count, int* team) {
  double total = 0;
  int threads = 0;
#pragma omp parallel reduction(+ : total)
  {
#pragma omp single
    threads = omp_get_num_threads();
#pragma omp for schedule(static)
    for (long i = 0; i < count; ++i) total += 1.0 / (double(i + 1) * double(i + 1));
  }
  *team = threads;
  return total;
}

}
