#pragma once
// A gate kind's qubit list in a noise model, kept as ascending runs so that
// an add costs amortized O(log n) whatever order the qubits come in: the
// qubits an add brings are appended as a run of their own, and the last two
// runs are merged while the earlier one is at most twice the later. Run
// lengths then more than double towards the front, so a list holds at most
// kMaxRuns of them and each qubit takes part in O(log n) merges. Qubits that
// come in ascending order, as a device's calibration usually does, only grow
// the one run.
//
// `runs` describes `list` while its lengths add up to the list's length; a
// list changed directly, or one whose runs were dropped, is sorted anew on
// its next add.

#include <cstddef>
#include <vector>

namespace Korvo3::noise_qubit_runs {

inline constexpr size_t kMaxRuns = 64;

// Room for every run the list can reach, so that no later change allocates.
void reserve(std::vector<size_t>& runs);

// Makes `list` one ascending run without repeats unless `runs` already
// describes it; `runs` must have been reserved.
void describe(std::vector<size_t>& list, std::vector<size_t>& runs);

// The qubits of `added` (ascending, no repeats) that the described list lacks.
std::vector<size_t> missing(const std::vector<size_t>& list, const std::vector<size_t>& runs,
                            const std::vector<size_t>& added);

// Appends `added` (ascending, none of them in the list) as a run and merges.
// Throws nothing when the list has room for them and `runs` was reserved (a
// merge without room for its buffer merges in place).
void append(std::vector<size_t>& list, std::vector<size_t>& runs, const std::vector<size_t>& added);

// The list ascending without repeats, whatever it holds.
std::vector<size_t> ascending(const std::vector<size_t>& list);

}  // namespace Korvo3::noise_qubit_runs
