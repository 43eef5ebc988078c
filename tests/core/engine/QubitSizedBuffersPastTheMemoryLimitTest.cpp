// Calls whose buffers grow with the qubits: the CPU engine's working copy of
// an oracle's matrix, noise operator lists, operators made from matrices
// (their strings' sums and their terms), Pauli evolution's copies, reshuffles
// and gate matrices. Each asks the process's memory account for what it
// makes before it makes it: past a memory cgroup's limit the process would
// be killed, not refused. Every call of the table runs in a child with 8 MiB
// of room beside its inputs (more where its first buffers are to fit and a
// later one not), under an address-space cap (every machine) and in a memory
// cgroup where one can be made: each needs more than its room, so each is
// refused by the account with the bytes named, its inputs as they were, and
// none is killed.

#include <gtest/gtest.h>

#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseUtils.h"
#include "Core/Noise/RozudavError.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "Core/Noise/NoiseModel.h"
#include "Operators/ExpectationValue.h"
#include "Operators/MatrixToPauli.h"
#include "Operators/PauliEvolution.h"
#include "Operators/PauliOperator.h"
#include "RozudavInformation/MatrixInterface.h"
#include "RozudavInformation/Reshape.h"
#include "RozudavInformation/Unitary.h"
#include "Transpiler/Decomposition/IsometryDecomposition.h"
#include "Transpiler/DAGQCircuit.h"
#include "Utils/internal/AllocationRefused.h"
#include "core/engine/ChildProcess.h"
#include "core/engine/EngineTestSupport.h"
#include "core/engine/MemoryTestGroup.h"
#include "reference/Sanitizers.h"

namespace {

using namespace Korvo3;
using Complex = std::complex<double>;
using State = std::vector<Complex>;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kRoom = 8 * kMiB;

// Sets the room once the inputs are made: false where it cannot be set.
using Limit = std::function<bool()>;

// The room set, and the account's last reading, which serves requests far
// below it for 10 ms (made while the inputs were), left to pass.
bool set_room(const Limit& limit) {
  if (!limit()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return true;
}

Eigen::MatrixXcd dense(Eigen::Index side, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Eigen::MatrixXcd m(side, side);
  for (Eigen::Index c = 0; c < side; ++c)
    for (Eigen::Index r = 0; r < side; ++r) m(r, c) = {value(engine), value(engine)};
  return m;
}

KarusMatrix flat(const Eigen::MatrixXcd& m) { return KarusMatrix(m.data(), m.data() + m.size()); }

using engine_test::first_qubits;

// Whether `call` is refused by the memory account with the bytes named (and
// `site`, where the refusal must come from one buffer of several).
bool refused_by_the_account(const std::function<void()>& call, const std::string& site = "") {
  try {
    call();
  } catch (const AllocationRefused& error) {
    const std::string text = error.what();
    if (text.find(" needs ") != std::string::npos && text.find(" bytes") != std::string::npos &&
        text.find("this process may still allocate") != std::string::npos && text.find(site) != std::string::npos)
      return true;
    std::fprintf(stderr, "refused without its size or what is left: %s\n", text.c_str());
    return false;
  }
  std::fprintf(stderr, "ran\n");
  return false;
}

// The inputs made and copied, the room set, the call refused, the inputs
// compared with their copies.
template <class Inputs, class Call>
bool refused_leaving_inputs(Inputs inputs, const Limit& limit, Call call, const std::string& site = "") {
  const Inputs before = inputs;
  if (!set_room(limit)) return false;
  const bool refused = refused_by_the_account([&] { call(inputs); }, site);
  if (!(inputs == before)) std::fprintf(stderr, "the inputs changed\n");
  return refused && inputs == before;
}

struct Case {
  const char* name;
  std::function<bool(const Limit&)> check;
  size_t room = kRoom;
};

// The engine's state and the gate's matrix made, the room set: the gate's
// working copy in the engine's precision is refused, the state as it was.
template <class T>
bool engine_refuses_oracle(size_t targets, bool controlled, const Limit& limit) {
  const size_t qubits = targets + (controlled ? 1 : 0);
  const Eigen::MatrixXcd amplitudes = dense(Eigen::Index{1} << qubits, 13).col(0) / std::sqrt(double(1 << qubits));
  QStateCPU<T> state;
  state.init_state(qubits, flat(amplitudes));
  const std::vector<std::complex<T>> before = state.current_state();
  const KarusMatrix matrix = flat(dense(Eigen::Index{1} << targets, 14));
  const std::vector<size_t> on = first_qubits(targets);
  if (!set_room(limit)) return false;
  const bool refused = refused_by_the_account(
      [&] {
        if (controlled)
          state.apply_control_gate(on, {targets}, matrix, false);
        else
          state.apply_gate(on, matrix, false);
      },
      "the CPU engine: the matrix of a gate on " + std::to_string(targets) + " qubits");
  return refused && state.current_state() == before;
}

// A chain of 3 qubits made, the room set: a chain of n qubits is refused,
// the chain of 3 as it was.
bool chain_refused(size_t n, const Limit& limit) {
  QStateMPS chain;
  chain.init_state(0, 0, 3);
  chain.apply_single_gate(1, {Complex(0.0), Complex(1.0), Complex(1.0), Complex(0.0)}, false, X);
  const State before = chain.get_state_vector();
  if (!set_room(limit)) return false;
  return refused_by_the_account([&] { chain.init_state(0, 0, n); }, "a chain of " + std::to_string(n) + " qubits") &&
         chain.get_state_vector() == before;
}

const std::vector<Case>& cases() {
  // The allocator maps every large block of its own and unmaps it when
  // freed: its threshold, raised by the fixtures' freed temporaries, would
  // otherwise leave free blocks in the heap that the children inherit and
  // fill without mapping more, past the cap's room.
  static const bool fixed_threshold = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
  EXPECT_TRUE(fixed_threshold);
  // Made here, before the children: a child's memory account reads the
  // cgroup it is in at its first request, which the oracle's copy would be.
  static const std::unique_ptr<QGate> oracle = std::make_unique<QGate>(dense(1024, 10), first_qubits(10));
  // Gates, circuits, programs, graphs and noise nodes that hold 16 MiB
  // matrices, and their bits in plain buffers to tell them unchanged: a
  // copy of the holder is a copy of the matrices.
  static const Eigen::MatrixXcd oracle_bits = dense(1024, 10);
  // A circuit's matrix on 10 qubits, made here as the oracle is (it asks).
  static const std::unique_ptr<RozudavInformation::Unitary> unitary = [] {
    QCircuit circuit;
    circuit << create_gate("H", {9}, {});
    return std::make_unique<RozudavInformation::Unitary>(circuit);
  }();
  static const Eigen::MatrixXcd unitary_bits = unitary->dense();
  static const KarusMatrices operator_bits{flat(dense(1024, 1)), flat(dense(1024, 2))};
  static const std::unique_ptr<Karus> node = std::make_unique<Karus>(first_qubits(10), operator_bits);
  static const std::unique_ptr<QCircuit> circuit = std::make_unique<QCircuit>([] {
    QCircuit c;
    c << QGate(H, {0}, {}) << *oracle;
    return c;
  }());
  static const std::unique_ptr<QProg> program = std::make_unique<QProg>([] {
    QProg nested;
    nested << *circuit;
    QProg p;
    p << QGate(X, {1}, {}) << nested;
    return p;
  }());
  static const std::unique_ptr<QProg> noisy = std::make_unique<QProg>([] {
    QProg p;
    p << QGate(X, {1}, {}) << *node;
    return p;
  }());
  static const std::unique_ptr<DAGQCircuit> graph = std::make_unique<DAGQCircuit>([] {
    DAGQCircuit g;
    g.from_circuit(*circuit, false);
    return g;
  }());
  // Whether the holders still hold the bits they were made with (read in
  // place: a copy would ask).
  static const auto held = [] {
    const auto oracle_of = [](const QGate& gate) { return gate.m_matrix == oracle_bits; };
    bool same = oracle_of(*oracle) && node->karus_matrices() == operator_bits &&
                oracle_of(std::get<QGate>(circuit->m_nodes.at(1))) && graph->get_num_gates() == 2 &&
                oracle_of(graph->m_node_list.back().gate);
    const QProg& nested = std::get<QProg>(program->m_nodes.at(1));
    same = same && oracle_of(std::get<QGate>(std::get<QCircuit>(nested.m_nodes.at(0)).m_nodes.at(1)));
    same = same && std::get<Karus>(noisy->m_nodes.at(1)).karus_matrices() == operator_bits;
    if (!same) std::fprintf(stderr, "a holder changed\n");
    return same;
  };
  // Programs whose exact expectation value goes through the density
  // matrix (a node draws between two operators): the value's plan copies
  // the node's operators, and the oracle's matrix, once the program's own
  // list of its nodes has.
  static const KarusMatrices wide_operator_bits{flat(dense(512, 3)), flat(dense(512, 4))};
  static const std::unique_ptr<QProg> drawing_wide = std::make_unique<QProg>([] {
    QProg p;
    p << QGate(H, {0}, {}) << Karus(first_qubits(9), wide_operator_bits);
    return p;
  }());
  static const KarusMatrices halves{{std::sqrt(0.5), 0.0, 0.0, std::sqrt(0.5)}, {0.0, std::sqrt(0.5), std::sqrt(0.5), 0.0}};
  static const std::unique_ptr<QProg> drawing_oracle = std::make_unique<QProg>([] {
    QProg p;
    // The oracle comes first: after a drawing node, a gate that is not
    // unitary is refused before the plan copies anything.
    p << *oracle << Karus({0}, halves);
    return p;
  }());
  // A node after a drawing one is checked for keeping the trace evenly:
  // the check's sum is as large as one operator.
  static const KarusMatrices widest_operator_bits{flat(dense(1024, 5))};
  static const std::unique_ptr<QProg> drawn_then_wide = std::make_unique<QProg>([] {
    QProg p;
    p << Karus({0}, halves) << Karus(first_qubits(10), widest_operator_bits);
    return p;
  }());
  static const auto exact_value_refused = [](const Limit& limit, const QProg& program, const std::string& site) {
    if (!set_room(limit)) return false;
    return refused_by_the_account(
        [&] { expval_pauli_operator(program, PauliOperator("Z"), 0, NoiseModel(), 1, "CPU"); }, site);
  };
  // The holder copied by `copy` in a child with 8 MiB of room.
  static const auto copy_refused = [](const Limit& limit, const std::function<void()>& copy) {
    if (!set_room(limit)) return false;
    return refused_by_the_account(copy) && held();
  };
  static const std::vector<Case> table = {
      {"the operators of a Pauli map on 12 qubits",
       [](const Limit& limit) {
         const RozudavError error(PauliMap{{std::string(12, 'X'), 0.5}, {std::string(12, 'Z'), 0.5}});
         const PauliEntries entries = error.pauli_entries();
         if (!set_room(limit)) return false;
         return refused_by_the_account([&] { error.error_karus(first_qubits(12)); }) &&
                error.pauli_entries() == entries && error.qubit_num() == 12;
       }},
      {"a tensor product of two operators on 7 qubits",
       [](const Limit& limit) {
         return refused_leaving_inputs(std::vector{flat(dense(128, 1)), flat(dense(128, 2))}, limit,
                                       [](auto& in) { NoiseUtils::tensor(in[0], in[1]); });
       }},
      {"a product of two operators on 10 qubits",
       [](const Limit& limit) {
         return refused_leaving_inputs(std::vector{flat(dense(1024, 1)), flat(dense(1024, 2))}, limit,
                                       [](auto& in) { NoiseUtils::operator*(in[0], in[1]); });
       }},
      {"a composition of two lists of 4 operators on 9 qubits",
       [](const Limit& limit) {
         KarusMatrices list;
         for (unsigned k = 0; k < 4; ++k) list.push_back(flat(dense(512, k)));
         return refused_leaving_inputs(std::vector{list, list}, limit,
                                       [](auto& in) { NoiseUtils::get_compose_karus_matrices(in[0], in[1]); });
       }},
      {"a noise node's copy of 2 operators on 10 qubits",
       [](const Limit& limit) {
         return refused_leaving_inputs(KarusMatrices{flat(dense(1024, 1)), flat(dense(1024, 2))}, limit,
                                       [](auto& in) { Karus(first_qubits(10), in); });
       }},
      {"a PauliOperator of a matrix on 10 qubits",
       [](const Limit& limit) {
         return refused_leaving_inputs(dense(1024, 3), limit, [](auto& in) { PauliOperator{in}; });
       }},
      {"the signed strings of a matrix on 7 qubits",
       [](const Limit& limit) {
         return refused_leaving_inputs(dense(128, 4), limit,
                                       [](auto& in) { HamiltonianPauli::ComplexMatrixToPauli{in}; });
       }},
      {"a term evolving a state of 21 qubits in place",
       [](const Limit& limit) {
         return refused_leaving_inputs(State(size_t{1} << 21, Complex(0.5, 0.25)), limit, [](auto& in) {
           evolve_state(in, HamiltonianPauli::PauliTerm("X0", 1.0), in, 1, Complex(1.0, 0.0));
         });
       }},
      {"an operator evolving a state of 21 qubits into an empty one",
       [](const Limit& limit) {
         const PauliOperator op({"X0"}, {1.0});
         return refused_leaving_inputs(std::vector{State(size_t{1} << 21, Complex(0.5, 0.0)), State()}, limit,
                                       [&](auto& in) { evolve_state_by_pauli_operator(in[0], op, in[1]); });
       }},
      {"a reshuffle of a shape no channel has",
       [](const Limit& limit) {
         const RozudavInformation::Reshuffle reshuffle(1024, 1024, 16, 64, 32, 32);
         return refused_leaving_inputs(dense(1024, 5), limit, [&](auto& in) { reshuffle.apply(in); });
       }},
      {"a gate controlled by 11 qubits as a matrix",
       [](const Limit& limit) {
         std::vector<size_t> controls = first_qubits(12);
         controls.erase(controls.begin());
         const QGate gate(X, {0}, controls, {});
         return refused_leaving_inputs(gate.m_matrix, limit, [&](auto&) { gate.matrix(true); });
       }},
      {"a matrix on 10 qubits ordered by its targets",
       [](const Limit& limit) {
         std::vector<size_t> targets = first_qubits(10);
         std::reverse(targets.begin(), targets.end());
         return refused_leaving_inputs(dense(1024, 6), limit, [&](auto& in) {
           GateUnitaryMatrixUtils::order_by_ascending_targets(in, targets);
         });
       }},
      {"2^20 values as a matrix",
       [](const Limit& limit) {
         return refused_leaving_inputs(flat(dense(1024, 7)), limit,
                                       [](auto& in) { GateUnitaryMatrixUtils::vector_to_matrix(in); });
       }},
      {"2^20 values transposed",
       [](const Limit& limit) {
         return refused_leaving_inputs(flat(dense(1024, 8)), limit,
                                       [](auto& in) { GateUnitaryMatrixUtils::vectorize_matrix(in); });
       }},
      {"a one-qubit matrix embedded in 12 qubits",
       [](const Limit& limit) {
         return refused_leaving_inputs(dense(2, 9), limit, [](auto& in) {
           RozudavInformation::Matrix<Complex>(in).convert({0}, first_qubits(12));
         });
       }},
      {"a block of 12 qubits as one oracle",
       [](const Limit& limit) {
         std::vector<QGate> gates;
         for (size_t q = 0; q < 12; ++q) gates.push_back(create_gate("H", {q}, {}));
         return refused_leaving_inputs(first_qubits(12), limit, [&](auto& qubits) {
           QProg().generate_operation_oracle(gates, qubits);
         });
       }},
      {"a copy of a gate holding an oracle on 10 qubits",
       [](const Limit& limit) { return copy_refused(limit, [] { QGate copy(*oracle); }); }},
      {"a gate assigned a gate holding an oracle on 10 qubits",
       [](const Limit& limit) {
         QGate gate(H, {0}, {});
         return copy_refused(limit, [&] { gate = *oracle; }) && gate.gate_type() == H && gate.m_matrix.size() == 0;
       }},
      {"a copy of a circuit holding an oracle on 10 qubits",
       [](const Limit& limit) { return copy_refused(limit, [] { QCircuit copy(*circuit); }); }},
      {"a copy of a program holding an oracle on 10 qubits in a nested program",
       [](const Limit& limit) { return copy_refused(limit, [] { QProg copy(*program); }); }},
      {"the gate list of a program holding an oracle on 10 qubits",
       [](const Limit& limit) { return copy_refused(limit, [] { program->gate_operations(false); }); }},
      {"the graph of a circuit holding an oracle on 10 qubits",
       [](const Limit& limit) {
         DAGQCircuit built;
         return copy_refused(limit, [&] { built.from_circuit(*circuit, false); }) && built.get_num_gates() == 0;
       }},
      {"a copy of a graph holding an oracle on 10 qubits",
       [](const Limit& limit) { return copy_refused(limit, [] { DAGQCircuit copy(*graph); }); }},
      {"the gate list of a graph holding an oracle on 10 qubits",
       [](const Limit& limit) { return copy_refused(limit, [] { graph->gate_list(); }); }},
      {"a copy of a noise node of 2 operators on 10 qubits",
       [](const Limit& limit) { return copy_refused(limit, [] { Karus copy(*node); }); }},
      {"a noise node assigned one of 2 operators on 10 qubits",
       [](const Limit& limit) {
         Karus small({0}, KarusMatrices{KarusMatrix(4, 1.0)});
         return copy_refused(limit, [&] { small = *node; }) && small.karus_matrices() == KarusMatrices{KarusMatrix(4, 1.0)} && small.qubits() == std::vector<size_t>{0};
       }},
      {"a copy of a program holding a noise node of 2 operators on 10 qubits",
       [](const Limit& limit) { return copy_refused(limit, [] { QProg copy(*noisy); }); }},
      // A run takes its program by value: the copy every run makes.
      {"a run of a program holding a noise node of 2 operators on 10 qubits",
       [](const Limit& limit) {
         CPUQVM<double> machine;
         return copy_refused(limit, [&] { machine.run(*noisy, 1, NoiseModel()); });
       }},
      {"the CPU engine applying an oracle on 10 qubits",
       [](const Limit& limit) { return engine_refuses_oracle<double>(10, false, limit); }},
      {"the CPU engine in single precision applying a controlled oracle on 11 qubits",
       [](const Limit& limit) { return engine_refuses_oracle<float>(11, true, limit); }},
      {"a PauliOperator whose terms pass the room, its strings' sums within it",
       [](const Limit& limit) {
         return refused_leaving_inputs(
             dense(512, 12), limit, [](auto& in) { PauliOperator{in}; }, "the 262144 terms of a matrix on 9 qubits");
       },
       // 8 MiB of sums and 2 MiB of ids fit beside the matrix, the 14 MiB of its 4^9 terms do not.
       16 * kMiB},
      {"the exact value's plan copying a noise node of 2 operators on 9 qubits",
       [](const Limit& limit) {
         return exact_value_refused(limit, *drawing_wide, "the noisy plan: the 2 Kraus operators") &&
                std::get<Karus>(drawing_wide->m_nodes.at(1)).karus_matrices() == wide_operator_bits;
       },
       // The program's list of its nodes (8 MiB) fits beside the room, the plan's two copies do not.
       16 * kMiB},
      {"the exact value's plan copying an oracle on 10 qubits",
       [](const Limit& limit) {
         return exact_value_refused(limit, *drawing_oracle, "the noisy plan: the matrices of an oracle") &&
                std::get<QGate>(drawing_oracle->m_nodes.at(0)).m_matrix == oracle_bits &&
                std::get<Karus>(drawing_oracle->m_nodes.at(1)).karus_matrices() == halves;
       },
       // The program's list of its nodes (16 MiB) fits beside the room, the plan's two copies do not.
       24 * kMiB},
      {"the exact value's check of a noise node on 10 qubits after a drawing one",
       [](const Limit& limit) {
         return exact_value_refused(limit, *drawn_then_wide, "an exact expectation value: the check of a noise node") &&
                std::get<Karus>(drawn_then_wide->m_nodes.at(1)).karus_matrices() == widest_operator_bits &&
                std::get<Karus>(drawn_then_wide->m_nodes.at(0)).karus_matrices() == halves;
       },
       // The program's list of its nodes (16 MiB) fits beside the room, the check's sum does not.
       24 * kMiB},
      {"an oracle on 10 qubits as a row-major list",
       [](const Limit& limit) {
         return refused_leaving_inputs(State(), limit, [&](auto& out) { gate_matrix_row_major(*oracle, out); });
       }},
      // A circuit's matrix and its copy, a chain's own sites, the copy of an
      // operator list beside an empty one, the copies an evolution through
      // the matrix prints, and the isometry's steps called alone.
      {"a circuit's matrix on 12 qubits",
       [](const Limit& limit) {
         QCircuit circuit;
         circuit << create_gate("H", {11}, {});
         if (!set_room(limit)) return false;
         return refused_by_the_account([&] { circuit.matrix(); }) && circuit.gate_operations(false).size() == 1;
       }},
      {"a copy of a circuit's matrix on 10 qubits",
       [](const Limit& limit) {
         if (!set_room(limit)) return false;
         return refused_by_the_account([&] { unitary->to_eigen(); }, "a copy of the matrix of 10 qubits") &&
                unitary->dense() == unitary_bits;
       }},
      {"a chain of 1000000 qubits",
       [](const Limit& limit) { return chain_refused(1000000, limit); }},
      {"a chain of 2^31 qubits",
       [](const Limit& limit) { return chain_refused(size_t{1} << 31, limit); }},
      {"a composition of an empty list and 2 operators on 10 qubits",
       [](const Limit& limit) {
         return refused_leaving_inputs(
             std::vector{KarusMatrices{}, KarusMatrices{flat(dense(1024, 1)), flat(dense(1024, 2))}}, limit,
             [](auto& in) { NoiseUtils::get_compose_karus_matrices(in[0], in[1]); });
       }},
      {"the copies an evolution through the matrix on 10 qubits prints",
       [](const Limit& limit) {
         // The matrix itself fits the room and is printed, unread.
         if (std::freopen("/dev/null", "w", stdout) == nullptr) return false;
         const PauliOperator op({"Z9"}, {1.0});
         return refused_leaving_inputs(
             State(size_t{1} << 10, Complex(1.0 / 32.0, 0.0)), limit,
             [&](auto& in) { evolve_state_by_pauli_operator_v1(in, op); }, "the printed copy");
       },
       // The operator's matrix (16 MiB) fits, the transpose Eigen prints from does not.
       24 * kMiB},
      {"the column-by-column reduction of a matrix on 10 qubits",
       [](const Limit& limit) {
         return refused_leaving_inputs(dense(1024, 15), limit, [](auto& in) {
           IsometryDecomposition()._ccd(in, first_qubits(10), 10, 10);
         });
       }},
      {"the reduction of one column of a matrix on 10 qubits",
       [](const Limit& limit) {
         return refused_leaving_inputs(dense(1024, 16), limit, [](auto& in) {
           IsometryDecomposition()._decompose_column(first_qubits(10), 10, 1, in);
         });
       }},
      {"the completion of an isometry on 10 qubits",
       [](const Limit& limit) {
         return refused_leaving_inputs(Eigen::MatrixXcd(dense(1024, 17).leftCols(512)), limit, [](auto& in) {
           IsometryDecomposition()._knill(in, first_qubits(10), 1024, 512);
         });
       }},
  };
  return table;
}

// The check in a child on one thread (OpenBLAS maps a buffer at each
// thread's first product and spins where a cap refuses it).
std::string in_child(const std::function<bool()>& check) {
  const auto on_one_thread = [&] {
    omp_set_num_threads(1);
    return check();
  };
  return engine_test::wait_for_child(engine_test::start_child(on_one_thread),
                                     std::chrono::steady_clock::now() + std::chrono::seconds(110), 110);
}

TEST(QubitSizedBuffersPastTheMemoryLimit, UnderAnAddressSpaceCapEachIsRefusedLeavingItsInputs) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  for (const Case& c : cases())
    EXPECT_EQ(in_child([&] { return c.check([&] { return engine_test::cap_address_space(c.room); }); }), "passed")
        << c.name;
}

TEST(QubitSizedBuffersPastTheMemoryLimit, InAMemoryCgroupEachIsRefusedLeavingItsInputs) {
  if (reference::kUnderSanitizers) GTEST_SKIP() << "the sanitizer runtime maps more than the limits hold";
  for (const Case& c : cases()) {
    // Made per case: the pages a child wrote stay charged to the group.
    const std::optional<engine_test::TestGroup> group = engine_test::TestGroup::make(c.room);
    if (!group) GTEST_SKIP() << "no memory cgroup can be made here";
    EXPECT_EQ(in_child([&] { return c.check([&] { return group->enter(); }); }), "passed") << c.name;
  }
}

}  // namespace
