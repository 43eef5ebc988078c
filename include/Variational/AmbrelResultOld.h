#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Operators/Hamiltonian.h"
#include "Operators/PauliOperator.h"
#include "Variational/NdArrayBase.h"

namespace Korvo3 {

// The concrete circuits of a variational circuit for a grid of parameter
// sets, addressed by row-major multi-indices over the grid, with the
// expectation values of the last whole-set evaluation.
class AmbrelResultOld {
 public:
  AmbrelResultOld() = default;

  void set_data(std::vector<QCircuit>&& circuits, const std::vector<size_t>& dim_size_s);
  void set_dim_info(const std::vector<size_t>& dim_size_s) { m_shape.set_dim_size_s(dim_size_s); }
  const std::vector<QCircuit>& circuits() const { return m_circuits; }
  const std::vector<size_t>& dims() const { return m_shape.m_dim_size_s; }

  // An entry not below its dimension raises IndexOutOfBoundsException; more
  // entries than dimensions, or no circuit or value there, std::out_of_range.
  QCircuit& at(const std::vector<size_t>& idx_s);
  double expval_at(const std::vector<size_t>& idx_s) const;

  // The model is read where it is (never copied) and must not change while
  // a call runs.
  const std::vector<double>& expval_hamiltonian(const Hamiltonian& hamiltonian, size_t shots, const NoiseModel& model,
                                                size_t used_threads, std::string backend);
  const std::vector<double>& expval_pauli_operator(const PauliOperator& op, size_t shots, const NoiseModel& model,
                                                   size_t used_threads, std::string backend);
  double expval_hamiltonian(const Hamiltonian& hamiltonian, const std::vector<size_t>& idx_s, size_t shots,
                            const NoiseModel& model, size_t used_threads, std::string backend);
  double expval_pauli_operator(const PauliOperator& op, const std::vector<size_t>& idx_s, size_t shots,
                               const NoiseModel& model, size_t used_threads, std::string backend);

 private:
  std::vector<QCircuit> m_circuits;
  std::vector<double> m_expectations;
  NdArrayBase m_shape;
};

}  // namespace Korvo3
