#pragma once
// The benchmarks report medians of figures taken in the same run: the
// machines are shared, and a median shrugs off the rounds another job slowed.

#include <algorithm>
#include <vector>

namespace bench_figures {

// The middle figure, or the mean of the two middle ones; 0 for none.
inline double median(std::vector<double> figures) {
  if (figures.empty()) return 0;
  std::sort(figures.begin(), figures.end());
  const size_t middle = figures.size() / 2;
  return figures.size() % 2 ? figures[middle] : 0.5 * (figures[middle - 1] + figures[middle]);
}

}  // namespace bench_figures
