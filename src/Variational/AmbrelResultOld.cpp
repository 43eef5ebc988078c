/*
 * Keeps a shaped list of circuits and the expectation values computed from them; an index list is
 * turned into one flat position that addresses both. set_data stores the circuits with their
 * shape. An evaluation without an index list runs every circuit in flat order and stores one value
 * per circuit, which expval_at reads back. An evaluation with an index list runs one circuit and
 * returns its value without storing it. The Hamiltonian forms hand their Pauli operator to the
 * matching Pauli form.
 */
#include "Variational/AmbrelResultOld.h"

#include <optional>

#include "Core/RozudavCircuit/QProg.h"
#include "Operators/ExpectationValue.h"
#include "Operators/internal/ExpectationValue.h"

namespace Korvo3 {

void AmbrelResultOld::set_data(std::vector<QCircuit>&& circuits, const std::vector<size_t>& dim_size_s) {
  m_circuits = std::move(circuits);
  set_dim_info(dim_size_s);
}

QCircuit& AmbrelResultOld::at(const std::vector<size_t>& idx_s) {
  const size_t pos = m_shape.flat_position(idx_s);
  // The position fits the shape, but it must also fit the list, whose length is a separate matter.
  // A shorter index list counts its absent trailing entries as 0.
  if (pos >= m_circuits.size()) throw std::out_of_range(out_of_range_text("circuit", pos, m_circuits.size()));
  return m_circuits[pos];
}

double AmbrelResultOld::expval_at(const std::vector<size_t>& idx_s) const {
  const size_t pos = m_shape.flat_position(idx_s);
  // The bound is the number of stored values, not of circuits.
  if (pos >= m_expectations.size())
    throw std::out_of_range(out_of_range_text("expectation value", pos, m_expectations.size()) +
                            " (values are stored by an evaluation of the whole result)");
  return m_expectations[pos];
}

const std::vector<double>& AmbrelResultOld::expval_hamiltonian(const Hamiltonian& hamiltonian, size_t shots,
                                                               const NoiseModel& model, size_t used_threads,
                                                               std::string backend) {
  return expval_pauli_operator(hamiltonian.paulis(), shots, model, used_threads, std::move(backend));
}

const std::vector<double>& AmbrelResultOld::expval_pauli_operator(const PauliOperator& op, size_t shots,
                                                                  const NoiseModel& model, size_t used_threads,
                                                                  std::string backend) {
  // Filled aside, so a failed or cancelled evaluation keeps the stored values.
  // Noisy circuits all read the model through one lookup, made (and the
  // model checked) once for the call.
  std::vector<double> values(m_circuits.size(), 0.0);
  std::optional<NoiseLookup> noise;
  // With the model off or no circuits the lookup stays empty, and each circuit takes the plain
  // path below.
  if (model.is_enabled() && !m_circuits.empty()) noise.emplace(model);
  for (size_t i = 0; i < m_circuits.size(); ++i) {
    const QProg prog(m_circuits[i]);
    values[i] = noise ? internal::expval_pauli_operator_sampled(prog, op, shots, *noise, backend)
                      : Korvo3::expval_pauli_operator(prog, op, shots, model, used_threads, backend);
  }
  // The returned reference is to the member, so the next whole evaluation changes what the caller
  // sees through it.
  m_expectations = std::move(values);
  return m_expectations;
}

double AmbrelResultOld::expval_hamiltonian(const Hamiltonian& hamiltonian, const std::vector<size_t>& idx_s,
                                           size_t shots, const NoiseModel& model, size_t used_threads,
                                           std::string backend) {
  return expval_pauli_operator(hamiltonian.paulis(), idx_s, shots, model, used_threads, std::move(backend));
}

double AmbrelResultOld::expval_pauli_operator(const PauliOperator& op, const std::vector<size_t>& idx_s, size_t shots,
                                              const NoiseModel& model, size_t used_threads, std::string backend) {
  return Korvo3::expval_pauli_operator(QProg(at(idx_s)), op, shots, model, used_threads, std::move(backend));
}

}  // namespace Korvo3
