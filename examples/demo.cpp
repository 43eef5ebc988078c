#include <iostream>

#include "Korvo3.h"

int main() {
  using namespace Korvo3;
  std::cout << "Gate kinds known to the toolkit: " << gate_type_names.size() << "\n";
  for (const auto& [type, name] : gate_type_names) std::cout << "  " << int(type) << " " << name << "\n";
  return 0;
}
