// The JSON instruction list of a chip-level program: gates are placed in time
// layers, every layer starting when the previous one ends.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Core/RozudavCircuit/ChipBackend.h"
#include "Core/RozudavCircuit/QProg.h"

namespace Korvo3 {
namespace {

// Sums are held in 64 bits and compared with these two limits before they are narrowed for the
// JSON writer, whose integers are 32-bit.
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();

const char* const kOtherGate = "to_instruction: The prog contains QGate other than RPHI and CZ";
const char* const kOtherNode = "prog_to_instruction: The input prog contains operations other than QGate and QMeasure";

// Gates that start together. A layer is keyed by its place in the order, not by a time; its start
// time is known only when the list is written.
struct Layer {
  GateType type;
  // Borrowed pointers to the gates handed to place(); the list that owns them must stay alive and
  // unmoved while the layers are read.
  std::vector<const QGate*> gates;
  // The m_cz_map value shared by the mapped CZ gates here. At -1 none has joined yet, so a CZ
  // mapped to 3 also stays out of a CZ layer holding only unmapped pairs.
  int cz_value = -1;
  int64_t duration = 0;
};

// Degrees in [0, 360), as the chip reads its angles.
double degrees(double radians) {
  // fmod keeps the sign of its first argument, hence the shift below: -pi/2 gives -90 and then
  // 270, while 5*pi/2 gives 450 and then 90.
  double value = std::fmod(radians * 180.0 / 3.141592653589793, 360.0);
  if (value < 0.0) value += 360.0;
  // A tiny negative angle rounds up to 360 after the shift; -0 would be written "-0.0".
  if (value >= 360.0 || value == 0.0) value = 0.0;
  return value;
}

int32_t written_qubit(size_t qubit, int32_t offset) {
  const int64_t value = static_cast<int64_t>(qubit) + offset;
  // The index is tested apart from the sum because the cast can wrap: with a 64-bit size_t, 2^64 -
  // 1 becomes -1, and an offset of 5 would turn it into a plausible 4.
  if (qubit > static_cast<size_t>(kIntMax) || value > kIntMax || value < kIntMin)
    throw std::out_of_range(fmt::format("to_instruction: qubit {} with offset {} does not fit a 32-bit integer",
                                        qubit, offset));
  return static_cast<int32_t>(value);
}

// The few shapes a chip instruction can take; anything else would be written
// wrongly, so it is refused before any layer is touched.
void check_chip_gate(const QGate& gate) {
  const GateType type = gate.gate_type();
  // A barrier only lines up clocks and is never written, so it may name any number of qubits.
  if (type == BARRIER) return;
  const std::string& name = gate_type_name(type);
  if (!gate.control_qubits().empty())
    throw std::invalid_argument(fmt::format("to_instruction: a controlled {} gate is not a chip instruction", name));
  const size_t needed_targets = type == CZ ? 2 : 1;
  if (gate.target_qubits().size() != needed_targets)
    throw std::invalid_argument(fmt::format("to_instruction: {} needs {} target qubit(s), got {}", name,
                                            needed_targets, gate.target_qubits().size()));
  if (type == CZ && gate.target_qubits()[0] == gate.target_qubits()[1])
    throw std::invalid_argument("to_instruction: CZ on one qubit twice");
  // Surplus parameters are tolerated and ignored, unlike surplus targets; only those counted here
  // are read later and need to be finite.
  const size_t needed_parameters = type == RPHI ? 2 : type == IDLE ? 1 : 0;
  if (gate.m_parameters.size() < needed_parameters)
    throw std::invalid_argument(fmt::format("to_instruction: {} needs {} parameter(s), got {}", name,
                                            needed_parameters, gate.m_parameters.size()));
  for (size_t i = 0; i < needed_parameters; ++i)
    if (!std::isfinite(gate.m_parameters[i]))
      throw std::invalid_argument(fmt::format("to_instruction: {} parameter {} is not finite", name, i));
}

int64_t idle_duration(const QGate& gate) {
  // Fractions are dropped towards zero, so 7.9 lasts 7 and -0.5 counts as 0. The range test has to
  // come before the cast, since converting an out-of-range double to an integer is undefined.
  const double length = std::trunc(gate.m_parameters[0]);
  if (length < 0.0 || length > static_cast<double>(kIntMax))
    throw std::out_of_range(
        fmt::format("to_instruction: IDLE length {} is not a 32-bit duration", gate.m_parameters[0]));
  return static_cast<int64_t>(length);
}

// Puts each gate, in program order, into the earliest layer its qubits and the grouping rules
// allow. A qubit's clock is the index of the first layer it is still free in, so gates sharing a
// qubit never share a layer or change order.
class Scheduler {
 public:
  Scheduler(const ChipBackend& backend, bool grouped) : m_backend(backend), m_grouped(grouped) {}

  // Expects a gate that passed check_chip_gate: without controls, qubits() holds just the targets,
  // and the indexing of qubits and parameters below is within bounds.
  void place(const QGate& gate) {
    const GateType type = gate.gate_type();
    const std::vector<size_t> qubits = gate.qubits();
    switch (type) {
      // Clocks of 3 and 1 both become 3, so later gates on these qubits start no earlier than the
      // latest of them. No layer is created.
      case BARRIER: {
        uint64_t t = 0;
        for (size_t q : qubits) t = std::max(t, clock(q));
        for (size_t q : qubits) set_clock(q, t);
        return;
      }
      case ECHO: return place_single(gate, qubits[0], ECHO, m_backend.m_echo_duration, false);
      case IDLE: return place_single(gate, qubits[0], IDLE, idle_duration(gate), false);
      case RPHI: return place_single(gate, qubits[0], RPHI, m_backend.m_single_gate_duration, m_grouped);
      case CZ: return m_grouped ? place_cz_grouped(gate, qubits) : place_cz(gate, qubits);
      default: throw std::runtime_error(kOtherGate);
    }
  }

  const std::map<uint64_t, Layer>& layers() const { return m_layers; }

 private:
  // Read and written by value: a reference into the list would dangle when
  // reading another qubit's clock grows it.
  uint64_t clock(size_t q) const { return q < m_clock.size() ? m_clock[q] : 0; }
  // Qubits not seen before read as clock 0, so the gap filled by growing the list changes nothing
  // for them.
  void set_clock(size_t q, uint64_t t) {
    if (q >= m_clock.size()) m_clock.resize(q + 1, 0);
    m_clock[q] = t;
  }

  Layer& claim(uint64_t t, GateType type, const QGate& gate, int64_t duration) {
    // An existing layer is kept as it is, so the type passed in counts only for the first gate.
    // Callers that need to change the type do so on the returned reference.
    Layer& layer = m_layers.try_emplace(t, Layer{type, {}, -1, 0}).first->second;
    layer.gates.push_back(&gate);
    // The slowest gate sets the length: durations of 30 and 40 in one layer make the next one
    // start 40 later.
    layer.duration = std::max(layer.duration, duration);
    return layer;
  }

  Layer* find(uint64_t t) {
    auto found = m_layers.find(t);
    return found == m_layers.end() ? nullptr : &found->second;
  }

  // Grouped RPHI gates keep out of CZ layers and take over the layer they land in.
  void place_single(const QGate& gate, size_t q, GateType type, int64_t duration, bool avoid_cz) {
    uint64_t t = clock(q);
    if (avoid_cz) {
      // With CZ layers at 2 and 3 and the clock at 2, the gate lands in layer 4. The walk ends at
      // the first index that has no layer or one of another type.
      for (Layer* layer = find(t); layer && layer->type == CZ; layer = find(t)) set_clock(q, ++t);
    }
    Layer& layer = claim(t, type, gate, duration);
    // A layer opened by ECHO or IDLE becomes an RPHI layer here, which makes later grouped CZ
    // gates pass it by.
    if (avoid_cz) layer.type = type;
    set_clock(q, t + 1);
  }

  void place_cz(const QGate& gate, const std::vector<size_t>& qubits) {
    // Both qubits must be free: clocks of 2 and 5 give layer 5, and both clocks then read 6.
    const uint64_t t = std::max(clock(qubits[0]), clock(qubits[1]));
    claim(t, CZ, gate, m_backend.m_cz_duration);
    set_clock(qubits[0], t + 1);
    set_clock(qubits[1], t + 1);
  }

  void place_cz_grouped(const QGate& gate, const std::vector<size_t>& qubits) {
    const size_t a = std::min(qubits[0], qubits[1]);
    const size_t b = std::max(qubits[0], qubits[1]);
    // The map is searched with the smaller qubit first, so CZ on (4, 1) and on (1, 4) find the
    // same entry.
    auto entry = m_backend.m_cz_map.find({a, b});
    const bool mapped = entry != m_backend.m_cz_map.end();
    uint64_t t = std::max(clock(a), clock(b));
    for (Layer* layer = find(t); layer; layer = find(t)) {
      // An unmapped pair may join any CZ layer, a mapped one only a layer of its own value. With
      // RPHI in layer 1, a CZ layer of value 3 at 2 and ECHO in layer 3, a pair mapped to 5
      // starting at 1 ends in layer 3.
      const bool blocked = layer->type == RPHI || (layer->type == CZ && mapped && entry->second != layer->cz_value);
      if (!blocked) break;
      ++t;
      set_clock(a, t);
      set_clock(b, t);
    }
    Layer& layer = claim(t, CZ, gate, m_backend.m_cz_duration);
    if (mapped) layer.cz_value = entry->second;
    layer.type = CZ;
    set_clock(a, t + 1);
    set_clock(b, t + 1);
  }

  const ChipBackend& m_backend;
  const bool m_grouped;
  std::vector<uint64_t> m_clock;
  std::map<uint64_t, Layer> m_layers;
};

// Writes one object with a single key, whose array ends with the start time, such as
// {"CZ":[0,1,30]}.
void write_gate(rapidjson::Writer<rapidjson::StringBuffer>& writer, const QGate& gate, int32_t offset, int32_t time) {
  const std::vector<size_t> qubits = gate.qubits();
  writer.StartObject();
  switch (gate.gate_type()) {
    case RPHI: {
      // The adjoint of a rotation about an axis is the opposite rotation about it.
      const double angle = gate.is_dagger() ? -gate.m_parameters[0] : gate.m_parameters[0];
      // The second parameter is written before the first, both in degrees. A first parameter of
      // pi/2 under a dagger is written as 270.
      writer.Key("RPhi");
      writer.StartArray();
      writer.Int(written_qubit(qubits[0], offset));
      writer.Double(degrees(gate.m_parameters[1]));
      writer.Double(degrees(angle));
      break;
    }
    // CZ is its own adjoint, so the dagger flag needs no handling.
    case CZ:
      writer.Key("CZ");
      writer.StartArray();
      writer.Int(written_qubit(qubits[0], offset));
      writer.Int(written_qubit(qubits[1], offset));
      break;
    // An IDLE's length is not written; it shows only in the start times of the layers after it.
    default:
      writer.Key(gate.gate_type() == ECHO ? "ECHO" : "IDLE");
      writer.StartArray();
      writer.Int(written_qubit(qubits[0], offset));
      break;
  }
  writer.Int(time);
  writer.EndArray();
  writer.EndObject();
}

}  // namespace

std::string QProg::to_instruction(const ChipBackend& backend, int32_t qubit_offset, bool grouped) {
  // A dynamic program's condition cannot be written; its body must not pass as unconditional.
  if (m_is_dynamic) throw std::runtime_error(kOtherNode);
  // A negative offset writes negative qubits; a negative duration lets the
  // next layer start before this one ends.
  if (qubit_offset < 0)
    throw std::invalid_argument(fmt::format("to_instruction: the qubit offset {} is negative", qubit_offset));
  const std::pair<const char*, int32_t> durations[] = {{"echo", backend.m_echo_duration},
                                                       {"single gate", backend.m_single_gate_duration},
                                                       {"CZ", backend.m_cz_duration}};
  for (const auto& [label, duration] : durations)
    if (duration < 0)
      throw std::invalid_argument(fmt::format("to_instruction: the {} duration {} is negative", label, duration));
  // This list must outlive the scheduler, whose layers point at the gates inside it.
  const std::vector<QProgNode> operations = this->operations();

  Scheduler scheduler(backend, grouped);
  // Measurements take no layer. Wherever they stand in the program, they are gathered into one
  // entry at the very end.
  std::vector<std::pair<size_t, uint64_t>> measurements;  // (qubit, classical bit)
  for (const QProgNode& node : operations) {
    if (const auto* measure = std::get_if<QMeasure>(&node)) {
      measurements.emplace_back(measure->get_qubit(), measure->get_cbit().m_index);
    } else if (const auto* gate = std::get_if<QGate>(&node)) {
      const GateType type = gate->gate_type();
      if (type != RPHI && type != CZ && type != BARRIER && type != ECHO && type != IDLE)
        throw std::runtime_error(kOtherGate);
      check_chip_gate(*gate);
      scheduler.place(*gate);
    } else {
      throw std::runtime_error(kOtherNode);
    }
  }

  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  int64_t time = 0;
  for (const auto& [index, layer] : scheduler.layers()) {
    for (const QGate* gate : layer.gates) write_gate(writer, *gate, qubit_offset, static_cast<int32_t>(time));
    time += layer.duration;
    // Checked after each layer, so the narrowing cast for the next layer and for the final entry
    // cannot lose digits. Layers of 30 and 40 start at 0 and 30, and the measurement at 70.
    if (time > kIntMax || time < kIntMin)
      throw std::out_of_range("to_instruction: the total time does not fit a 32-bit integer");
  }
  // The highest classical bit comes first, and equal bits keep program order: qubit 0 into bit 0
  // and qubit 1 into bit 1 are written as [1,0].
  std::stable_sort(measurements.begin(), measurements.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  writer.StartObject();
  writer.Key("Measure");
  writer.StartArray();
  writer.StartArray();
  for (const auto& measurement : measurements) writer.Int(written_qubit(measurement.first, qubit_offset));
  writer.EndArray();
  writer.Int(static_cast<int32_t>(time));
  writer.EndArray();
  writer.EndObject();
  writer.EndArray();

  // Set last, so a call that throws leaves the previous schedule time in place.
  m_schedule_time = time;
  return buffer.GetString();
}

}  // namespace Korvo3
