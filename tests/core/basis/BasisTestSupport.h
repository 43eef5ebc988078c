#pragma once
// Reference operators for checking translated gate lists, written from the
// kinds' textbook definitions rather than taken from the translation code.

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "reference/DenseReference.h"

namespace basis_test {

using reference::cd;
using reference::Matrix;
constexpr double kPi = 3.141592653589793;

Matrix m2(cd a, cd b, cd c, cd d);
Matrix rz(double t);
Matrix ry(double t);
Matrix rx(double t);
Matrix u3(double t, double f, double l);
Matrix phase(double l);

// The matrix of a one-qubit kind, or of the target part of a controlled kind.
Matrix kind_matrix(Korvo3::GateType kind, const std::vector<double>& p);

// One output gate as (small matrix, targets, controls), bit k on targets[k].
struct GateAction {
  Matrix matrix;
  std::vector<size_t> targets;
  std::vector<size_t> controls;
};

GateAction gate_action(const Korvo3::QGate& gate);

Matrix gate_operator(const Korvo3::QGate& gate, size_t n);

Matrix product(const std::vector<Korvo3::QGate>& gates, size_t n);

// min over phi of ||a - e^{i phi} b||_F.
double phase_distance(const Matrix& a, const Matrix& b);

// The circuit model's full operator of an input gate on n qubits (its
// expanded matrix puts bit 0 on the lowest of its qubits).
Matrix input_operator(const Korvo3::QGate& gate, size_t n);

}  // namespace basis_test
