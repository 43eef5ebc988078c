#pragma once

#include "Core/Noise/Karus.h"

namespace Korvo3::internal {

// The sizes a noise node must have to be applied or weighed, checked before
// anything is drawn or applied: at least one qubit and one operator, at most
// 15 qubits, and 4^k entries in every operator of a node on k qubits.
// Throws std::runtime_error naming what is wrong.
void check_noise_node(const Karus& karus);

}  // namespace Korvo3::internal
