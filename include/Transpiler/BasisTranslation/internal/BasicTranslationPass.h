#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "Transpiler/BasisTranslation/BasicTranslationPass.h"

namespace Korvo3 {

// What merage_and_translation needs besides the gates.
struct TranslationInputs {
  std::unordered_set<GateType> kinds;
  uint64_t heavy_count = 0;  // gates of a kind above CZ
  uint64_t max_qubit = 0;
};
// Runs handle_control on every gate and gathers the inputs from the result.
TranslationInputs prepare_translation(const BasicTranslationPass& translation, std::vector<QGate>& gates);

// Undoes handle_control's controlled kinds (38 .. 52), which only the
// equivalence rules know: the gate becomes its one-qubit kind again, its
// control kept. Other gates pass untouched.
void restore_named_kind(QGate& gate);

// merage_and_translation (plain form) writing into a circuit: with merging
// and without measurements the gates go straight into it; otherwise they go
// through a program and are appended as QProg::to_circuit would list them.
// On the straight road the gates that go out as they are move out of `gates`,
// and the gates merged away hand their lists' blocks to the gates made.
void merge_and_translate_into_circuit(const BasicTranslationPass& translation, std::vector<QGate>& gates,
                                      QCircuit& circuit, std::unordered_set<GateType>& kinds, uint64_t max_qubit,
                                      uint64_t heavy_count, int optimization_level,
                                      const std::vector<GateType>& basic_gates);

namespace internal {
// Benchmark and test hook: 0 lets the gate counts choose the path of
// merage_and_translation, 1 forces the single-threaded path, 2 the chunked one.
void force_merge_path(int path);
}  // namespace internal

}  // namespace Korvo3
