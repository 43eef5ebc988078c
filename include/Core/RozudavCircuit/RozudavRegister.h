#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Core/ForkSafeMutex.h"

namespace Korvo3 {

// The qubit register of a circuit or program. The last two fields belong to
// the owner: they cache which qubits its nodes use.
struct RozudavRegister {
  std::string m_name;
  uint64_t m_size = 0;
  std::vector<uint64_t> m_qubits;
  bool m_cache_valid = false;
  uint64_t m_cached_node_count = 0;

  // An empty name is replaced by "RozudavRegister" and the next instance
  // number; an empty qubit list by 0 .. count - 1.
  RozudavRegister(int32_t count, std::string name, std::vector<size_t> qubits);
  RozudavRegister();

  // Hands out the next instance number; safe from any thread.
  static uint64_t next_instances_counter();
};

// The classical register of a program: the classical bits its measurements
// use, and a list kept for layout compatibility.
struct ClassicalRegister {
  std::vector<uint64_t> m_cbits;
  std::vector<uint64_t> m_reserved;
};

// Unique names "prefix_n", one counter per prefix for the whole module.
class NameGenerator {
 public:
  NameGenerator() = delete;
  static std::string get_unique_name(const std::string& prefix);

 private:
  struct Counters;
  static Counters& counters();
};

}  // namespace Korvo3
