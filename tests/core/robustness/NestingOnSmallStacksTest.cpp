// Circuits and programs nested to the limit on a thread with a small stack:
// every common walk (copies and destruction, qubit lists, flattening, runs,
// matrix(), the ElvanIR writers, drawing, dagger, control, remap, fusion)
// keeps its levels off the stack, and gives what the flattened circuit gives.
// Each case runs in a child process: a walk that still recursed per level
// would end it by a stack overflow.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "core/engine/ChildProcess.h"
#include "reference/Sanitizers.h"

using namespace Korvo3;
using engine_test::run_in_child;

namespace {

// Instrumented frames are several times larger; 10,000 levels of any
// recursion would still take megabytes.
const size_t kSmallStack = reference::kUnderSanitizers ? size_t{512} << 10 : size_t{64} << 10;

// One gate per level, of three kinds on qubits 0 and 1 with different
// angles: a wrong order or a missed adjoint changes the operator.
QGate level_gate(size_t level) {
  const double angle = 0.1 + 0.37 * double(level % 17);
  switch (level % 3) {
    case 0: return create_gate("RX", {level % 2}, {angle});
    case 1: return create_gate("RY", {(level + 1) % 2}, {angle});
    default: return create_gate("CNOT", {level % 2, (level + 1) % 2}, {});
  }
}

// The flattened gates of the circuit built below, kept without nesting: a
// daggered run is the same gates read backwards, each adjoint, so daggering
// only flips which end is the front.
struct FlatReference {
  std::deque<QGate> gates;
  bool reversed = false;

  void prepend(QGate gate) {
    if (!reversed) {
      gates.push_front(std::move(gate));
    } else {
      gate.dagger_in_place();
      gates.push_back(std::move(gate));
    }
  }
  void dagger() { reversed = !reversed; }
  // A control commutes with taking the adjoint.
  void control(size_t qubit) {
    for (QGate& gate : gates) gate.add_control_in_place(qubit);
  }
  QCircuit circuit() const {
    QCircuit flat;
    if (!reversed) {
      for (const QGate& gate : gates) flat << gate;
    } else {
      for (auto it = gates.rbegin(); it != gates.rend(); ++it) flat << it->dagger();
    }
    return flat;
  }
};

// Level k holds level_gate(k) and level k - 1, every third level daggered
// and the middle level controlled on qubit 2: with `top` = kMaxNesting it
// nests exactly to the limit. Built by moves, as a user's loop would.
QCircuit deep_circuit(size_t top, FlatReference& reference) {
  QCircuit inner;
  inner << level_gate(0);
  reference.prepend(level_gate(0));
  for (size_t level = 1; level <= top; ++level) {
    QCircuit outer;
    outer << level_gate(level) << std::move(inner);
    reference.prepend(level_gate(level));
    if (level % 3 == 0) {
      outer.dagger_in_place();
      reference.dagger();
    }
    if (level == top / 2) {
      outer.add_control_in_place({2});
      reference.control(2);
    }
    inner = std::move(outer);
  }
  return inner;
}

size_t occurrences(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    count += at == 0 || text[at - 1] == '\n';
  return count;
}

bool same_gate(const QGate& a, const QGate& b) {
  auto sorted = [](std::vector<uint64_t> list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  return a.m_name == b.m_name && a.m_is_dagger == b.m_is_dagger && a.m_target_qubits == b.m_target_qubits &&
         sorted(a.m_control_qubits) == sorted(b.m_control_qubits) && a.m_parameters == b.m_parameters;
}

bool same_gates(const std::vector<QGate>& a, const std::vector<QGate>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_gate);
}

bool close(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() && (a - b).norm() < 1e-9;
}

std::vector<std::complex<double>> final_state(const QProg& program) {
  CPUQVM<double> machine;
  machine.run(program, 1, NoiseModel());
  return machine.current_state();
}

bool close(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i] - b[i]) > 1e-9) return false;
  return true;
}

// Named checks that tell on stderr which of them failed.
struct Checks {
  bool all_passed = true;
  void operator()(const char* name, bool passed) {
    if (!passed) std::fprintf(stderr, "%s: wrong\n", name);
    all_passed = all_passed && passed;
  }
};

// Runs `checks` on a thread of kSmallStack bytes; each check names itself on
// stderr when it fails, so that a failing child says which walk went wrong.
bool on_small_stack(const std::vector<std::pair<const char*, std::function<bool()>>>& checks) {
  struct Work {
    const std::vector<std::pair<const char*, std::function<bool()>>>* checks;
    bool passed = true;
  } work{&checks};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kSmallStack);
  pthread_t thread;
  const auto body = [](void* argument) -> void* {
    auto* work = static_cast<Work*>(argument);
    for (const auto& [name, check] : *work->checks) {
      bool passed = false;
      try {
        passed = check();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s raised: %s\n", name, error.what());
      }
      if (!passed) std::fprintf(stderr, "%s: wrong\n", name);
      work->passed = work->passed && passed;
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, body, &work) != 0) return false;
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return work.passed;
}

}  // namespace

TEST(NestingOnSmallStacks, ACircuitAtTheLimitGivesWhatItsFlattenedGatesGive) {
  const std::string ended = run_in_child(
      [] {
        // Built, walked and destroyed on the small stack, every one of them.
        return on_small_stack({{"circuit", [] {
          FlatReference reference;
          const QCircuit deep = deep_circuit(kMaxNesting, reference);
          const QCircuit flat = reference.circuit();
          Checks check;
          check("nesting", deep.nesting() == kMaxNesting);
          const QCircuit copy(deep);
          QCircuit assigned;
          assigned = copy;
          check("copies", same_gates(assigned.gate_operations(), flat.gate_operations()));
          std::vector<size_t> qubits = deep.qubits();
          std::sort(qubits.begin(), qubits.end());
          check("qubits", qubits == std::vector<size_t>({0, 1, 2}));
          // Counted on the gates as stored: the CNOT levels.
          check("num_2q_gate", deep.num_2q_gate() == int32_t((kMaxNesting + 1) / 3));
          check("depth", deep.depth() == flat.depth());
          check("count_ops", deep.count_ops() == flat.count_ops());
          check("run", close(final_state(QProg(deep)), final_state(QProg(flat))));
          check("evolve", [&] {
            CPUQVM<double> walked, reference_machine;
            walked.run(QProg(3), 1, NoiseModel());
            reference_machine.run(QProg(3), 1, NoiseModel());
            return close(walked.evolve(deep), reference_machine.evolve(flat));
          }());
          QCircuit deep_copy(deep), flat_copy(flat);
          check("matrix", close(deep_copy.matrix(), flat_copy.matrix()));
          check("program elvanir", QProg(deep).elvanir(17) == QProg(flat).elvanir(17));
          const std::string nested_text = deep.elvanir(17);
          check("circuit elvanir", nested_text.rfind("QINIT 3\n", 0) == 0 &&
                                       nested_text.find("DAGGER\n") != std::string::npos &&
                                       nested_text.find("CONTROL q[2]\n") != std::string::npos);
          check("dagger", same_gates(deep.dagger().gate_operations(), flat.dagger().gate_operations()));
          check("control", same_gates(deep.control({3}).gate_operations(), flat.control({3}).gate_operations()));
          QCircuit remapped(deep), flat_remapped(flat);
          remapped.remap({5, 4, 6});
          flat_remapped.remap({5, 4, 6});
          check("remap", same_gates(remapped.gate_operations(), flat_remapped.gate_operations()));
          const std::map<std::string, int> all{{"all", 1}};
          check("layers", deep.layers_of_operation(all).size() == flat.layers_of_operation(all).size());
          std::ostringstream drawn, drawn_flat;
          drawn << deep;
          drawn_flat << flat;
          check("drawing", drawn.str() == drawn_flat.str());
          QCircuit fused(deep);
          fused.fusion();
          check("fusion", close(fused.matrix(), flat_copy.matrix()));
          return check.all_passed;
        }}});
      },
      300);
  EXPECT_EQ(ended, "passed");
}

// The nested circuit's ElvanIR text: one DAGGER block for each daggered level
// and one CONTROL block, written at the limit on the small stack; read back
// (at a depth the reader takes), it gives the flattened gates.
TEST(NestingOnSmallStacks, TheNestedCircuitsTextHasABlockPerLevelAndReadsBack) {
  const std::string ended = run_in_child(
      [] {
        return on_small_stack({{"write", [] {
          FlatReference reference;
          const std::string text = deep_circuit(kMaxNesting, reference).elvanir(17);
          const size_t daggered = kMaxNesting / 3;
          return text.rfind("QINIT 3\n", 0) == 0 && occurrences(text, "DAGGER\n") == daggered &&
                 occurrences(text, "ENDDAGGER\n") == daggered && occurrences(text, "CONTROL q[2]\n") == 1 &&
                 occurrences(text, "ENDCONTROL\n") == 1;
        }}});
      },
      120);
  EXPECT_EQ(ended, "passed");

  FlatReference reference;
  const QCircuit deep = deep_circuit(200, reference);
  QCircuit read;
  for (const QGate& gate : QProg(deep.elvanir(17), false).gate_operations()) read << gate;
  QCircuit flat = reference.circuit();
  EXPECT_EQ(read.gate_operations().size(), 201u);
  EXPECT_LT((read.matrix() - flat.matrix()).norm(), 1e-9);
}

// Programs nested kMaxNesting levels, each level a gate then the level
// below, the innermost one measuring qubit 2 (never touched by a gate).
TEST(NestingOnSmallStacks, ProgramsAtTheLimitGiveWhatTheirFlattenedNodesGive) {
  const std::string ended = run_in_child(
      [] {
        return on_small_stack({{"programs", [] {
          QProg inner;
          inner << QMeasure(Qubit(2), CBit(3)) << level_gate(0);
          std::vector<QProgNode> flat_nodes{level_gate(0), QMeasure(Qubit(2), CBit(3))};  // reversed below
          for (size_t level = 1; level < kMaxNesting; ++level) {
            QProg outer;
            outer << level_gate(level) << std::move(inner);
            flat_nodes.push_back(level_gate(level));
            inner = std::move(outer);
          }
          std::reverse(flat_nodes.begin(), flat_nodes.end());
          QProg flat;
          for (const QProgNode& node : flat_nodes) flat << node;
          Checks check;
          const QProg copy(inner);
          QProg assigned;
          assigned = copy;
          check("copies", assigned.elvanir(17) == flat.elvanir(17));
          check("qubits_num", inner.qubits_num() == 3);
          check("cbits", inner.cbits() == std::vector<size_t>({3}));
          check("gate_operations", same_gates(inner.gate_operations(), flat.gate_operations()));
          check("flatten", inner.flatten().elvanir(17) == flat.elvanir(17));
          check("operations", inner.operations().size() == flat_nodes.size());
          QProg remapped(inner), flat_remapped(flat);
          remapped.remap({1, 0, 2}, {0});
          flat_remapped.remap({1, 0, 2}, {0});
          check("remap", remapped.elvanir(17) == flat_remapped.elvanir(17));
          std::ostringstream drawn, drawn_flat;
          drawn << inner;
          drawn_flat << flat;
          check("drawing", drawn.str() == drawn_flat.str());
          // The measured qubit is certain: the runs' states are the gates' alone.
          check("run", close(final_state(inner), final_state(flat)));
          return check.all_passed;
        }}});
      },
      300);
  EXPECT_EQ(ended, "passed");
}

// layers_of_operation expands a circuit named in its options with a value
// other than 0 and 1 into its nodes, level by level: naming every level gives
// the flattened gates. 2,000 levels: each level resolves a copy of the levels
// below, so the work grows with the square of the depth.
TEST(NestingOnSmallStacks, ExpandingEveryNamedLevelGivesTheFlattenedGates) {
  const std::string ended = run_in_child(
      [] {
        return on_small_stack({{"layers", [] {
          FlatReference reference;
          const QCircuit deep = deep_circuit(2000, reference);
          std::map<std::string, int> every_level;
          for (const QCircuit* level = &deep; level;) {
            every_level[level->m_name] = 2;
            const QCircuit* below = nullptr;
            for (const QCircuitNode& node : level->m_nodes)
              if (const auto* nested = std::get_if<QCircuit>(&node)) below = nested;
            level = below;
          }
          QProg program;
          program << deep;
          every_level[program.m_name] = 2;
          std::vector<QGate> expanded;
          for (const auto& layer : program.layers_of_operation(every_level))
            for (const QProgOperation& operation : layer) {
              if (!std::holds_alternative<QGate>(operation)) return false;
              expanded.push_back(std::get<QGate>(operation));
            }
          const QCircuit flat = reference.circuit();
          std::vector<QGate> layered_flat;
          for (const auto& layer : QProg(flat).layers_of_operation({{"all", 1}}))
            for (const QProgOperation& operation : layer) layered_flat.push_back(std::get<QGate>(operation));
          return same_gates(expanded, layered_flat);
        }}});
      },
      300);
  EXPECT_EQ(ended, "passed");
}

// A dynamic program at the bottom of a nesting as deep as the limits allow:
// the machine and the ElvanIR writer find it, down every level, and refuse
// the program naming it; with the flag cleared the nesting runs as the
// flattened program.
TEST(NestingOnSmallStacks, DynamicProgramsNestedToTheLimitAreRefused) {
  const std::string ended = run_in_child(
      [] {
        return on_small_stack({{"dynamic", [] {
          QProg inner;
          inner << level_gate(0);
          inner.m_is_dynamic = true;
          const std::string name = inner.m_name;
          std::vector<QGate> flat_gates{level_gate(0)};  // reversed below
          for (size_t level = 1; level < kMaxNesting; ++level) {
            QProg outer;
            outer << level_gate(level) << std::move(inner);
            flat_gates.push_back(level_gate(level));
            inner = std::move(outer);
          }
          QProg program;
          program << std::move(inner);
          Checks check;
          try {
            final_state(program);
            check("refused", false);
          } catch (const std::invalid_argument& e) {
            check("named", std::string(e.what()).find("the program " + name + " is dynamic") != std::string::npos);
          }
          try {
            (void)program.elvanir(8);
            check("not written", false);
          } catch (const std::invalid_argument& e) {
            check("named by the writer",
                  std::string(e.what()).find("the program " + name + " is dynamic") != std::string::npos);
          }
          QProg* bottom = &program;
          while (!bottom->m_nodes.empty() && std::holds_alternative<QProg>(bottom->m_nodes.back()))
            bottom = &std::get<QProg>(bottom->m_nodes.back());
          bottom->m_is_dynamic = false;
          QProg flat;
          for (auto it = flat_gates.rbegin(); it != flat_gates.rend(); ++it) flat << *it;
          check("run", close(final_state(program), final_state(flat)));
          return check.all_passed;
        }}});
      },
      300);
  EXPECT_EQ(ended, "passed");
}
