#pragma once
// What the merging translations into a program and into a circuit share.

#include <cstdint>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "RuleSupport.h"
#include "Transpiler/DAGQCircuit.h"

namespace Korvo3::merge_support {

// Bad qubits, malformed measurements and oracles that are not unitary are
// refused before anything is written; admitted oracles become unitary.
void check_gates(std::vector<QGate>& gates, uint64_t max_qubit);

// QGate::matrix(true) of the one-qubit gate the spec stands for.
Eigen::Matrix2cd one_qubit_matrix(const rules::GateSpec& spec, bool dagger);

// The basis with the kinds every translation leaves as they are.
std::vector<GateType> with_always_basic(std::vector<GateType> basic);

}  // namespace Korvo3::merge_support
