/*
 * Maps sequences of 64-bit words to a size_t by one hash-map step per word, starting at a root
 * node. Public calls take a whole sequence or a Pauli key, while the private helpers work on a
 * span and a depth. Two members carry state between calls, the result read by get_result and the
 * slot for set_data, so a search and its follow-up belong together.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Operators/PauliKey.h"

namespace Korvo3::HamiltonianPauli {

// The copy operations are written out because unique_ptr children cannot be copied; declaring them
// also leaves the node without implicit moves, so std::move on a node copies.
struct SequenceTreeNode {
  SequenceTreeNode() = default;
  SequenceTreeNode(const SequenceTreeNode& other);
  SequenceTreeNode& operator=(const SequenceTreeNode& other);
  ~SequenceTreeNode() = default;

  std::unordered_map<uint64_t, std::unique_ptr<SequenceTreeNode>> children;
  size_t data = 0;
  // Tells a stored sequence from a mere prefix: with only {5, 7} stored, the node for 5 exists but
  // is unmarked.
  bool is_end = false;
};

// A trie from word sequences (the words of a KeyType) to one value each.
// Nodes are never freed before the tree: deleting only unmarks, so the pointer
// kept for set_data stays valid.
class SequenceTree {
 public:
  using Sequence = std::vector<uint64_t>;

  SequenceTree();
  // A plain copy of m_data_slot would still point into the other tree's nodes.
  SequenceTree(const SequenceTree& other);
  SequenceTree& operator=(const SequenceTree& other);
  ~SequenceTree() = default;

  void insert(const Sequence& sequence, size_t value);
  void insertSequence(std::unique_ptr<SequenceTreeNode>& node, const Sequence& sequence, size_t depth,
                      size_t value);
  void insert_without_data(std::unique_ptr<SequenceTreeNode>& node, const Sequence& sequence, size_t depth);

  bool find_or_insert_without_data(const Sequence& sequence);
  bool find_or_insert_without_data(std::unique_ptr<SequenceTreeNode>& node, const Sequence& sequence,
                                   size_t depth);
  bool find_or_insert_hash_key_without_val(const KeyType& key);

  bool find(const Sequence& sequence);
  bool find(const KeyType& key);
  bool findSequence(const SequenceTreeNode& node, const Sequence& sequence, size_t depth);
  // The data stored under a key, without recording a result; safe for
  // concurrent readers.
  std::optional<size_t> lookup(const KeyType& key) const;

  bool isEqual(const Sequence& first, const Sequence& second);

  void delete_without_free_node(const Sequence& sequence);
  void delete_without_free_node(std::unique_ptr<SequenceTreeNode>& node, const Sequence& sequence, size_t depth);
  void delete_hash_key_without_free_node(const KeyType& key);

  size_t get_result() const { return m_result; }
  void set_data(size_t value);

  void printTree() const;
  void printTree(const SequenceTreeNode& node, Sequence& path, size_t depth) const;
  std::string sequenceToString(const Sequence& sequence) const;

 private:
  using Words = std::span<const uint64_t>;
  // A span views the caller's words without owning them, so it must not be kept after the call.
  SequenceTreeNode& path_to(SequenceTreeNode& start, Words words, size_t depth);
  const SequenceTreeNode* walk(const SequenceTreeNode& start, Words words, size_t depth) const;
  bool find_or_mark(SequenceTreeNode& start, Words words, size_t depth);
  bool find_words(const SequenceTreeNode& start, Words words, size_t depth);
  void unmark(SequenceTreeNode& start, Words words, size_t depth);

  std::unique_ptr<SequenceTreeNode> m_root;
  // Points at a size_t owned elsewhere, hence never to be deleted; null in a new tree.
  size_t* m_data_slot = nullptr;
  size_t m_result = 0;
};

}  // namespace Korvo3::HamiltonianPauli
