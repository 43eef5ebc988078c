#pragma once
// Synthesis of any two-qubit unitary with at most three CZ gates and one-qubit
// U4 gates, choosing the fewest CZ that reach the best expected fidelity.
// An instance never changes after construction, so the shared one may serve
// many threads at once.

#include <array>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Transpiler/Decomposition/TwoQubitWeylDecomposition.h"

namespace Korvo3 {

class TwoQubitBasisDecomposer {
 public:
  // Layers of one-qubit matrices in time order: entry 2k acts on the low
  // qubit, 2k + 1 on the high qubit, around n basis gates (2n + 2 entries).
  // Held in place: one is made for every block a synthesis decomposes.
  class DecompositionList {
   public:
    DecompositionList(std::initializer_list<Eigen::Matrix2cd> layers) {
      for (const Eigen::Matrix2cd& layer : layers) m_layers[m_size++] = layer;
    }
    size_t size() const { return m_size; }
    const Eigen::Matrix2cd& operator[](size_t k) const { return m_layers[k]; }

   private:
    std::array<Eigen::Matrix2cd, 8> m_layers;
    size_t m_size = 0;
  };

  // One gate of a decomposition: a CZ on (low, high), or a U4 on `low`
  // with the angles make_u4_gate gives it.
  struct Piece {
    bool cz = false;
    size_t low = 0, high = 0;
    std::array<double, 4> angles{};
  };
  // A 4x4 matrix sized at run time and held in place (see
  // TwoQubitWeylDecomposition::Factor).
  using Block = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, 4, 4>;

  // The gates of a decomposition in order: at most three CZ and eight U4.
  struct Pieces {
    std::array<Piece, 11> at;
    size_t size = 0;
  };

  TwoQubitBasisDecomposer();
  static const TwoQubitBasisDecomposer& getInstance();

  // The circuit of `target` on qubits[0] (low index bit) and qubits[1]. The
  // circuit records no global phase. Refuses a matrix that is not a 4x4
  // unitary within 1e-4 and a list without two distinct leading qubits
  // (std::invalid_argument); a matrix it accepts is realised at its closest
  // unitary.
  QCircuit decompose(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits) const;
  // The gates of that circuit, none built; refuses what decompose refuses.
  Pieces decompose_pieces(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits) const;
  // The circuit those gates make, gate by gate.
  static QCircuit circuit_of(const Pieces& pieces);

  // The circuit of `target` up to a diagonal, with at most two CZ gates:
  // target = diag(diagonal) * circuit, the circuit acting first. The diagonal
  // has entries of modulus 1 and holds the global phase, so a caller that
  // passes it on loses nothing. Where two CZ would not reach the target to
  // rounding (near-special Weyl coordinates), the circuit is that of
  // decompose and the diagonal what it leaves over. Refuses what decompose
  // refuses.
  QCircuit decompose_up_to_diagonal(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits,
                                    Eigen::Vector4cd& diagonal) const;
  // The gates of that circuit, none built, and its diagonal; `exact` tells
  // that two CZ did not reach the target and the gates are decompose's.
  Pieces up_to_diagonal_pieces(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits,
                               Eigen::Vector4cd& diagonal, bool& exact) const;

  // Both read the matrix at its closest unitary, as decompose does.
  // The number of CZ gates decompose spends on the matrix, from the same
  // decomposition (coordinates near a special class snapped to it).
  int num_basis_gates(const Eigen::Matrix4cd& unitary) const;
  // (a, b, c) in the Weyl chamber, without specialisation.
  std::array<double, 3> weyl_coordinates(const Eigen::Matrix4cd& unitary) const;

  // Traces between the target's interaction and the forms with 0..3 basis gates.
  std::array<std::complex<double>, 4> traces(const TwoQubitWeylDecomposition& target) const;
  DecompositionList decomp0(const TwoQubitWeylDecomposition& target) const;
  DecompositionList decomp1(const TwoQubitWeylDecomposition& target) const;
  DecompositionList decomp2_supercontrolled(const TwoQubitWeylDecomposition& target) const;
  DecompositionList decomp3_supercontrolled(const TwoQubitWeylDecomposition& target) const;

 private:
  void computeMatrices();
  std::array<std::complex<double>, 4> traces_at(double a, double b, double c) const;
  // Index of the first best rating among the first `forms` forms.
  static int best_form(const std::array<std::complex<double>, 4>& traces, int forms = 4);
  void check_target(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits) const;
  // The gates of form n (0..3 CZ) for the decomposed target.
  QCircuit circuit_of(const TwoQubitWeylDecomposition& weyl, int n, const std::vector<size_t>& qubits) const;
  Pieces pieces_of(const TwoQubitWeylDecomposition& weyl, int n, const std::vector<size_t>& qubits) const;
  // decompose_pieces of a matrix already found unitary.
  Pieces pieces_of_unitary(const Eigen::Matrix4cd& unitary, const std::vector<size_t>& qubits) const;
  // The gates of U times a ZZ phase that leaves it within two CZ.
  [[gnu::noinline]] Pieces within_two_cz(const Block& U, const std::vector<size_t>& qubits) const;

  TwoQubitWeylDecomposition m_basis;
  Eigen::Matrix2cd m_three_last_high;
  Eigen::Matrix2cd m_three_last_low;
  Eigen::Matrix2cd m_three_third_high;
  Eigen::Matrix2cd m_three_third_low_a;
  Eigen::Matrix2cd m_three_third_low_b;
  Eigen::Matrix2cd m_three_second_high_a;
  Eigen::Matrix2cd m_three_second_high_b;
  Eigen::Matrix2cd m_three_second_low_a;
  Eigen::Matrix2cd m_three_second_low_b;
  Eigen::Matrix2cd m_three_first_high;
  Eigen::Matrix2cd m_three_first_low;
  Eigen::Matrix2cd m_two_last_high;
  Eigen::Matrix2cd m_two_last_low;
  Eigen::Matrix2cd m_two_middle_high_a;
  Eigen::Matrix2cd m_two_middle_high_b;
  Eigen::Matrix2cd m_two_middle_low_a;
  Eigen::Matrix2cd m_two_middle_low_b;
  Eigen::Matrix2cd m_two_first_high;
  Eigen::Matrix2cd m_two_first_low;
  bool m_is_supercontrolled = false;
};

}  // namespace Korvo3
