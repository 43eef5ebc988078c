#pragma once
// Shots drawn from the chain without changing it, for measure_all_noncollapsing.

#include <cstdint>
#include <vector>

#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"

namespace Korvo3::internal {

// `shots` rows, row[j] the outcome of the j-th listed qubit (checked by the
// caller: listed once each, on a chain of positive weight). Each shot is one
// walk along the chain from the leftmost listed position to the rightmost,
// drawing every position there from its probability given the positions
// drawn before it: the sites right of a position stand in through the
// canonical form, so a walk costs two vector-matrix products a site. Shots
// take their draws from streams derived from one draw of the calling
// thread's engine and their index, so the table does not depend on the team.
std::vector<std::vector<size_t>> sample_chain(const QStateMPS& state, const std::vector<size_t>& qubits,
                                              uint64_t shots);

}  // namespace Korvo3::internal
