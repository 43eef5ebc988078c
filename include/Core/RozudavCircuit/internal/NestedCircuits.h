#pragma once

#include <functional>

#include "Core/RozudavCircuit/QCircuit.h"

namespace Korvo3 {

// Calls `visit` on `circuit` and on every circuit nested in it, each once and
// in no particular order, with the levels kept on the heap rather than on the
// thread's stack: for sums and maxima over a whole nesting.
void for_each_circuit_in(const QCircuit& circuit, const std::function<void(const QCircuit&)>& visit);

}  // namespace Korvo3
