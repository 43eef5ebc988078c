// A gate's errors: through an index checked once per run, or by walking the
// lists for a look-up of its own. Both read every tuple of a place, in list
// order, the every-qubit (every-pair) ones first.

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>

#include "Core/Noise/NoiseModel.h"
#include "NoisePlaces.h"

namespace Korvo3 {
namespace {

using namespace noise_places;
using ErrorLists = std::vector<const std::vector<RozudavError>*>;

// The places a gate's errors sit at, every-qubit (every-pair) one first; a
// second place only where the gate's qubit (pair) can be one.
struct GatePlaces {
  std::array<Place, 2> places;
  size_t count = 0;
  const Place* begin() const { return places.data(); }
  const Place* end() const { return places.data() + count; }
};

GatePlaces gate_places(GateType type, const std::vector<size_t>& qubits) {
  GatePlaces out{{Place{type, -1, -1}, Place{type, -1, -1}}, 0};
  if (is_single_gate(type)) {
    if (qubits.empty()) throw std::invalid_argument("a one-qubit gate needs a qubit for its noise look-up");
    out.count = 1;
    if (qubits[0] <= static_cast<size_t>(INT_MAX)) out.places[out.count++] = {type, static_cast<int>(qubits[0]), -1};
  } else if (is_double_gate(type)) {
    if (qubits.size() < 2) throw std::invalid_argument("a two-qubit gate needs two qubits for its noise look-up");
    const size_t low = std::min(qubits[0], qubits[1]);
    const size_t high = std::max(qubits[0], qubits[1]);
    out.count = 1;
    if (low != high && high <= static_cast<size_t>(INT_MAX))
      out.places[out.count++] = {type, static_cast<int>(low), static_cast<int>(high)};
  }
  return out;
}

template <typename Tuple>
void walk_lists(const std::vector<Tuple>& tuples, const GatePlaces& places, ErrorLists& lists) {
  for (const Place& place : places)
    for (const Tuple& tuple : tuples)
      if (place_of(tuple) == place) lists.push_back(&errors_of(tuple));
}

// A list of at most this many tuples is walked rather than looked up: for a
// model of a few tuples the hashing costs more instructions per noisy gate
// than the walk, and both give the same lists in the same order.
constexpr size_t kWalkAtMost = 8;

template <typename Tuple>
void indexed_lists(const std::vector<Tuple>& tuples, const NoiseTupleIndex& index, const GatePlaces& places,
                   ErrorLists& lists) {
  if (tuples.size() <= kWalkAtMost) return walk_lists(tuples, places, lists);
  for (const Place& place : places)
    for (size_t at = index.first(place); at != NoiseTupleIndex::kNone; at = index.next(at))
      lists.push_back(&errors_of(tuples[at]));
}

ErrorLists walked_lists(const NoiseModel& model, GateType type, const std::vector<size_t>& qubits) {
  ErrorLists lists;
  const GatePlaces places = gate_places(type, qubits);
  if (is_single_gate(type)) walk_lists(model.m_single_gate_errors, places, lists);
  else walk_lists(model.m_double_gate_errors, places, lists);
  return lists;
}

// The model's own index where it still describes the list, else one built
// into `own`.
template <typename Tuple>
const NoiseTupleIndex* checked_index(const std::vector<Tuple>& tuples, const NoiseTupleIndex& index,
                                     std::optional<NoiseTupleIndex>& own) {
  if (index_covers(index, tuples)) return &index;
  own.emplace(index_of(tuples));
  return &*own;
}

}  // namespace

bool NoiseModel::check(GateType type, std::vector<size_t> qubits) const {
  const ErrorLists lists = walked_lists(*this, type, qubits);
  return std::any_of(lists.begin(), lists.end(), [](const auto* errors) { return !errors->empty(); });
}

std::vector<RozudavError> NoiseModel::get_rozudav_error(GateType type, const std::vector<size_t>& qubits) const {
  std::vector<RozudavError> result;
  for (const auto* errors : walked_lists(*this, type, qubits)) result.insert(result.end(), errors->begin(), errors->end());
  if (result.empty()) throw std::runtime_error("get_rozudav_error");
  return result;
}

NoiseLookup::NoiseLookup(const NoiseModel& model)
    : m_model(model),
      m_single(checked_index(model.m_single_gate_errors, model.m_single_index, m_own_single)),
      m_double(checked_index(model.m_double_gate_errors, model.m_double_index, m_own_double)) {}

void NoiseLookup::error_lists(GateType type, const std::vector<size_t>& qubits, ErrorLists& lists) const {
  lists.clear();
  const GatePlaces places = gate_places(type, qubits);
  if (is_single_gate(type)) indexed_lists(m_model.m_single_gate_errors, *m_single, places, lists);
  else indexed_lists(m_model.m_double_gate_errors, *m_double, places, lists);
}

}  // namespace Korvo3
