#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

// A set of gate kinds that remembers the order its members were added in: the
// search visits produced kinds in that order, so it decides which chain wins.
using GateKindSet = std::vector<GateType>;

// Hashes a kind set independently of member order.
struct Hasher {
  size_t operator()(const GateKindSet& kinds) const;
};

// Two kind sets are equal when they hold the same kinds, in any order.
struct LibraryNodeEqual {
  bool operator()(const GateKindSet& left, const GateKindSet& right) const;
};

using EquivalenceRule = std::function<std::vector<QGate>(const QGate&)>;
using Equivalence = std::pair<GateKindSet, EquivalenceRule>;
using ChainFunction = std::function<std::vector<QGate>(std::vector<QGate>)>;
// Per requested kind that is not basic, the functions to run in order.
using TranslationTable = std::unordered_map<GateType, std::vector<ChainFunction>>;
using EquivalenceTable = std::unordered_map<GateKindSet, std::vector<Equivalence>, Hasher, LibraryNodeEqual>;
// Candidates of one kind, highest score first; ties keep registration order.
using CandidateList = std::multimap<uint64_t, Equivalence, std::greater<uint64_t>>;
using SearchStep = std::pair<GateType, EquivalenceRule>;
using VisitedSets = std::unordered_map<GateKindSet, bool, Hasher, LibraryNodeEqual>;

// One step of a kind's chain: every gate of kind `source` is rewritten by `rule`.
struct ChainStep {
  GateType source = GATE_UNDEFINED;
  EquivalenceRule rule;
};
// Per requested kind that is not basic, the steps to run in order.
using RuleChains = std::unordered_map<GateType, std::vector<ChainStep>>;

// The catalogue of rewriting rules from which the basis search works.
class EquivalenceLibrary {
 public:
  EquivalenceTable m_rules;

  // Appends (produced, rule) to the rules of `source`; repeated kinds in
  // `produced` are kept once, in first-seen order.
  void add_equivalence(GateType source, GateKindSet produced, EquivalenceRule rule);

  // The 60 standard equivalences, in their fixed order (the search's tie-break).
  static EquivalenceLibrary get_std_library();

  // For each kind of `kinds` that is not in `basic`, the chain that rewrites it
  // into basic kinds. Raises std::runtime_error when a kind cannot be expressed.
  TranslationTable basic_search(std::unordered_set<GateType> kinds, std::vector<GateType> basic) const;
  // The same search, each chain as its steps (basic_search wraps each step
  // with make_chain_function).
  RuleChains basic_chains(const std::unordered_set<GateType>& kinds, const std::vector<GateType>& basic) const;
};

bool dfs(const EquivalenceLibrary& library, const GateKindSet& current, const std::unordered_set<GateType>& basis,
         VisitedSets& visited, std::vector<SearchStep>& path);

CandidateList calculate_score(const std::vector<Equivalence>& equivalences, const std::unordered_set<GateType>& basis);

// Rewrites every gate of kind `source` in a list with `rule`; other gates stay.
ChainFunction make_chain_function(GateType source, EquivalenceRule rule);

// True when both rules wrap the same plain function. Rules that are not plain
// functions never count as repeats of each other.
bool same_rule(const EquivalenceRule& left, const EquivalenceRule& right);

// Runs a chain on one gate; a daggered gate with a non-empty chain gets the
// inverse sequence (flags toggled, order reversed).
std::vector<QGate> apply_chain(const TranslationTable& table, QGate gate);

// True for gates whose chain may reach the two-qubit decomposer, which draws
// from the calling thread's random engine: worker threads leave these to the
// calling thread, so a chunked run matches a single-threaded one draw for draw.
bool translated_on_calling_thread(const TranslationTable& table, const QGate& gate);

}  // namespace Korvo3
