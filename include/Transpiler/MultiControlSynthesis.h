#pragma once
// Gates with any number of controls rewritten into gates on one or two
// qubits. Every function returns its gates in circuit order (the first acts
// first) and checks its qubit lists: too few qubits, a count that differs
// from the list, or a qubit named twice raise std::runtime_error.

#include <cstddef>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

// One fixed gate without controls each.
QGate p_gate(size_t q, double angle);
QGate rx_gate(size_t q, double angle);
QGate ry_gate(size_t q, double angle);
QGate rz_gate(size_t q, double angle);
QGate u1_gate(size_t q, double angle);
QGate x_gate(size_t q);
QGate h_gate(size_t q);
QGate t_gate(size_t q);
QGate cnot_gate(size_t control, size_t target);

// X on z controlled by x and y: 15 gates of H, T, T dagger and CNOT.
std::vector<QGate> toffoli_gates(size_t x, size_t y, size_t z);

// X on q[3] controlled by q[0], q[1], q[2]: 31 gates.
QCircuit synth_c3x(const std::vector<size_t>& q);

// X on t controlled by the n qubits of c, borrowing n - 2 qubits of a (in any
// state, restored afterwards) when n >= 4.
QCircuit synth_mcx_n_dirty_i15(int n, const std::vector<size_t>& c, const std::vector<size_t>& a, size_t t);

// The one-qubit operation of g (RX, RY, RZ, or a 2x2 unitary with determinant 1
// and one real diagonal) on t controlled by the n qubits of c; g itself when
// n < 2. g's dagger flag is left to the caller.
std::vector<QGate> mcsu2_real_diagonal(const QGate& g, int n, const std::vector<size_t>& c, size_t t);

// P(t, first parameter of g) controlled by c; a daggered g gives the inverse.
std::vector<QGate> u1_p_syn(const QGate& g, const std::vector<size_t>& c, size_t t);

// g's 2x2 operation on t controlled by c, global phase included.
std::vector<QGate> single_unitary_syn(const QGate& g, const std::vector<size_t>& c, size_t t);

// X on t controlled by c.
std::vector<QGate> x_syn(const QGate& g, const std::vector<size_t>& c, size_t t);

}  // namespace Korvo3
