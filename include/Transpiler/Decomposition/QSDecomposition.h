#pragma once
// Synthesis of any unitary on n qubits by recursive cosine-sine splits: the
// quantum Shannon decomposition (mode QSD) demultiplexes block pairs by an
// eigen-decomposition down to two-qubit blocks for the CZ basis decomposer;
// mode CSD keeps splitting down to uniformly controlled one-qubit gates.
// Bit j of the matrix index belongs to the j-th listed qubit (after the
// list is reversed when `lowest_bit_first` is false). The circuit is a tree
// of nested circuits; its product is the input, global phase included.
//
// Mode QSD splits each unitary of three qubits or more by a block-ZXZ
// factorisation, (A1 ⊕ A2) (H ⊗ I) (I ⊕ B) (H ⊗ I) (I ⊕ C), rather than a
// cosine-sine split: its three block-diagonal factors demultiplex into four
// blocks of one qubit less around three uniformly controlled RZ gates, of
// which the outer two leave an end CNOT to the middle factor. Every
// two-qubit block but the last is synthesised up to a diagonal that the next
// block takes in (all blocks sit on the first two qubits, and everything
// between two blocks commutes with a diagonal there). A Haar-random unitary
// on n >= 3 qubits takes (22/48) 4^n - (3/2) 2^n + 5/3 CNOT and CZ gates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"

namespace Korvo3 {

enum DecompositionMode : int32_t { QSD = 2, CSD = 3 };

class QSDecomposition {
 public:
  DecompositionMode m_mode = QSD;
  bool m_lowest_bit_first = false;
  const TwoQubitBasisDecomposer& m_decomposer;

  QSDecomposition();  // on the shared basis decomposer
  explicit QSDecomposition(const TwoQubitBasisDecomposer& decomposer);

  // Input errors are std::runtime_error with the system's texts.
  QCircuit synthesize_qcircuit(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits,
                               DecompositionMode mode, bool lowest_bit_first);

  QCircuit _decompose(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits);
  // The block-diagonal matrix of `blocks`, block j applied when the qubits
  // above the blocks hold j.
  QCircuit _demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits);
  QCircuit _qs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits);
  QCircuit _cs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits);
  // U = (L0 ⊕ L1) [[C, -S], [S, C]] (R0 ⊕ R1) with C = diag(cos θ), S = diag(sin θ),
  // θ in [0, pi/2]; the angles are appended to `theta`.
  void _cosine_sine_decomposition(const Eigen::MatrixXcd& U, Eigen::MatrixXcd& L0, Eigen::MatrixXcd& L1,
                                  std::vector<double>& theta, Eigen::MatrixXcd& R0, Eigen::MatrixXcd& R1);

 private:
  // The diagonal on the first two qubits that the previous two-qubit block
  // left over, acting before the next block.
  Eigen::Vector4cd m_carried = Eigen::Vector4cd::Ones();
  // No two-qubit block follows the step being built: it must end exact.
  bool m_last = true;
  // Blocks whose structure the route follows: a lower qubit they leave
  // alone becomes the split qubit, and demultiplexing keeps their zeros.
  bool m_structured = true;
  // The structured route followed some structure: the plain one may differ.
  bool m_followed = false;
  // While the plain route is built: the structured route's two-qubit count
  // (0 otherwise) and the plain route's count so far.
  size_t m_budget = 0;
  size_t m_spent = 0;
  // The plain route reached that count: every step returns at once, its
  // circuit unfinished, and the route is dropped.
  bool m_over = false;
  // Whether a ladder with no rotation was left out of the circuit.
  bool m_ladder_left_out = false;

  // The four blocks of the block-ZXZ split and the diagonals of its three
  // demultiplexings, with the angles the ladders take, made once for the
  // count and the gates.
  struct ZxzFactors {
    Eigen::MatrixXcd right_W, middle_W, middle_V, left_V;
    Eigen::VectorXcd right_d, middle_d, left_d;
    std::vector<double> right_angles, middle_angles, left_angles;
  };

  // The first split of the input as the structured route made it, for the
  // plain route, whose first split is of the same matrix: the cosine-sine
  // factors, and each half product that the structured route diagonalised
  // without grouping, as the plain route does (the same calls on the same
  // entries: the same bits). Made inside the structured route's room and
  // handed on, not copied, to the plain route, which then makes none of it.
  struct FirstSplit {
    const Eigen::MatrixXcd* of = nullptr;
    bool kept = false;
    Eigen::MatrixXcd L0, L1, R0, R1;
    std::vector<double> theta;
    // Left, right and middle products: grouped, and where not, the halves.
    std::array<bool, 3> grouped{};
    std::array<Eigen::MatrixXcd, 3> V;
    std::array<Eigen::VectorXcd, 3> d;
  };
  FirstSplit m_first_split;

  // Stands in for a circuit where the plain route is only counted: nothing
  // is kept, and each circuit the built route would make adds to the names
  // and register numbers it would have taken.
  struct Unbuilt {
    template <class Node>
    Unbuilt& operator<<(Node&&) {
      return *this;
    }
  };
  size_t m_unbuilt_names = 0;
  size_t m_unbuilt_registers = 0;

  QCircuit shortest(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits);
  // The plain route counted without building it: whether it ends below
  // the budget. Where not, its circuits' names are taken.
  bool plain_count_below(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits, size_t budget);
  // The plain route built, by the same decisions; none where it reaches the
  // budget.
  std::optional<QCircuit> plain_route(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits,
                                      size_t budget);
  void start_plain_route(size_t budget);
  // Whether the route reached the budget.
  bool end_plain_route();
  // The circuits an unbuilt route would have made take their names now.
  void name_unbuilt_route();
  Eigen::Index kept_lower_bit_at_root(const Eigen::MatrixXcd& matrix) const;
  // Whether the plain route's ladders alone come to `budget` two-qubit gates.
  bool plain_ladders_reach(const Eigen::MatrixXcd& matrix, size_t budget);
  ZxzFactors zxz_factors(const Eigen::MatrixXcd& matrix, bool* grouped);
  // The steps of the route, each written once for a circuit (Out QCircuit)
  // and for a count (Out Unbuilt).
  template <class Out>
  Out decompose_into(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits);
  template <class Out>
  Out block_zxz(const ZxzFactors& factors, const std::vector<size_t>& qubits);
  // Two blocks demultiplexed, W before V around the ladder of diag(d), whose
  // CNOT gates number `ladder`.
  template <class Out>
  Out demultiplex_parts(const Eigen::MatrixXcd& W, const Eigen::MatrixXcd& V, const Eigen::VectorXcd& d,
                        size_t ladder, const std::vector<size_t>& qubits);
  QCircuit demultiplex_on_bit(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits, Eigen::Index bit);
  template <class Out>
  Out two_qubit_block(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits);
  // A circuit as QCircuit() and QCircuit(qubits_num) make it, or its names.
  template <class Out>
  Out fresh();
  template <class Out>
  Out fresh(size_t qubits_num);
  template <class Out>
  void name_unbuilt_circuits(size_t count);
  // rz_ladder unbuilt: the one circuit it makes, and whether it left the
  // ladder out.
  Unbuilt unbuilt_rz_ladder(const std::vector<double>& angles);
  // The steps of mode CSD, and of a block-diagonal matrix, after the
  // branches both modes share; `circuit` is the step's own.
  QCircuit csd_step(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits, QCircuit circuit);
  bool carries_diagonal() const;
  // What a route of the synthesis asks for at most, in bytes per element of
  // its matrix, by mode.
  size_t route_room() const;
  // What the plain route asks for at most while it is only counted.
  size_t counted_room() const;
  // Counts two-qubit gates the plain route will place; false, and the route
  // over, when they reach the structured route's.
  bool charge(size_t two_qubit);
  // Where a demultiplexing records that it split a product into groups.
  bool* grouping();
};

}  // namespace Korvo3

namespace Utils {
// Same shape, every entry finite and within `tolerance` in modulus.
bool is_approx(const Eigen::MatrixXcd& A, const Eigen::MatrixXcd& B, double tolerance);
}  // namespace Utils
