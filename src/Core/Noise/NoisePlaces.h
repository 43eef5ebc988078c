/*
 * Reduces one-qubit and two-qubit error tuples to one common key, so that the same templates can
 * index and update either list. The index built here holds positions only; the errors stay in the
 * tuples.
 */
#pragma once
// The places of a noise model's error tuples, shared by its updates and its
// look-ups.

#include <tuple>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/NoiseTupleIndex.h"

namespace Korvo3::noise_places {

using Place = NoiseTupleIndex::Place;

// Both tests are ranges over the order of GateType's enumerators, so a kind inserted or moved
// there can change its class here.
inline bool is_single_gate(GateType type) { return (type >= I && type <= S) || (type >= P && type <= U4); }
inline bool is_double_gate(GateType type) { return type >= CNOT && type <= SWAP; }

inline Place place_of(const SingleGateErrorTuple& tuple) { return {std::get<0>(tuple), std::get<1>(tuple), -1}; }
inline Place place_of(const DoubleGateErrorTuple& tuple) {
  return {std::get<0>(tuple), std::get<1>(tuple), std::get<2>(tuple)};
}

// The error list is the tuple's last element: index 2 of three, or 3 of four.
template <typename Tuple>
auto& errors_of(Tuple& tuple) {
  return std::get<std::tuple_size_v<std::remove_const_t<Tuple>> - 1>(tuple);
}

template <typename Tuple>
bool index_covers(const NoiseTupleIndex& index, const std::vector<Tuple>& tuples) {
  return index.covers(tuples, [](const Tuple& tuple) { return place_of(tuple); });
}

template <typename Tuple>
NoiseTupleIndex index_of(const std::vector<Tuple>& tuples) {
  NoiseTupleIndex index;
  for (const Tuple& tuple : tuples) index.append(place_of(tuple));
  return index;
}

}  // namespace Korvo3::noise_places
