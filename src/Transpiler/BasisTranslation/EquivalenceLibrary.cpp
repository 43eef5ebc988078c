/*
 * Finds, for each gate kind asked for, a series of replacement rules that ends in a given set of
 * basic kinds, and applies such a series to a gate. The rules form a graph whose nodes are sets of
 * kinds: dfs walks it depth first, trying the candidates calculate_score ranks, and basic_chains
 * trims the path found into an ordered chain. basic_search wraps each step as a function over a
 * gate list. apply_chain runs those functions one after another and inverts the outcome for a
 * daggered gate.
 */
#include "Transpiler/BasisTranslation/EquivalenceLibrary.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"
#include "SpecRules.h"
#include "Transpiler/BasisTranslation/EquivalenceRules.h"

namespace Korvo3 {

// XOR gives the same value in any order, so {RZ, X1} and {X1, RZ} hash alike, as they must because
// LibraryNodeEqual calls them equal.
size_t Hasher::operator()(const GateKindSet& kinds) const {
  uint64_t hash = 0;
  for (GateType kind : kinds) hash ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(kind)));
  return static_cast<size_t>(hash);
}

// Order is ignored. Kinds are looked up only from left to right, so equal sizes prove equal sets
// only while neither side repeats a kind; add_equivalence drops repeats from the produced sets for
// that reason to hold.
bool LibraryNodeEqual::operator()(const GateKindSet& left, const GateKindSet& right) const {
  if (left.size() != right.size()) return false;
  return std::all_of(left.begin(), left.end(),
                     [&](GateType kind) { return std::find(right.begin(), right.end(), kind) != right.end(); });
}

// The source is stored as a set of one kind, the same key dfs builds to find it. Further rules for
// a source are added behind the earlier ones and replace nothing.
void EquivalenceLibrary::add_equivalence(GateType source, GateKindSet produced, EquivalenceRule rule) {
  GateKindSet unique;
  for (GateType kind : produced)
    if (std::find(unique.begin(), unique.end(), kind) == unique.end()) unique.push_back(kind);
  m_rules[GateKindSet{source}].emplace_back(std::move(unique), std::move(rule));
}

namespace {

struct Row {
  GateType source;
  GateKindSet produced;
  RuleFunction rule;
  rules::SpecRule spec;  // the rule on plain values; none for rules that read or make matrices
};

// Never destroyed: a thread of the program may still transpile while the
// process exits.
const std::vector<Row>& standard_rows() {
  // Row order matters: it is the order of registration, which settles ties in calculate_score.
  // With RZ as the only basic kind, U3's {RX, RZ} and {RZ, RPHI} both score 1, and the RX row
  // comes first. The rows also form loops, such as U3 to U4 and U4 to U3, which dfs has to cut.
  static const auto* const rows = new std::vector<Row>{
      {U3, {RX, RZ}, translate_u3_to_rx_rz, rules::translate_u3_to_rx_rz},
      {U3, {U4}, translate_u3_to_u4, rules::translate_u3_to_u4},
      {H, {X1, RZ}, translate_h_to_RZ_X1, rules::translate_h_to_RZ_X1},
      {S, {RZ}, translate_s_to_RZ, rules::translate_s_to_RZ},
      {T, {RZ}, translate_t_to_RZ, rules::translate_t_to_RZ},
      {P, {RZ}, translate_p_to_RZ, rules::translate_p_to_RZ},
      {X, {X1}, translate_x_to_x1, rules::translate_x_to_x1},
      {Y, {X1, RZ}, translate_y_to_x1_rz, rules::translate_y_to_x1_rz},
      {Z, {RZ}, translate_z_to_rz, rules::translate_z_to_rz},
      {I, {U1}, translate_i_to_u1, rules::translate_i_to_u1},
      {U3, {RZ, RPHI}, translate_u3_to_rphi_rz, rules::translate_u3_to_rphi_rz},
      {Y1, {X1, RZ}, translate_y1_to_rz_x1, rules::translate_y1_to_rz_x1},
      {Z1, {RZ}, translate_z1_to_rz, rules::translate_z1_to_rz},
      {RX, {X1, RZ}, translate_rx_to_rz_x1, rules::translate_rx_to_rz_x1},
      {RY, {X1, RZ}, translate_ry_to_rz_x1, rules::translate_ry_to_rz_x1},
      {RPHI, {U3}, translate_rphi_to_u3, nullptr},
      {RZ, {U1}, translate_rz_to_u1, rules::translate_rz_to_u1},
      {Z, {U1}, translate_z_to_u1, rules::translate_z_to_u1},
      {T, {U1}, translate_t_to_u1, rules::translate_t_to_u1},
      {P, {U1}, translate_p_to_u1, rules::translate_p_to_u1},
      {S, {U1}, translate_s_to_u1, rules::translate_s_to_u1},
      {U1, {U3}, translate_u1_to_u3, rules::translate_u1_to_u3},
      {U2, {U3}, translate_u2_to_u3, rules::translate_u2_to_u3},
      {U4, {U3}, translate_u4_to_u3, rules::translate_u4_to_u3},
      {Y, {U3}, translate_y_to_u3, rules::translate_y_to_u3},
      {RY, {U3}, translate_ry_to_u3, rules::translate_ry_to_u3},
      {X, {U3}, translate_x_to_u3, rules::translate_x_to_u3},
      {RX, {U3}, translate_rx_to_u3, rules::translate_rx_to_u3},
      {H, {U2}, translate_h_to_u2, rules::translate_h_to_u2},
      {X, {RX}, translate_x_to_rx, rules::translate_x_to_rx},
      {X1, {RX}, translate_x1_to_rx, rules::translate_x1_to_rx},
      {Y, {RY}, translate_y_to_ry, rules::translate_y_to_ry},
      {H, {RY, RX}, translate_h_to_rx_ry, rules::translate_h_to_rx_ry},
      {CH, {P, H, CNOT}, translate_ch_to_cx_h_p, rules::translate_ch_to_cx_h_p},
      {CU1, {U1, CNOT}, translate_cu1_to_cx_u1, rules::translate_cu1_to_cx_u1},
      {CU2, {U3, U1, CNOT}, translate_cu2_to_cx_u1_u3, rules::translate_cu2_to_cx_u1_u3},
      {CU3, {U3, U1, CNOT}, translate_cu3_to_cx_u1_u3, rules::translate_cu3_to_cx_u1_u3},
      {CU, {U3, P, CNOT}, translate_cu4_to_cx_p_u3, rules::translate_cu4_to_cx_p_u3},
      {CP, {P, CNOT}, translate_cp_to_cx_p, rules::translate_cp_to_cx_p},
      {CT, {P, CNOT}, translate_cp_to_cx_p, rules::translate_cp_to_cx_p},
      {CS, {P, CNOT}, translate_cp_to_cx_p, rules::translate_cp_to_cx_p},
      {CY, {P, CNOT}, translate_cy_to_cx_p, rules::translate_cy_to_cx_p},
      {CZ, {H, CNOT}, translate_cz_to_cx_h, rules::translate_cz_to_cx_h},
      {CRX, {U3, U1, CNOT}, translate_crx_to_cx_u1_u3, rules::translate_crx_to_cx_u1_u3},
      {CX1, {U3, U1, CNOT}, translate_crx_to_cx_u1_u3, rules::translate_crx_to_cx_u1_u3},
      {CRY, {RY, CNOT}, translate_cry_to_cx_ry, rules::translate_cry_to_cx_ry},
      {CY1, {RY, CNOT}, translate_cry_to_cx_ry, rules::translate_cry_to_cx_ry},
      {CRZ, {RZ, CNOT}, translate_crz_to_cx_rz, rules::translate_crz_to_cx_rz},
      {CZ1, {RZ, CNOT}, translate_crz_to_cx_rz, rules::translate_crz_to_cx_rz},
      {CRPHI, {ORACLE}, translate_crphi_to_oracle, nullptr},
      {RXX, {RZ, H, CNOT}, translate_rxx_to_cx_rz_h, rules::translate_rxx_to_cx_rz_h},
      {RYY, {RZ, RX, CNOT}, translate_ryy_to_cx_rx_rz, rules::translate_ryy_to_cx_rx_rz},
      {RZX, {RZ, H, CNOT}, translate_rzx_to_cx_rz_h, rules::translate_rzx_to_cx_rz_h},
      {RZZ, {RZ, CNOT}, translate_rzz_to_cx_rz, rules::translate_rzz_to_cx_rz},
      {ISWAP, {S, H, CNOT}, translate_iswap_to_cx_s_h, rules::translate_iswap_to_cx_s_h},
      {SQISWAP, {X1, RZ, CZ}, translate_sqiswap_to_cz_rz_x1, rules::translate_sqiswap_to_cz_rz_x1},
      {SWAP, {CNOT}, translate_swap_to_cx, rules::translate_swap_to_cx},
      {CNOT, {X1, RZ, CZ}, translate_cx_to_cz_rz_x1, rules::translate_cx_to_cz_rz_x1},
      {CNOT, {U3, CP}, translate_cx_to_cp_u3, rules::translate_cx_to_cp_u3},
      {ORACLE, {U4, CZ}, translate_oracle_to_cz_u4, nullptr},
  };
  return *rows;
}

}  // namespace

EquivalenceLibrary EquivalenceLibrary::get_std_library() {
  EquivalenceLibrary library;
  for (const Row& row : standard_rows()) library.add_equivalence(row.source, row.produced, row.rule);
  return library;
}

rules::SpecRule rules::spec_rule_of(const EquivalenceRule& rule) {
  // Built on the first call and, like the rows, never destroyed. A function that serves several
  // rows, such as translate_cp_to_cx_p for CP, CT and CS, is entered once; emplace ignores the
  // later rows, so they must all name the same spec.
  static const auto* const by_rule = [] {
    auto* table = new std::unordered_map<RuleFunction, SpecRule>;
    for (const Row& row : standard_rows())
      if (row.spec != nullptr) table->emplace(row.rule, row.spec);
    return table;
  }();
  // target yields null unless the rule holds a plain function pointer of this type, so a rule made
  // from a lambda has no spec. Rows listed with nullptr end in the same result through the failed
  // lookup.
  const RuleFunction* plain = rule.target<RuleFunction>();
  if (plain == nullptr) return nullptr;
  auto found = by_rule->find(*plain);
  return found == by_rule->end() ? nullptr : found->second;
}

// A rule that holds anything but a plain function pointer equals nothing, not even itself, so
// basic_chains keeps each step that uses one.
bool same_rule(const EquivalenceRule& left, const EquivalenceRule& right) {
  const RuleFunction* l = left.target<RuleFunction>();
  const RuleFunction* r = right.target<RuleFunction>();
  return l != nullptr && r != nullptr && *l == *r;
}

// Kinds outside the basis add nothing to the score. With the basis {X1, RZ, CZ}, the CNOT rule
// giving {X1, RZ, CZ} scores 1 + 1 + 100 = 102, while the one giving {U3, CP} scores 0.
CandidateList calculate_score(const std::vector<Equivalence>& equivalences, const std::unordered_set<GateType>& basis) {
  CandidateList candidates;
  for (const Equivalence& equivalence : equivalences) {
    uint64_t score = 0;
    for (GateType kind : equivalence.first) {
      if (!basis.count(kind)) continue;
      score += (kind == CNOT || kind == CP || kind == CZ) ? 100 : 1;
    }
    // A multimap inserts after the keys equal to the new one.
    candidates.emplace(score, equivalence);
  }
  return candidates;
}

// Appends to path the steps that bring the kinds of current into the basis. A kind's own step goes
// in before the steps for what it produces, so the path can be run front to back. The result is
// false when some kind has rules but none works out; a kind with no rule at all throws instead.
bool dfs(const EquivalenceLibrary& library, const GateKindSet& current, const std::unordered_set<GateType>& basis,
         VisitedSets& visited, std::vector<SearchStep>& path) {
  // Marks the sets on the present line of recursion only. Both returns clear the mark, so another
  // branch may use the set again, while going from {U3} to {U4} and back to {U3} is cut.
  visited[current] = true;
  const bool all_basic = std::all_of(current.begin(), current.end(), [&](GateType kind) { return basis.count(kind); });
  if (all_basic) {
    visited[current] = false;
    return true;
  }
  bool result = true;
  for (GateType kind : current) {
    if (basis.count(kind)) continue;
    auto rules = library.m_rules.find(GateKindSet{kind});
    if (rules == library.m_rules.end())
      throw std::runtime_error("gate type" + gate_type_name(kind) + " cannot convert to the current basic gates");
    const CandidateList candidates = calculate_score(rules->second, basis);
    const size_t length = path.size();
    bool found = false;
    for (const auto& [score, equivalence] : candidates) {
      (void)score;
      if (visited[equivalence.first]) continue;
      path.emplace_back(kind, equivalence.second);
      if (dfs(library, equivalence.first, basis, visited, path)) {
        found = true;
        break;
      }
      // A failed attempt can leave steps for those kinds that did work out, so the path is cut
      // back to its length before this candidate.
      path.resize(length);
    }
    if (!found) result = false;
  }
  visited[current] = false;
  return result;
}

// Each gate of the source kind is replaced where it stands and the others move through unchanged,
// so the circuit order holds. Gates the rule makes are not looked at again in this step, even if
// they are of the source kind.
ChainFunction make_chain_function(GateType source, EquivalenceRule rule) {
  return [source, rule = std::move(rule)](std::vector<QGate> gates) {
    std::vector<QGate> output;
    output.reserve(gates.size());
    for (QGate& gate : gates) {
      if (gate.gate_type() != source) {
        output.push_back(std::move(gate));
        continue;
      }
      std::vector<QGate> replaced = rule(gate);
      output.insert(output.end(), std::make_move_iterator(replaced.begin()), std::make_move_iterator(replaced.end()));
    }
    return output;
  };
}

RuleChains EquivalenceLibrary::basic_chains(const std::unordered_set<GateType>& kinds,
                                            const std::vector<GateType>& basic) const {
  const std::unordered_set<GateType> basis(basic.begin(), basic.end());
  RuleChains chains;
  for (GateType kind : kinds) {
    VisitedSets visited;
    std::vector<SearchStep> path;
    if (!dfs(*this, GateKindSet{kind}, basis, visited, path))
      throw std::runtime_error("Cannot convert to the current basic gates");
    // Of repeated steps only the last stays: its gates may come from any earlier step.
    std::vector<bool> repeated(path.size(), false);
    // Going from the back meets the last of equal steps first, which then marks the earlier ones:
    // the path A, B, C, B marks index 1 and leaves A, C, B.
    for (size_t i = path.size(); i-- > 1;) {
      if (repeated[i]) continue;
      for (size_t j = i; j-- > 0;)
        if (path[j].first == path[i].first && same_rule(path[j].second, path[i].second)) repeated[j] = true;
    }
    // Rules are moved out only now, after the last comparison that needs them. A kind already in
    // the basis has an empty path and so gets no entry in chains.
    for (size_t i = 0; i < path.size(); ++i)
      if (!repeated[i]) chains[kind].push_back({path[i].first, std::move(path[i].second)});
  }
  return chains;
}

TranslationTable EquivalenceLibrary::basic_search(std::unordered_set<GateType> kinds, std::vector<GateType> basic) const {
  TranslationTable table;
  for (auto& [kind, steps] : basic_chains(kinds, basic))
    for (ChainStep& step : steps) table[kind].push_back(make_chain_function(step.source, std::move(step.rule)));
  return table;
}

// A kind without steps returns before the dagger handling, so the gate keeps its own flag.
// Otherwise the inverse of the whole sequence is made at the end: gates A, B, C become C, B, A,
// each with its dagger toggled. Kind and flag are read first because the gate is then moved away.
std::vector<QGate> apply_chain(const TranslationTable& table, QGate gate) {
  const GateType kind = gate.gate_type();
  const bool dagger = gate.is_dagger();
  std::vector<QGate> gates;
  gates.push_back(std::move(gate));
  auto entry = table.find(kind);
  if (entry == table.end() || entry->second.empty()) return gates;
  for (const ChainFunction& step : entry->second) gates = step(std::move(gates));
  if (dagger) {
    for (QGate& produced : gates) produced.dagger_in_place();
    std::reverse(gates.begin(), gates.end());
  }
  return gates;
}

// An ORACLE or CRPHI counts only if the table holds steps for it; one that is already basic has no
// entry and gives false.
bool translated_on_calling_thread(const TranslationTable& table, const QGate& gate) {
  const GateType kind = gate.gate_type();
  if (kind != ORACLE && kind != CRPHI) return false;
  auto entry = table.find(kind);
  return entry != table.end() && !entry->second.empty();
}

}  // namespace Korvo3
