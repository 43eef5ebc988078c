/*
 * Stores sequences of 64-bit words in a trie: each word picks a child, and the node where a
 * sequence ends carries a flag and a value. The overloads that take a key walk its significant
 * words through the same helpers as plain sequences. A successful find copies the value to
 * m_result, while an insertion without data leaves a pointer to the value in m_data_slot for
 * set_data to fill. Call set_data right after the insertion it belongs to, since the next one
 * moves the pointer.
 */
#include "Operators/SequenceTree.h"

#include <iostream>
#include <stdexcept>

namespace Korvo3::HamiltonianPauli {

// Clones the whole subtree, recursing once per level, so the stack depth follows the longest
// sequence stored.
SequenceTreeNode::SequenceTreeNode(const SequenceTreeNode& other) : data(other.data), is_end(other.is_end) {
  for (const auto& [word, child] : other.children) children.emplace(word, std::make_unique<SequenceTreeNode>(*child));
}

SequenceTreeNode& SequenceTreeNode::operator=(const SequenceTreeNode& other) {
  if (this == &other) return *this;
  // Copy first: `other` may live inside this node's subtree.
  SequenceTreeNode copy(other);
  data = copy.data;
  is_end = copy.is_end;
  // This frees the old subtree, and `other` too if it lives there, so nothing may read `other`
  // from here on.
  children = std::move(copy.children);
  return *this;
}

SequenceTree::SequenceTree() : m_root(std::make_unique<SequenceTreeNode>()) {}

// The data slot starts null because the other tree's pointer leads into that tree's own nodes.
SequenceTree::SequenceTree(const SequenceTree& other)
    : m_root(std::make_unique<SequenceTreeNode>(*other.m_root)), m_data_slot(nullptr), m_result(other.m_result) {}

SequenceTree& SequenceTree::operator=(const SequenceTree& other) {
  if (this == &other) return *this;
  // Cloned before the old root is released, so a failed allocation leaves this tree as it was.
  auto root = std::make_unique<SequenceTreeNode>(*other.m_root);
  m_root = std::move(root);
  m_result = other.m_result;
  // The old pointer led into the nodes just freed.
  m_data_slot = nullptr;
  return *this;
}

// Creates the nodes that are missing and leaves marking the end to the caller. `depth` is the
// index of the first word used: {5, 7} with depth 1 follows only 7, and a depth at or past the
// size returns `start` itself.
SequenceTreeNode& SequenceTree::path_to(SequenceTreeNode& start, Words words, size_t depth) {
  SequenceTreeNode* node = &start;
  for (; depth < words.size(); ++depth) {
    auto& child = node->children[words[depth]];
    if (!child) child = std::make_unique<SequenceTreeNode>();
    node = child.get();
  }
  return *node;
}

namespace {
// The node at the end of `words` below `start`, or null where the path stops.
template <typename Node>
Node* follow(Node& start, std::span<const uint64_t> words, size_t depth) {
  Node* node = &start;
  for (; depth < words.size(); ++depth) {
    auto it = node->children.find(words[depth]);
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}
}  // namespace

const SequenceTreeNode* SequenceTree::walk(const SequenceTreeNode& start, Words words, size_t depth) const {
  return follow(start, words, depth);
}

bool SequenceTree::find_or_mark(SequenceTreeNode& start, Words words, size_t depth) {
  SequenceTreeNode& end = path_to(start, words, depth);
  if (end.is_end) {
    m_result = end.data;
    return true;
  }
  end.is_end = true;
  // Nodes are held by unique_ptr, so this address survives later insertions. When the sequence was
  // already present, the slot keeps pointing where it did before.
  m_data_slot = &end.data;
  return false;
}

bool SequenceTree::find_words(const SequenceTreeNode& start, Words words, size_t depth) {
  const SequenceTreeNode* end = walk(start, words, depth);
  if (!end) return false;
  // A path that exists only as a prefix is a miss: with {1, 2} stored alone, {1} returns false and
  // m_result keeps its earlier value.
  if (end->is_end) m_result = end->data;
  return end->is_end;
}

void SequenceTree::unmark(SequenceTreeNode& start, Words words, size_t depth) {
  SequenceTreeNode* end = follow(start, words, depth);
  if (!end) return;
  // The node stays in place, so longer sequences through it remain reachable and a data slot
  // pointing here stays valid.
  end->data = ~size_t{0};
  end->is_end = false;
}

void SequenceTree::insert(const Sequence& sequence, size_t value) { insertSequence(m_root, sequence, 0, value); }

void SequenceTree::insertSequence(std::unique_ptr<SequenceTreeNode>& node, const Sequence& sequence, size_t depth,
                                  size_t value) {
  SequenceTreeNode& end = path_to(*node, sequence, depth);
  // A sequence already stored has its value overwritten; m_data_slot is not touched.
  end.is_end = true;
  end.data = value;
}

void SequenceTree::insert_without_data(std::unique_ptr<SequenceTreeNode>& node, const Sequence& sequence,
                                       size_t depth) {
  SequenceTreeNode& end = path_to(*node, sequence, depth);
  end.is_end = true;
  // Set even when the sequence was already marked, unlike in find_or_mark, so set_data then
  // replaces the existing value.
  m_data_slot = &end.data;
}

bool SequenceTree::find_or_insert_without_data(const Sequence& sequence) {
  return find_or_mark(*m_root, sequence, 0);
}

bool SequenceTree::find_or_insert_without_data(std::unique_ptr<SequenceTreeNode>& node, const Sequence& sequence,
                                               size_t depth) {
  return find_or_mark(*node, sequence, depth);
}

bool SequenceTree::find_or_insert_hash_key_without_val(const KeyType& key) {
  return find_or_mark(*m_root, key.significant_words(), 0);
}

bool SequenceTree::find(const Sequence& sequence) { return find_words(*m_root, sequence, 0); }

bool SequenceTree::find(const KeyType& key) { return find_words(*m_root, key.significant_words(), 0); }

bool SequenceTree::findSequence(const SequenceTreeNode& node, const Sequence& sequence, size_t depth) {
  return find_words(node, sequence, depth);
}

// Returns the value directly and leaves m_result alone, unlike find.
std::optional<size_t> SequenceTree::lookup(const KeyType& key) const {
  const SequenceTreeNode* end = walk(*m_root, key.significant_words(), 0);
  if (!end || !end->is_end) return std::nullopt;
  return end->data;
}

bool SequenceTree::isEqual(const Sequence& first, const Sequence& second) {
  return first.size() == second.size() && find(first) && find(second);
}

void SequenceTree::delete_without_free_node(const Sequence& sequence) { unmark(*m_root, sequence, 0); }

void SequenceTree::delete_without_free_node(std::unique_ptr<SequenceTreeNode>& node, const Sequence& sequence,
                                            size_t depth) {
  unmark(*node, sequence, depth);
}

void SequenceTree::delete_hash_key_without_free_node(const KeyType& key) {
  unmark(*m_root, key.significant_words(), 0);
}

// The slot is not cleared after the write, so a second call overwrites the same value.
void SequenceTree::set_data(size_t value) {
  if (!m_data_slot) {
    throw std::logic_error("SequenceTree::set_data: no sequence was inserted without data");
  }
  *m_data_slot = value;
}

void SequenceTree::printTree() const {
  Sequence path;
  printTree(*m_root, path, 0);
}

// `path` holds the words from the root to `node`; each push is undone after its child, so siblings
// start from the same prefix.
void SequenceTree::printTree(const SequenceTreeNode& node, Sequence& path, size_t depth) const {
  if (node.is_end) {
    std::cout << "seq(key):" << sequenceToString(path) << std::endl;
    std::cout << "data(val):" << node.data << "\n";
  }
  for (const auto& [word, child] : node.children) {
    path.push_back(word);
    printTree(*child, path, depth + 1);
    path.pop_back();
  }
}

std::string SequenceTree::sequenceToString(const Sequence& sequence) const {
  std::string out;
  for (size_t i = 0; i < sequence.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(sequence[i]);
  }
  return out;
}

}  // namespace Korvo3::HamiltonianPauli
