/*
 * Keeps a list that is sorted only piecewise cheap to search and extend. An add runs through
 * reserve, describe, missing and append in that order, each relying on what the one before it
 * established. The lengths in `runs` are the only record of where a sorted piece ends, so list and
 * lengths must change together.
 */
#include "NoiseQubitRuns.h"

#include <algorithm>
#include <numeric>

namespace Korvo3::noise_qubit_runs {

void reserve(std::vector<size_t>& runs) { runs.reserve(kMaxRuns); }

void describe(std::vector<size_t>& list, std::vector<size_t>& runs) {
  if (!runs.empty() && std::accumulate(runs.begin(), runs.end(), size_t{0}) == list.size()) return;
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  runs.clear();
  if (!list.empty()) runs.push_back(list.size());
}

std::vector<size_t> missing(const std::vector<size_t>& list, const std::vector<size_t>& runs,
                            const std::vector<size_t>& added) {
  std::vector<size_t> out;
  for (size_t q : added) {
    bool found = false;
    auto begin = list.begin();
    for (size_t length : runs) {
      const auto end = begin + static_cast<std::ptrdiff_t>(length);
      // Order holds only within a run, so each is searched on its own until one has the qubit.
      if (std::binary_search(begin, end, q)) {
        found = true;
        break;
      }
      begin = end;
    }
    if (!found) out.push_back(q);
  }
  return out;
}

void append(std::vector<size_t>& list, std::vector<size_t>& runs, const std::vector<size_t>& added) {
  if (added.empty()) return;
  list.insert(list.end(), added.begin(), added.end());
  runs.push_back(added.size());
  // With runs {5, 2}, adding one qubit gives {5, 2, 1}: 2 <= 2 merges to {5, 3}, then 5 <= 6
  // merges to {8}.
  while (runs.size() >= 2 && runs[runs.size() - 2] <= 2 * runs.back()) {
    const size_t later = runs.back();
    runs.pop_back();
    const auto middle = list.end() - static_cast<std::ptrdiff_t>(later);
    const auto begin = middle - static_cast<std::ptrdiff_t>(runs.back());
    // Runs already in order (qubits added ascending) join without a merge.
    if (*(middle - 1) > *middle) std::inplace_merge(begin, middle, list.end());
    runs.back() += later;
  }
}

std::vector<size_t> ascending(const std::vector<size_t>& list) {
  std::vector<size_t> out = list;
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  // Equal values must be neighbours for this, hence the sort first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace Korvo3::noise_qubit_runs
