/*
 * Both functions pick a state's kernel by the number of targets and by whether there are controls.
 * One and two targets have kernels of their own; the other counts share a general one, which is
 * given no gate type.
 */
#include "RoadSteps.h"

namespace Korvo3::noisy {

// The matrix is passed as stored, with the dagger flag beside it, so the kernel does the conjugate
// transpose and no copy is made here.
void apply_gate_step(QStateCPU<double>& state, const GateStep& g) {
  const std::vector<size_t>& t = g.targets;
  if (t.size() == 1) {
    if (g.controls.empty()) state.apply_single_gate(t[0], g.matrix, g.dagger, g.type);
    else state.apply_single_gate_with_control(t[0], g.controls, g.matrix, g.dagger, g.type);
  } else if (t.size() == 2) {
    if (g.controls.empty()) state.apply_double_gate(t[0], t[1], g.matrix, g.dagger, g.type);
    else state.apply_double_gate_with_control(t[0], t[1], g.controls, g.matrix, g.dagger, g.type);
  } else {
    if (g.controls.empty()) state.apply_gate(t, g.matrix, g.dagger);
    else state.apply_control_gate(t, g.controls, g.matrix, g.dagger);
  }
}

// The matrix acts as given, never daggered. With targets {3, 5}, index 2 of a 4 x 4 matrix has
// only bit 1 set, so it means qubit 5 is one and qubit 3 zero.
void apply_matrix(QStateCPU<double>& state, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                  const Matrix& matrix) {
  if (targets.size() == 1) {
    if (controls.empty()) state.apply_single_gate(targets[0], matrix, false, ORACLE);
    else state.apply_single_gate_with_control(targets[0], controls, matrix, false, ORACLE);
  } else if (targets.size() == 2) {
    if (controls.empty()) state.apply_double_gate(targets[0], targets[1], matrix, false, ORACLE);
    else state.apply_double_gate_with_control(targets[0], targets[1], controls, matrix, false, ORACLE);
  } else {
    if (controls.empty()) state.apply_gate(targets, matrix, false);
    else state.apply_control_gate(targets, controls, matrix, false);
  }
}

}  // namespace Korvo3::noisy
