#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3::rules {

inline constexpr double kPi = 3.141592653589793;

// What a rule reads of a gate and writes for each gate it makes, held by
// value: the rules run once or more for every gate of a long circuit, and a
// QGate costs two heap blocks. Counts are the gate's own; only the first two
// qubits (controls first) and four parameters are kept, which is all any rule
// reads and more than any rule writes.
struct GateSpec {
  GateType kind = GATE_UNDEFINED;
  uint32_t qubit_count = 0;
  uint32_t parameter_count = 0;
  size_t q[2] = {0, 0};
  double p[4] = {0, 0, 0, 0};
};

// The gates one rule makes, in circuit order. The longest rule makes 25.
// Slots past the size stay uninitialised: a rule's list is made for every
// gate it rewrites.
class SpecList {
 public:
  static constexpr size_t kCapacity = 32;
  SpecList() = default;
  SpecList(std::initializer_list<GateSpec> specs) {
    if (specs.size() > kCapacity) throw std::length_error("SpecList: a rule made more gates than it can hold");
    std::memcpy(m_storage, specs.begin(), specs.size() * sizeof(GateSpec));
    m_size = specs.size();
  }
  SpecList(const SpecList& other) : m_size(other.m_size) {
    std::memcpy(m_storage, other.m_storage, m_size * sizeof(GateSpec));
  }
  SpecList& operator=(const SpecList&) = delete;
  void push_back(const GateSpec& spec) {
    if (m_size == kCapacity) throw std::length_error("SpecList: a rule made more gates than it can hold");
    std::memcpy(m_storage + m_size++ * sizeof(GateSpec), &spec, sizeof(GateSpec));
  }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const GateSpec& operator[](size_t k) const { return begin()[k]; }
  const GateSpec* begin() const { return reinterpret_cast<const GateSpec*>(m_storage); }
  const GateSpec* end() const { return begin() + m_size; }

 private:
  static_assert(std::is_trivially_copyable_v<GateSpec> && std::is_trivially_destructible_v<GateSpec>);
  alignas(GateSpec) unsigned char m_storage[kCapacity * sizeof(GateSpec)];
  size_t m_size = 0;
};

// A rule on plain values: the same gates as its QGate form, gate for gate.
using SpecRule = SpecList (*)(const GateSpec&);

// The parameters a rule reads.
struct Angles {
  double v[4] = {0, 0, 0, 0};
  size_t n = 0;
  double operator[](size_t k) const { return v[k]; }
  double at(size_t k) const {
    if (k >= n) throw std::out_of_range("rule: a parameter is missing");
    return v[k];
  }
};

// What a rule reads of its gate, after the checks every rule shares.
struct RuleInput {
  size_t q = 0;  // first qubit (first control for a controlled kind)
  size_t a = 0;
  size_t b = 0;
  Angles p;
  GateType kind = GATE_UNDEFINED;
};

// Raises std::invalid_argument naming the rule when the gate's kind is not one
// of `kinds`, it has not exactly `qubit_count` qubits or fewer than
// `parameter_count` parameters.
RuleInput read_gate(const GateSpec& gate, const char* rule, std::initializer_list<GateType> kinds,
                    size_t qubit_count, size_t parameter_count);

inline GateSpec gate1(GateType kind, size_t qubit, std::initializer_list<double> parameters = {}) {
  GateSpec spec;
  spec.kind = kind;
  spec.qubit_count = 1;
  spec.q[0] = qubit;
  spec.parameter_count = static_cast<uint32_t>(parameters.size());
  std::copy(parameters.begin(), parameters.end(), spec.p);
  return spec;
}
inline GateSpec gate2(GateType kind, size_t first, size_t second, std::initializer_list<double> parameters = {}) {
  GateSpec spec = gate1(kind, first, parameters);
  spec.qubit_count = 2;
  spec.q[1] = second;
  return spec;
}

// The spec of a gate (controls first); its dagger flag and matrix are not kept.
inline GateSpec spec_of(const QGate& gate) {
  GateSpec spec;
  spec.kind = gate.gate_type();
  const size_t controls = gate.m_control_qubits.size();
  spec.qubit_count = static_cast<uint32_t>(gate.qubits_num());
  for (size_t k = 0; k < 2 && k < spec.qubit_count; ++k)
    spec.q[k] = k < controls ? gate.m_control_qubits[k] : gate.m_target_qubits[k - controls];
  spec.parameter_count = static_cast<uint32_t>(gate.m_parameters.size());
  std::copy_n(gate.m_parameters.begin(), std::min<size_t>(4, gate.m_parameters.size()), spec.p);
  return spec;
}

// The gate a rule's spec stands for, as the QGate form of the rule makes it.
inline QGate gate_of(const GateSpec& spec) {
  return QGate(spec.kind, std::vector<size_t>(spec.q, spec.q + spec.qubit_count),
               std::vector<double>(spec.p, spec.p + spec.parameter_count));
}

inline std::vector<QGate> gates_of(const SpecList& specs) {
  std::vector<QGate> gates;
  gates.reserve(specs.size());
  for (const GateSpec& spec : specs) gates.push_back(gate_of(spec));
  return gates;
}

}  // namespace Korvo3::rules
