// A run's scoring: the extended set a choice looks ahead to, the cost of
// each SWAP beside the waiting gates, and the pick among the cheapest. The
// sums are made in the same order and arithmetic on every platform, so the
// same input always chooses the same SWAPs.
#include "Transpiler/internal/Routing/SabreRun.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Korvo3 {

namespace {

constexpr double kScoreTolerance = 1e-15;
// What a SWAP that joins the run of gates on its own pair is worth, in the
// units of the decay cost (mean front distance): 0.3 of a step of one waiting
// gate. Resynthesis makes a SWAP beside a gate on its pair in three CNOTs
// with the gate, where the two apart take five. Spread over the front like
// the distances, it weighs less than bringing one waiting gate a step
// closer, so it decides between SWAPs of about equal cost (0.2 to 0.5
// measured alike on QFT, random layered and ring circuits).
constexpr double kRunBonus = 0.3;

}  // namespace

// The lists get_extended_set fills, kept by logical qubit: the walk along
// the queues depends on the front alone, so it is made once a front, and the
// list of physical qubit x is that of the logical qubit on x, placed through
// the mapping. The sums are of integers, in any order the same.
std::pair<int, int> SabreRun::extended_set_now(const SabreState& state) {
  const auto& table = state.table;
  if (extended_stale_) {
    extended_stale_ = false;
    // The front's qubits in ascending order, each from its queue's head.
    active_.clear();
    for (const FrontEntry& entry : state.front)
      for (int q : {entry.a, entry.b})
        if (state.heads[q] < queues_[q].size()) active_.push_back(static_cast<size_t>(q));
    std::sort(active_.begin(), active_.end());
    cursor_.resize(active_.size());
    for (size_t k = 0; k < active_.size(); ++k) cursor_[k] = state.heads[active_[k]];
    extended_pairs_.clear();
    for (;;) {
      bool added = false;
      for (size_t k = 0; k < active_.size(); ++k) {
        const auto& queue = queues_[active_[k]];
        if (cursor_[k] >= queue.size()) continue;
        extended_pairs_.emplace_back(static_cast<int>(active_[k]), queue[cursor_[k]++].second);
        added = true;
      }
      if (extended_pairs_.size() > static_cast<size_t>(kExtendedSetLimit) || !added) break;
    }
    ext_begin_.assign(table.size() + 1, 0);
    for (const auto& [q, other] : extended_pairs_) {
      ++ext_begin_[q + 1];
      ++ext_begin_[other + 1];
    }
    for (size_t q = 0; q < table.size(); ++q) ext_begin_[q + 1] += ext_begin_[q];
    ext_items_.resize(2 * extended_pairs_.size());
    cursor_.assign(ext_begin_.begin(), ext_begin_.end() - 1);
    for (const auto& [q, other] : extended_pairs_) {
      ext_items_[cursor_[q]++] = other;
      ext_items_[cursor_[other]++] = q;
    }
  }
  long long sum = 0;
  const size_t n = physical_count_;
  const int* flat = shared_->flat_distance->data();
  const int* table_at = table.data();
  for (const auto& [q, other] : extended_pairs_)
    sum += flat[static_cast<size_t>(table_at[other]) * n + static_cast<size_t>(table_at[q])];
  return {static_cast<int>(static_cast<double>(sum) * 0.5), static_cast<int>(extended_pairs_.size())};
}

int SabreRun::next_partner(const SabreState& state, int q) const {
  return static_cast<size_t>(q) < queues_.size() && state.heads[q] < queues_[q].size()
             ? queues_[q][state.heads[q]].second
             : -1;
}

size_t SabreRun::steps_ahead(const SabreState& state) const {
  size_t steps = 0;
  for (const FrontEntry& entry : state.front) steps += distance_[state.table[entry.a]][state.table[entry.b]] - 1;
  return steps;
}

// Lists the SWAPs beside the waiting gates' qubits, scores each and picks
// one of the lowest, drawing between equals from `generator`.
ScoredSWAP SabreRun::choose_swap(const SabreState& state, std::mt19937& generator) {
  const auto& distance = distance_;
  const auto& table = state.table;
  const auto& front = state.front;
  const auto& decay = state.decay;
  const auto& last_partner = state.last_partner;
  const auto& inverse = state.inverse;
  auto& partner = partner_;
  const std::vector<int>& adjacency_begin = *shared_->adjacency_begin;
  const std::vector<int>& adjacency = *shared_->adjacency;
  const size_t n = physical_count_;
  const std::vector<int>& flat_distance = *shared_->flat_distance;
  std::fill(partner.begin(), partner.end(), -1);
  int front_sum = 0;
  for (const FrontEntry& entry : front) {
    const int pa = table[entry.a], pb = table[entry.b];
    partner[pa] = pb;
    partner[pb] = pa;
    if (lookahead_) front_sum += distance[pa][pb];
  }
  // get_gate_swap_candidate_list's list, in its order, with the entry each
  // candidate comes from.
  candidates_.clear();
  candidate_entries_.clear();
  for (size_t i = 0; i < partner.size(); ++i) {
    const int p = partner[i];
    if (p == -1 || static_cast<size_t>(p) >= adjacency_.size()) continue;
    for (int k = adjacency_begin[p]; k < adjacency_begin[p + 1]; ++k) {
      candidates_.push_back({p, adjacency[k], static_cast<double>(kUnreachable)});
      candidate_entries_.push_back(k);
    }
  }
  if (candidates_.empty())
    throw std::runtime_error("sabre_mapping: no SWAP can bring the qubits of a waiting gate together");
  std::pair<int, int> extended{0, 0};
  if (lookahead_) extended = extended_set_now(state);
  const int front_count = static_cast<int>(front.size());
  if (++stamp_ == 0) {
    std::fill(entry_stamp_.begin(), entry_stamp_.end(), 0);
    stamp_ = 1;
  }
  // The scores, over raw arrays: the same sums in the same arithmetic as
  // the cost functions, so the same SWAPs are chosen.
  const int* partner_at = partner.data();
  const int* table_at = table.data();
  const int* inverse_at = inverse.data();
  const int* flat_at = flat_distance.data();
  const double* decay_at = decay.data();
  const int* last_at = last_partner.data();
  const int* begin_at = ext_begin_.data();
  const int* items_at = ext_items_.data();
  auto distance_of = [&](int u, int v) { return flat_at[static_cast<size_t>(u) * n + static_cast<size_t>(v)]; };
  auto score_of = [&](int x, int y) {
    double score;
    if (lookahead_) {
      const int px = partner_at[x], py = partner_at[y];
      int before = 0, after = 0;
      if (px != -1) {
        before += distance_of(x, px);
        after += distance_of(y, px);
      }
      if (py != -1) {
        before += distance_of(y, py);
        after += distance_of(x, py);
      }
      double front_part = static_cast<double>(front_sum - before + after);
      if (front_count > 0) front_part /= front_count;
      long long ext_before = 0, ext_after = 0;
      if (const int lx = inverse_at[x]; lx >= 0)
        for (int k = begin_at[lx]; k < begin_at[lx + 1]; ++k) {
          const int p = table_at[items_at[k]];
          ext_before += distance_of(x, p);
          ext_after += distance_of(y, p);
        }
      if (const int ly = inverse_at[y]; ly >= 0)
        for (int k = begin_at[ly]; k < begin_at[ly + 1]; ++k) {
          const int p = table_at[items_at[k]];
          ext_before += distance_of(y, p);
          ext_after += distance_of(x, p);
        }
      double extended_part = static_cast<double>(extended.first - ext_before + ext_after);
      if (extended.second > 0) extended_part /= extended.second;
      score = std::fma(extended_part, 0.1, front_part);
    } else {
      score = pass_.basic_cost_function(x, y, distance, partner, decay);
    }
    if (cost_ == Cost::Decay) score *= std::max(decay_at[x], decay_at[y]);
    if (favour_runs_ && last_at[x] == y && last_at[y] == x) score -= kRunBonus / front_count;
    return score;
  };
  // Every score is symmetric in the pair, so a SWAP listed from both of
  // its qubits is scored once, by the listing whose first qubit is the
  // smaller, and the other reads it.
  const int* reverse_at = shared_->reverse->data();
  const int* entry_at = candidate_entries_.data();
  double* entry_score_at = entry_score_.data();
  uint32_t* entry_stamp_at = entry_stamp_.data();
  ScoredSWAP* candidate_at = candidates_.data();
  const size_t candidate_count = candidates_.size();
  for (size_t c = 0; c < candidate_count; ++c) {
    const int x = candidate_at[c].first, y = candidate_at[c].second;
    if (partner_at[y] != -1 && y < x) continue;
    const double score = score_of(x, y);
    candidate_at[c].score = score;
    entry_score_at[entry_at[c]] = score;
    entry_stamp_at[entry_at[c]] = stamp_;
  }
  for (size_t c = 0; c < candidate_count; ++c) {
    const int x = candidate_at[c].first, y = candidate_at[c].second;
    if (!(partner_at[y] != -1 && y < x)) continue;
    const int twin = reverse_at[entry_at[c]];
    candidate_at[c].score = twin >= 0 && entry_stamp_at[twin] == stamp_ ? entry_score_at[twin] : score_of(x, y);
  }
  double lowest = candidates_.front().score;
  for (const ScoredSWAP& candidate : candidates_) lowest = std::min(lowest, candidate.score);
  best_.clear();
  for (const ScoredSWAP& candidate : candidates_)
    if (std::abs(lowest - candidate.score) < kScoreTolerance) best_.push_back(candidate);
  std::uniform_int_distribution<size_t> pick(0, best_.size() - 1);
  return best_[pick(generator)];
}

}  // namespace Korvo3
