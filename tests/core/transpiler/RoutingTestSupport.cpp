/*
 * Builds small coupling graphs as edge lists and simulates short circuits exactly, so that routed
 * gates can be compared with the gates they came from. Bit q of a row index stands for qubit q
 * throughout. apply_gates and outcome_distribution push their states through apply_gate, which
 * changes them in place. permute_rows uses permuted_index to move states from logical to physical
 * positions, and phase_free_distance compares two matrices up to a global phase.
 */
#include "RoutingTestSupport.h"

namespace transpiler_test {

EdgeList line_edges(int n) {
  EdgeList edges;
  for (int i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
  return edges;
}

EdgeList ring_edges(int n) {
  EdgeList edges = line_edges(n);
  edges.push_back({n - 1, 0});
  return edges;
}

EdgeList grid_edges(int rows, int cols) {
  EdgeList edges;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // Vertices are numbered row by row, and each edge is added once, from its left or upper end:
      // in a 2 by 3 grid vertex 1 adds {1, 2} and {1, 4}.
      const int v = r * cols + c;
      if (c + 1 < cols) edges.push_back({v, v + 1});
      if (r + 1 < rows) edges.push_back({v, v + cols});
    }
  return edges;
}

EdgeList heavy_hexagon_edges() {
  EdgeList edges = ring_edges(12);
  edges.push_back({0, 12});
  edges.push_back({6, 13});
  return edges;
}

TranspilationParameter routing_param(const EdgeList& edges, const std::string& method) {
  return TranspilationParameter(edges, "", "", method, "", "", "", 0, {});
}

std::set<std::pair<int, int>> edge_set(const EdgeList& edges) {
  std::set<std::pair<int, int>> set;
  for (const auto& e : edges) {
    // Both directions go in, so a lookup need not know which way round an edge was listed.
    set.insert({e[0], e[1]});
    set.insert({e[1], e[0]});
  }
  return set;
}

int node_count(const EdgeList& edges) {
  // Starting at -1 makes an empty list give 0. Gaps in the numbering count too: {{0, 1}, {4, 5}}
  // gives 6.
  int largest = -1;
  for (const auto& e : edges) largest = std::max({largest, e[0], e[1]});
  return largest + 1;
}

void apply_gate(const QGate& gate, Matrix& states, size_t n) {
  const auto qubits = gate.qubits();
  const size_t k = qubits.size();
  // Renumbers the gate's qubits 0 to k-1 in their own order, so its matrix is only 2^k wide. For
  // qubits {5, 2}, 5 becomes 0 and 2 becomes 1.
  std::vector<int> local_table;
  for (size_t i = 0; i < k; ++i) {
    if (qubits[i] >= local_table.size()) local_table.resize(qubits[i] + 1, -1);
    local_table[qubits[i]] = static_cast<int>(i);
  }
  const Matrix local = embedded(remap_qgate(gate, local_table), k);
  uint64_t mask = 0;
  for (size_t q : qubits) mask |= uint64_t{1} << q;
  const uint64_t sub = uint64_t{1} << k;
  // Spreads each local index over the real qubit bits: for qubits {5, 2}, s = 1 gives 32, s = 2
  // gives 4 and s = 3 gives 36.
  std::vector<uint64_t> offsets(sub, 0);
  for (uint64_t s = 0; s < sub; ++s)
    for (size_t i = 0; i < k; ++i)
      if ((s >> i) & 1u) offsets[s] |= uint64_t{1} << qubits[i];
  std::vector<cd> in(sub), out(sub);
  for (Eigen::Index column = 0; column < states.cols(); ++column) {
    cd* amplitudes = states.col(column).data();
    for (uint64_t base = 0; base < (uint64_t{1} << n); ++base) {
      // Only an index with all the gate's bits clear starts a group, so each amplitude is updated
      // exactly once.
      if (base & mask) continue;
      for (uint64_t s = 0; s < sub; ++s) in[s] = amplitudes[base | offsets[s]];
      for (uint64_t r = 0; r < sub; ++r) {
        cd sum = 0;
        for (uint64_t s = 0; s < sub; ++s) sum += local(r, s) * in[s];
        out[r] = sum;
      }
      for (uint64_t s = 0; s < sub; ++s) amplitudes[base | offsets[s]] = out[s];
    }
  }
}

void apply_gates(const std::vector<QGate>& gates, Matrix& states, size_t n) {
  for (const QGate& gate : gates)
    if (gate.gate_type() != BARRIER) apply_gate(gate, states, n);
}

uint64_t permuted_index(uint64_t x, const Layout& layout) {
  uint64_t y = 0;
  for (const auto& [logical, physical] : layout)
    if ((x >> logical) & 1u) y |= uint64_t{1} << physical;
  return y;
}

Matrix permute_rows(const Matrix& states, const Layout& layout) {
  Matrix out = Matrix::Zero(states.rows(), states.cols());
  for (Eigen::Index x = 0; x < states.rows(); ++x) out.row(permuted_index(uint64_t(x), layout)) = states.row(x);
  return out;
}

double phase_free_distance(const Matrix& a, const Matrix& b) {
  const cd overlap = (b.adjoint() * a).trace();
  // Orthogonal matrices have no best phase; 1 is used there to avoid dividing by zero.
  const cd phase = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1);
  return (a - phase * b).norm();
}

std::map<uint64_t, double> outcome_distribution(const std::vector<QGate>& gates, size_t n) {
  struct Branch {
    Matrix state;
    uint64_t bits;
  };
  Matrix start = Matrix::Zero(Eigen::Index(1) << n, 1);
  start(0, 0) = 1;
  std::vector<Branch> branches{{start, 0}};
  for (const QGate& gate : gates) {
    if (gate.gate_type() == BARRIER) continue;
    if (gate.gate_type() != Measure) {
      for (auto& branch : branches) apply_gate(gate, branch.state, n);
      continue;
    }
    const uint64_t q = gate.m_target_qubits[0];
    const uint64_t cbit = static_cast<uint64_t>(gate.m_parameters[0]);
    std::vector<Branch> next;
    for (const auto& branch : branches)
      for (uint64_t outcome : {0u, 1u}) {
        // The old bit is cleared first, so measuring into the same classical bit again overwrites
        // it.
        Branch b{branch.state, (branch.bits & ~(uint64_t{1} << cbit)) | (outcome << cbit)};
        for (Eigen::Index x = 0; x < b.state.rows(); ++x)
          if (((uint64_t(x) >> q) & 1u) != outcome) b.state(x, 0) = 0;
        // Branches are not renormalised: the squared norm is the probability of the whole path,
        // and paths of practically none are dropped.
        if (b.state.squaredNorm() > 1e-14) next.push_back(std::move(b));
      }
    branches = std::move(next);
  }
  std::map<uint64_t, double> distribution;
  for (const auto& branch : branches) distribution[branch.bits] += branch.state.squaredNorm();
  return distribution;
}

}  // namespace transpiler_test
