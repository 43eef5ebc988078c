// Gates without a kind of their own, built as fixed sequences of other
// entries of the creator table (looked up by name on every call).
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "Compiler/internal/BuildQProg.h"

namespace KorvoCompiler {
namespace {

using Qubits = std::vector<uint64_t>;
using Params = std::vector<double>;

constexpr double kPi = M_PI;

// An indexed access with a range check, made before anything is appended so
// that a short list fails with the standard range-error text.
template <typename List>
void require(const List& list, std::initializer_list<size_t> indices) {
  // The element itself is discarded; at() is called for its std::out_of_range throw. With one
  // qubit in the list, checking {0, 1} passes index 0 and throws at index 1.
  for (size_t index : indices) (void)list.at(index);
}

}  // namespace

// Each creator stored here holds a copy of the step helper, and through it a pointer to this
// collector, so the creators must not outlive the object or be used from a copy of it. Because
// step names are resolved when a creator runs, the order of the add calls does not matter: C4X
// works wherever C3X and C3SQRTX are registered.
void QProgNodeCollector::add_composite_creators() {
  auto add = [this](std::initializer_list<const char*> keys, GateCreator creator) {
    for (const char* key : keys) m_gate_creators.emplace(key, creator);
  };
  auto step = [this](const char* name, const Qubits& qubits, const Params& params = {}) {
    call_creator(name, qubits, params);
  };
  // The shared frame of the XX-YY and XX+YY interactions on (a, b).
  auto xx_yy = [step](uint64_t a, uint64_t b, double first_rz, double ry_a, double ry_b, double last_rz) {
    // The steps before and after the two RY gates mirror each other: the RZ angles on b are
    // opposite, S is undone by SDG and SX by SXDG. With theta 0 both RY gates do nothing, the two
    // CNOTs cancel and the whole frame reduces to the identity, so a change on one side needs its
    // inverse on the other.
    step("RZ", {b}, {first_rz});
    step("RZ", {a}, {-kPi / 2});
    step("SX", {a});
    step("RZ", {a}, {kPi / 2});
    step("S", {b});
    step("CNOT", {a, b});
    step("RY", {a}, {ry_a});
    step("RY", {b}, {ry_b});
    step("CNOT", {a, b});
    step("SDG", {b});
    step("RZ", {a}, {-kPi / 2});
    step("SXDG", {a});
    step("RZ", {a}, {kPi / 2});
    step("RZ", {b}, {last_rz});
  };

  // SDG, H, SDG multiply to a matrix with 1/sqrt(2) on the diagonal and -i/sqrt(2) off it, which
  // is RX(pi/2). That is the square root of X up to a global phase, a difference that starts to
  // matter once the sequence is put under a control.
  add({"SX", "sx"}, [step](const Qubits& q, const Params& p) {
    step("SDG", q, p);
    step("H", q, p);
    step("SDG", q, p);
  });
  add({"SXDG", "SXdg", "sxdg"}, [step](const Qubits& q, const Params& p) {
    step("S", q, p);
    step("H", q, p);
    step("S", q, p);
  });
  add({"DCX", "dcx"}, [step](const Qubits& q, const Params& p) {
    require(q, {0, 1});
    step("CNOT", {q[0], q[1]}, p);
    step("CNOT", {q[1], q[0]}, p);
  });
  // A controlled S is a controlled phase of pi/2 (and its inverse of -pi/2).
  add({"CS", "cs"}, [step](const Qubits& q, const Params&) {
    // Index 1 being in range implies that index 0 is too, so one check covers both qubits.
    require(q, {1});
    step("CP", q, {kPi / 2});
  });
  add({"CSDG", "csdg", "CSdg"}, [step](const Qubits& q, const Params&) {
    require(q, {1});
    step("CP", q, {-kPi / 2});
  });
  // H on the target before and after turns the X of the Toffoli into Z, since H X H = Z.
  add({"CCZ", "ccz"}, [step](const Qubits& q, const Params& p) {
    require(q, {2});
    step("H", {q[2]}, p);
    step("TOFFOLI", q, p);
    step("H", {q[2]}, p);
  });
  add({"ECR", "ecr"}, [step](const Qubits& q, const Params& p) {
    step("RZX", q, {kPi / 4});
    require(q, {0});
    step("X", {q[0]}, p);
    step("RZX", q, {-kPi / 4});
  });
  add({"R", "r"}, [step](const Qubits& q, const Params& p) {
    require(p, {0, 1});
    const double theta = p[0];
    const double phi = p[1];
    // The phases turn the rotation axis within the XY plane: phi = 0 gives U3(theta, -pi/2, pi/2),
    // which is RX(theta), and phi = pi/2 gives U3(theta, 0, 0), which is RY(theta).
    step("U3", q, {theta, phi - kPi / 2, kPi / 2 - phi});
  });
  add({"XXMinusYY", "xx_minus_yy"}, [xx_yy](const Qubits& q, const Params& p) {
    require(p, {0, 1});
    require(q, {0, 1});
    const double theta = p[0];
    const double beta = p[1];
    // Only the sign of the RY angle on the first qubit separates this call from the one in
    // XXPlusYY.
    xx_yy(q[0], q[1], 0.0 - beta, theta * 0.5, -(theta * 0.5), beta);
  });
  // Both rotation angles and both phases enter with the signs that give the
  // standard XX+YY(theta, beta) with the first listed qubit as the low bit.
  add({"XXPlusYY", "xx_plus_yy"}, [xx_yy](const Qubits& q, const Params& p) {
    require(p, {0, 1});
    require(q, {0, 1});
    const double theta = p[0];
    const double beta = p[1];
    xx_yy(q[0], q[1], 0.0 - beta, -(theta * 0.5), -(theta * 0.5), beta);
  });
  add({"V", "v"}, [step](const Qubits& q, const Params& p) {
    step("SDG", q, p);
    step("H", q, p);
  });
  // The inverse of V: H then S undoes SDG then H.
  add({"W", "w"}, [step](const Qubits& q, const Params& p) {
    step("H", q, p);
    step("S", q, p);
  });
  add({"CH", "ch"}, [step](const Qubits& q, const Params& p) {
    require(q, {0, 1});
    const Qubits pair = {q[0], q[1]};
    step("H", {q[1]}, p);
    step("SDG", {q[1]}, p);
    step("CNOT", pair, p);
    step("H", {q[1]}, p);
    step("T", {q[1]}, p);
    step("CNOT", pair, p);
    step("T", {q[1]}, p);
    step("H", {q[1]}, p);
    step("S", {q[1]}, p);
    step("X", {q[1]}, p);
    // Removes a relative phase between the control's two states. With control 0 the target steps
    // multiply to exp(i pi/4) times the identity, with control 1 to exp(-i pi/4) times H; the
    // factor i that S gives to control 1 makes both phases equal.
    step("S", {q[0]}, p);
  });
  add({"CSWAP", "cswap"}, [step](const Qubits& q, const Params& p) {
    require(q, {0, 1, 2});
    // With control 0 the two CNOTs cancel. With control 1 and q[1], q[2] = 1, 0, the first CNOT
    // changes nothing, the Toffoli sets q[2] to 1 and the last CNOT clears q[1], giving 0, 1.
    step("CNOT", {q[2], q[1]}, p);
    step("TOFFOLI", {q[0], q[1], q[2]}, p);
    step("CNOT", {q[2], q[1]}, p);
  });
  add({"CSX", "csx"}, [step](const Qubits& q, const Params& p) {
    require(q, {0, 1});
    step("H", {q[1]}, p);
    step("CP", {q[0], q[1]}, {kPi / 2});
    step("H", {q[1]}, p);
  });
  add({"CU3"}, [step](const Qubits& q, const Params& p) {
    require(q, {0, 1});
    require(p, {0, 1, 2});
    const double theta = p[0], phi = p[1], lambda = p[2];
    // The half angles cancel when the control is 0: the RY parts theta/2 and -theta/2 undo each
    // other, and the target phases (lambda - phi)/2, -(phi + lambda)/2 and phi add up to 0. The
    // phase on the control supplies the part of U3 that would otherwise be lost as a relative
    // phase.
    step("P", {q[0]}, {(lambda + phi) / 2});
    step("P", {q[1]}, {(lambda - phi) / 2});
    step("CNOT", {q[0], q[1]});
    step("U3", {q[1]}, {-theta / 2, 0.0, -(phi + lambda) / 2});
    step("CNOT", {q[0], q[1]});
    step("U3", {q[1]}, {theta / 2, phi, 0.0});
  });
  add({"CY"}, [step](const Qubits& q, const Params& p) {
    require(q, {0, 1});
    step("SDG", {q[1]}, p);
    step("CNOT", {q[0], q[1]}, p);
    step("S", {q[1]}, p);
  });
  add({"C3SQRTX"}, [step](const Qubits& q, const Params&) {
    require(q, {0, 1, 2, 3});
    const uint64_t t = q[3];
    // Controlled phases of +-pi/8 on the target, each between two H gates.
    auto phase = [&](uint64_t control, double angle) {
      step("H", {t});
      step("CP", {control, t}, {angle});
    };
    // The CNOTs among the controls form parities, and each phase acts on one of them. With all
    // three controls set, four of the +pi/8 phases fire and no negative one does, giving pi/2, a
    // square root of X between the H gates. With only q[0] set, two positive and two negative
    // phases cancel. The CNOTs also restore the controls by the end.
    phase(q[0], kPi / 8);
    step("H", {t});
    step("CNOT", {q[0], q[1]});
    phase(q[1], -kPi / 8);
    step("H", {t});
    step("CNOT", {q[0], q[1]});
    phase(q[1], kPi / 8);
    step("H", {t});
    step("CNOT", {q[1], q[2]});
    phase(q[2], -kPi / 8);
    step("H", {t});
    step("CNOT", {q[0], q[2]});
    phase(q[2], kPi / 8);
    step("H", {t});
    step("CNOT", {q[1], q[2]});
    phase(q[2], -kPi / 8);
    step("H", {t});
    step("CNOT", {q[0], q[2]});
    phase(q[2], kPi / 8);
    step("H", {t});
  });
  add({"C3X"}, [step](const Qubits& q, const Params&) {
    require(q, {0, 1, 2, 3});
    const double e = kPi / 8;
    step("H", {q[3]});
    // A phase of pi/8 goes to each parity of the four qubits, positive for an odd number of
    // members and negative for an even number. With all four set, only the eight odd parities are
    // 1, giving 8 * pi/8 = pi; any other pattern sums to 0. The outer H gates turn that controlled
    // Z into a controlled X.
    for (size_t k = 0; k < 4; ++k) step("P", {q[k]}, {e});
    step("CNOT", {q[0], q[1]});
    step("P", {q[1]}, {-e});
    step("CNOT", {q[0], q[1]});
    step("CNOT", {q[1], q[2]});
    step("P", {q[2]}, {-e});
    step("CNOT", {q[0], q[2]});
    step("P", {q[2]}, {e});
    step("CNOT", {q[1], q[2]});
    step("P", {q[2]}, {-e});
    step("CNOT", {q[0], q[2]});
    step("CNOT", {q[2], q[3]});
    step("P", {q[3]}, {-e});
    step("CNOT", {q[1], q[3]});
    step("P", {q[3]}, {e});
    step("CNOT", {q[2], q[3]});
    step("P", {q[3]}, {-e});
    step("CNOT", {q[0], q[3]});
    step("P", {q[3]}, {e});
    step("CNOT", {q[2], q[3]});
    step("P", {q[3]}, {-e});
    step("CNOT", {q[1], q[3]});
    step("P", {q[3]}, {e});
    step("CNOT", {q[2], q[3]});
    step("P", {q[3]}, {-e});
    step("CNOT", {q[0], q[3]});
    step("H", {q[3]});
  });
  add({"C4X"}, [step](const Qubits& q, const Params&) {
    require(q, {0, 1, 2, 3, 4});
    // C3X flips q[3] when q[0] to q[2] are all set, and the second C3X flips it back. In that case
    // q[3] = 1 gives a square root of X here and another from C3SQRTX, so X in total, while q[3] =
    // 0 gives the inverse root and then the root, which cancel.
    step("H", {q[4]});
    step("CP", {q[3], q[4]}, {kPi / 2});
    step("H", {q[4]});
    step("C3X", {q[0], q[1], q[2], q[3]});
    step("H", {q[4]});
    step("CP", {q[3], q[4]}, {-kPi / 2});
    step("H", {q[4]});
    step("C3X", {q[0], q[1], q[2], q[3]});
    step("C3SQRTX", {q[0], q[1], q[2], q[4]});
  });
  add({"RCCX"}, [step](const Qubits& q, const Params&) {
    require(q, {0, 1, 2});
    const uint64_t t = q[2];
    // U2(0, pi) is H. With both controls 0 the phases pi/4, -pi/4, pi/4, -pi/4 cancel and the two
    // H gates undo each other. The result is a Toffoli only up to relative phases, so it cannot
    // replace TOFFOLI where those phases are not undone later.
    step("U2", {t}, {0.0, kPi});
    step("P", {t}, {kPi / 4});
    step("CNOT", {q[1], t});
    step("P", {t}, {-kPi / 4});
    step("CNOT", {q[0], t});
    step("P", {t}, {kPi / 4});
    step("CNOT", {q[1], t});
    step("P", {t}, {-kPi / 4});
    step("U2", {t}, {0.0, kPi});
  });
  add({"RC3X"}, [step](const Qubits& q, const Params&) {
    require(q, {0, 1, 2, 3});
    const uint64_t t = q[3];
    // Like RCCX, this matches the fully controlled X only up to relative phases. The middle
    // section, on q[0] and q[1], sits between two runs controlled by q[2].
    step("U2", {t}, {0.0, kPi});
    step("P", {t}, {kPi / 4});
    step("CNOT", {q[2], t});
    step("P", {t}, {-kPi / 4});
    step("U2", {t}, {0.0, kPi});
    step("CNOT", {q[0], t});
    step("P", {t}, {kPi / 4});
    step("CNOT", {q[1], t});
    step("P", {t}, {-kPi / 4});
    step("CNOT", {q[0], t});
    step("P", {t}, {kPi / 4});
    step("CNOT", {q[1], t});
    step("P", {t}, {-kPi / 4});
    step("U2", {t}, {0.0, kPi});
    step("P", {t}, {kPi / 4});
    step("CNOT", {q[2], t});
    step("P", {t}, {-kPi / 4});
    step("U2", {t}, {0.0, kPi});
  });
  add({"TDG"}, [step](const Qubits& q, const Params&) { step("P", q, {-kPi / 4}); });
}

}  // namespace KorvoCompiler
