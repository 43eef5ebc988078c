#pragma once
// Walks over circuits held in circuits and programs held in programs that
// keep the open levels in a list on the heap, not on the thread's stack: a
// nesting as deep as the limits allow fits any thread. Not part of the API.

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Korvo3::detail {

template <typename T, typename Variant>
inline constexpr bool can_hold = false;
template <typename T, typename... Alternatives>
inline constexpr bool can_hold<T, std::variant<Alternatives...>> = (std::is_same_v<T, Alternatives> || ...);

// Fills `to` with copies of `from`'s nodes, where a nested Owner is copied
// without its nodes by `copy_without_nodes(list, owner)` (which appends it to
// `list`) and its nodes are copied afterwards, one level after another.
template <typename Owner, typename Node, typename CopyWithoutNodes>
void copy_nodes_by_level(const std::vector<Node>& from, std::vector<Node>& to, CopyWithoutNodes copy_without_nodes) {
  const auto holds_owner = [](const Node& node) { return std::holds_alternative<Owner>(node); };
  if (std::none_of(from.begin(), from.end(), holds_owner)) {
    to = from;  // no level below: the plain copy, which takes no list of levels
    return;
  }
  std::vector<std::pair<const std::vector<Node>*, std::vector<Node>*>> pending{{&from, &to}};
  while (!pending.empty()) {
    const auto [source, target] = pending.back();
    pending.pop_back();
    // Reserved in full, so the queued addresses of the nested lists stay put.
    target->reserve(source->size());
    for (const Node& node : *source) {
      const auto* nested = std::get_if<Owner>(&node);
      if (!nested) {
        target->push_back(node);
        continue;
      }
      copy_without_nodes(*target, *nested);
      pending.emplace_back(&nested->m_nodes, &std::get<Owner>(target->back()).m_nodes);
    }
  }
}

// Destroys the nodes nested Owners hold one level after another, so that no
// Owner is destroyed while it still holds nodes; `nodes` keeps its own.
template <typename Owner, typename Node>
void release_nested_nodes(std::vector<Node>& nodes) {
  const auto holds_owner = [](const Node& node) { return std::holds_alternative<Owner>(node); };
  std::vector<std::vector<Node>> pending;
  // An Owner whose nodes hold no Owner is destroyed as it stands: that takes
  // no level below it.
  const auto take_nested_lists = [&](std::vector<Node>& list) {
    for (Node& node : list) {
      auto* nested = std::get_if<Owner>(&node);
      if (nested && std::any_of(nested->m_nodes.begin(), nested->m_nodes.end(), holds_owner))
        pending.push_back(std::move(nested->m_nodes));
    }
  };
  take_nested_lists(nodes);
  while (!pending.empty()) {
    std::vector<Node> list = std::move(pending.back());
    pending.pop_back();
    take_nested_lists(list);
  }
}

// Calls `fill(owner)` on `root` and on every Owner nested below it for which
// `stale(owner)` holds, nested ones before those that hold them, looking at
// an Owner's nodes from `first_node(owner)` on: a cache filled from its
// nodes' caches then finds them filled.
template <typename Owner, typename Stale, typename Fill, typename FirstNode>
void refresh_by_level(const Owner& root, Stale stale, Fill fill, FirstNode first_node) {
  std::vector<std::pair<const Owner*, size_t>> open{{&root, first_node(root)}};
  while (!open.empty()) {
    const Owner* owner = open.back().first;
    size_t& next = open.back().second;
    const Owner* below = nullptr;
    while (!below && next < owner->m_nodes.size()) {
      const auto* nested = std::get_if<Owner>(&owner->m_nodes[next++]);
      if (nested && stale(*nested)) below = nested;
    }
    if (below) {
      open.emplace_back(below, first_node(*below));
      continue;
    }
    fill(*owner);
    open.pop_back();
  }
}

// Hands every node of `nodes` to `visit` in order, but enters a nested
// Program for which `enter(program)` holds, handing its nodes over in its
// place, at any depth.
template <typename Program, typename Node, typename Enter, typename Visit>
void for_each_node_entering(const std::vector<Node>& nodes, Enter enter, Visit visit) {
  using ProgramNode = typename std::remove_reference_t<decltype(std::declval<Program>().m_nodes)>::value_type;
  std::vector<std::pair<const std::vector<ProgramNode>*, size_t>> open;
  const auto hand_over = [&](const auto& node) {
    if constexpr (can_hold<Program, std::decay_t<decltype(node)>>) {
      const auto* program = std::get_if<Program>(&node);
      if (program && enter(*program)) {
        open.emplace_back(&program->m_nodes, 0);
        return;
      }
    }
    visit(node);
  };
  for (const Node& node : nodes) {
    hand_over(node);
    while (!open.empty()) {
      const std::vector<ProgramNode>& list = *open.back().first;
      size_t& next = open.back().second;
      if (next == list.size())
        open.pop_back();
      else
        hand_over(list[next++]);  // may open a level: `list` and `next` are not used past this
    }
  }
}

}  // namespace Korvo3::detail
