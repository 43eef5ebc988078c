// The C++ side of bench/peers.py: one path of the library, on an input the
// script wrote, timed over a number of calls, its result written for the
// script to hold against the peer's.
//
//   peer_paths PATH CALLS OUT ARGS...
//
// PATH           ARGS                       OUT
// statevector    PROGRAM QUBITS             the amplitudes, complex doubles
// shots          PROGRAM QUBITS SHOTS       "outcome share" lines
// noisy_shots    PROGRAM QUBITS SHOTS P1 P2 the same, depolarizing P1 after every one-qubit gate and P2
//                                           on each qubit after every CNOT
// pauli_sum      TERMS_A TERMS_B            "letters re im" lines, qubit 0 first
// pauli_product  TERMS_A TERMS_B            the same
// transpile      PROGRAM EDGES LEVEL        the output's ElvanIR; prints its CNOTs
// translate      PROGRAM ROUTE BASIS        the same (ROUTE decompose, pass or device; BASIS cx_u3 or
//                                           cz_rx_rz); prints its two-qubit gates
// mps            PROGRAM QUBITS             the 16 probabilities of qubits 0-3 (qubit 0 on bit 0), doubles
// mps_shots      PROGRAM QUBITS SHOTS       the shares of those 16 outcomes among the shots drawn from the
//                                           chain the program makes
// mps_noisy      PROGRAM QUBITS P WALKS     the 16 probabilities averaged over WALKS trajectories (the same
//                                           seeded ones each call) of the program with depolarizing P
//                                           after every gate on its qubits
// shannon        MATRIX QUBITS              the synthesis' largest deviation from the matrix, a double;
//                                           prints its two-qubit gates
// mcx            CONTROLS                   the deviation, up to a global phase, of an X with CONTROLS
//                                           controls in {CNOT, U3} (0 past 9 controls); prints its CNOTs
//
// PROGRAM is an ElvanIR file; TERMS files hold "letters re im" lines; EDGES
// "a b" lines; MATRIX complex doubles, row-major, bit j of an index on qubit
// j. Prints the median seconds of CALLS calls (after one call whose result
// is written), then a count where the path has one.

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Korvo3.h"
#include "Median.h"

using namespace Korvo3;
using cd = std::complex<double>;

namespace {

double seconds_of(const std::function<void()>& call) {
  const auto began = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

PauliOperator read_terms(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> letters;
  std::vector<cd> coefs;
  std::string word;
  double re = 0, im = 0;
  while (in >> word >> re >> im) {
    letters.push_back(word);
    coefs.emplace_back(re, im);
  }
  return PauliOperator(letters, coefs, false);
}

void write_terms(const PauliOperator& op, size_t qubits, const std::string& path) {
  std::ofstream out(path);
  out.precision(17);
  for (const auto& [id, term] : op.terms()) {
    std::string letters(qubits, 'I');
    term.for_each_letter([&](size_t q, const auto& letter) { letters[q] = "IXYZ"[letter.m_type]; });
    out << letters << " " << term.get_coef().real() << " " << term.get_coef().imag() << "\n";
  }
}

void write_shares(const std::map<std::string, double>& shares, const std::string& path) {
  std::ofstream out(path);
  out.precision(17);
  for (const auto& [key, share] : shares)
    if (share > 0) out << key << " " << share << "\n";
}

size_t two_qubit_gates(const std::vector<QGate>& gates, const char* only = nullptr) {
  size_t count = 0;
  for (const QGate& gate : gates)
    if (gate.qubits().size() == 2 && (!only || gate.name() == only)) ++count;
  return count;
}

void write_doubles(const std::vector<double>& values, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(double)));
}

// Every gate followed by depolarizing p on each of its qubits, as Kraus nodes.
QProg with_depolarizing(const QProg& program, double p) {
  const double keep = std::sqrt(1 - 3 * p / 4), flip = std::sqrt(p / 4);
  const std::vector<std::vector<cd>> kraus = {
      {keep, 0, 0, keep}, {0, flip, flip, 0}, {0, cd(0, -flip), cd(0, flip), 0}, {flip, 0, 0, -flip}};
  QProg noisy;
  for (const QGate& gate : program.gate_operations(false)) {
    noisy << gate;
    for (size_t q : gate.qubits()) noisy << Karus({q}, kraus);
  }
  return noisy;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s PATH CALLS OUT ARGS... (see the source's header)\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1], out = argv[3];
  const int calls = std::atoi(argv[2]);
  const std::vector<std::string> args(argv + 4, argv + argc);
  std::function<void()> call, write;
  std::string count;

  std::unique_ptr<QProg> program;
  if (path != "pauli_sum" && path != "pauli_product" && path != "shannon" && path != "mcx")
    program = std::make_unique<QProg>(args[0], true);

  CPUQVM<double> machine;
  std::unique_ptr<RozudavState<QStateMPS>> chain;
  QProg result_program;
  QCircuit result_circuit, circuit;
  std::unique_ptr<DAGQCircuit> result_graph;
  PauliOperator a, b, result_operator;
  NoiseModel model;
  std::vector<std::vector<size_t>> rows;
  std::vector<double> averaged;
  Eigen::MatrixXcd matrix;

  if (path == "statevector") {
    const size_t n = std::stoul(args[1]);
    circuit = program->to_circuit();
    call = [&] {
      machine.state().set_qubits_num(n);
      machine.state().init_state();
      machine.evolve(circuit);
    };
    write = [&] {
      const auto& amplitudes = machine.current_state();
      std::ofstream file(out, std::ios::binary);
      file.write(reinterpret_cast<const char*>(amplitudes.data()), std::streamsize(amplitudes.size() * sizeof(cd)));
    };
  } else if (path == "shots" || path == "noisy_shots") {
    const size_t shots = std::stoul(args[2]);
    if (path == "noisy_shots") {
      model.add_all_qubit_rozudav_error(depolarizing_error(std::stod(args[3])), std::vector<GateType>{RX, RY, RZ});
      model.add_all_qubit_rozudav_error(depolarizing_error(std::stod(args[4])), std::vector<GateType>{CNOT});
    }
    call = [&] { machine.run(*program, shots, model); };
    write = [&] { write_shares(machine.result().get_prob_dict({}), out); };
  } else if (path == "pauli_sum" || path == "pauli_product") {
    a = read_terms(args[0]);
    b = read_terms(args[1]);
    std::string first_letters;
    std::ifstream(args[0]) >> first_letters;
    const size_t qubits = first_letters.size();
    if (path == "pauli_sum")
      call = [&] { result_operator = a + b; };
    else
      call = [&] { result_operator = a * b; };
    write = [&, qubits] { write_terms(result_operator, qubits, out); };
  } else if (path == "transpile") {
    std::vector<std::vector<int>> edges;
    std::ifstream in(args[1]);
    for (int u, v; in >> u >> v;) edges.push_back({u, v});
    const int level = std::stoi(args[2]);
    call = [&, edges, level] { result_program = Transpiler().transpile(*program, edges, {}, level, {"CNOT", "U3"}); };
    write = [&] {
      std::ofstream(out) << result_program.elvanir(17);
      count = std::to_string(two_qubit_gates(result_program.gate_operations(false), "CNOT"));
    };
  } else if (path == "translate") {
    const std::string route = args[1];
    const std::vector<std::string> names =
        args[2] == "cx_u3" ? std::vector<std::string>{"CNOT", "U3"} : std::vector<std::string>{"CZ", "RX", "RZ"};
    const std::vector<GateType> kinds = resolve_basic_gates(names);
    circuit = program->to_circuit();
    if (route == "decompose") {
      call = [&, names] { result_circuit = decompose(circuit, names); };
    } else if (route == "pass") {
      call = [&, kinds] {
        InitPass init("default", 1);
        BasicTranslationPass translation("default", 1);
        // The graph is kept with the circuit it gives, as a caller reading
        // the circuit keeps it; the previous call's goes here, as the peer's.
        auto graph = std::make_unique<DAGQCircuit>();
        graph->from_circuit(circuit, false);
        Transpiler({init, translation})
            .transpile(*graph, {}, "default", "default", "default", "default", "default", "default", 0, kinds);
        graph->circuit();
        result_graph = std::move(graph);
      };
    } else {
      call = [&, names] { result_program = Transpiler().transpile(*program, {}, {}, 0, names); };
    }
    write = [&, route] {
      const QProg written = route == "device" ? result_program
                            : route == "pass"   ? QProg(result_graph->circuit())
                                                : QProg(result_circuit);
      std::ofstream(out) << written.elvanir(17);
      count = std::to_string(two_qubit_gates(written.gate_operations(false)));
    };
  } else if (path == "mps" || path == "mps_shots") {
    const size_t n = std::stoul(args[1]);
    const auto evolve = [&, n] {
      chain = std::make_unique<RozudavState<QStateMPS>>();
      chain->state().init_state(0, 0, n);
      chain->process_operations(program->m_nodes, false);
    };
    if (path == "mps") {
      call = evolve;
      write = [&] {
        std::vector<double> probabilities;
        chain->state().pmeasure({0, 1, 2, 3}, probabilities);
        write_doubles(probabilities, out);
      };
    } else {
      const int shots = std::stoi(args[2]);
      call = [&, evolve, shots] {
        evolve();
        rows = chain->state().measure_all_noncollapsing({0, 1, 2, 3}, shots);
      };
      write = [&] {
        std::vector<double> shares(16, 0.0);
        for (const auto& row : rows) shares[row[0] | row[1] << 1 | row[2] << 2 | row[3] << 3] += 1.0 / rows.size();
        write_doubles(shares, out);
      };
    }
  } else if (path == "mps_noisy") {
    const size_t n = std::stoul(args[1]);
    const QProg noisy = with_depolarizing(*program, std::stod(args[2]));
    const int walks = std::stoi(args[3]);
    call = [&, n, walks, noisy] {
      // Every call draws the same trajectories, so the written result is
      // what each timed call computes and two runs can be held side by side.
      internal::reseed_random_generator(2024);
      averaged.assign(16, 0.0);
      for (int walk = 0; walk < walks; ++walk) {
        RozudavState<QStateMPS> one;
        one.state().init_state(0, 0, n);
        one.process_operations(noisy.m_nodes, false);
        std::vector<double> probabilities;
        one.state().pmeasure({0, 1, 2, 3}, probabilities);
        for (size_t i = 0; i < 16; ++i) averaged[i] += probabilities[i] / walks;
      }
    };
    write = [&] { write_doubles(averaged, out); };
  } else if (path == "shannon") {
    const size_t n = std::stoul(args[1]), side = size_t{1} << n;
    std::vector<cd> entries(side * side);
    std::ifstream(args[0], std::ios::binary)
        .read(reinterpret_cast<char*>(entries.data()), std::streamsize(entries.size() * sizeof(cd)));
    matrix = Eigen::Map<Eigen::Matrix<cd, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(entries.data(), side, side);
    std::vector<size_t> qubits(n);
    for (size_t q = 0; q < n; ++q) qubits[q] = q;
    call = [&, qubits] { result_circuit = QSDecomposition().synthesize_qcircuit(matrix, qubits, QSD, true); };
    write = [&] {
      write_doubles({(result_circuit.matrix() - matrix).cwiseAbs().maxCoeff()}, out);
      count = std::to_string(two_qubit_gates(result_circuit.gate_operations(false)));
    };
  } else if (path == "mcx") {
    const size_t controls = std::stoul(args[0]);
    std::vector<size_t> listed(controls);
    for (size_t c = 0; c < controls; ++c) listed[c] = c + 1;
    circuit << create_gate("X", {0}, {}).control(listed);
    call = [&] { result_circuit = decompose(circuit, {"CNOT", "U3"}); };
    write = [&] {
      double deviation = 0;
      if (controls <= 9) {
        const Eigen::MatrixXcd want = circuit.matrix(), got = result_circuit.matrix();
        const cd phase = (want.adjoint() * got).trace() / double(want.rows());
        deviation = (got - phase * want).cwiseAbs().maxCoeff() + std::abs(std::abs(phase) - 1);
      }
      write_doubles({deviation}, out);
      count = std::to_string(two_qubit_gates(result_circuit.gate_operations(false), "CNOT"));
    };
  } else {
    std::fprintf(stderr, "unknown path %s\n", path.c_str());
    return 2;
  }

  call();
  write();
  std::vector<double> times;
  for (int c = 0; c < calls; ++c) times.push_back(seconds_of(call));
  std::printf("%.9f %s\n", bench_figures::median(times), count.c_str());
}
