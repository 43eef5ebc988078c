#pragma once

#include <omp.h>

namespace reference {

// Sets the OpenMP maximum for a scope, so threaded paths run in a test, and
// restores it on exit.
class OpenMpThreads {
 public:
  explicit OpenMpThreads(int threads) : m_saved(omp_get_max_threads()) { omp_set_num_threads(threads); }
  ~OpenMpThreads() { omp_set_num_threads(m_saved); }
  OpenMpThreads(const OpenMpThreads&) = delete;
  OpenMpThreads& operator=(const OpenMpThreads&) = delete;

 private:
  int m_saved;
};

}  // namespace reference
