// A user's program that calls the library from its own OpenMP region, built
// on the umbrella header and linked like any program of the library's users.
// Run with a small OMP_STACKSIZE, it shows what the library's calls need of
// the stacks of threads it did not start: each thread of the region runs the
// calls named on the command line (without one, all but those low on the
// stack; OMP_NUM_THREADS sets the threads), and the program ends with 0 only
// when every thread got the right answers. The calls touch every per-thread
// object of the library: the engines of measurements,
// sampling, Pauli errors and read-out errors, and the noisy walker. An
// argument frames=N has each call made below N bytes of the caller's own
// frames, as from a program a few calls deep.
#include <omp.h>

#include <alloca.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Korvo3.h"

using namespace Korvo3;

namespace {

constexpr double kTolerance = 1e-9;
// Stack taken before the call by low_on_stack.
constexpr size_t kLowStack = size_t{8} << 10;

// A three-qubit unitary with every qubit entangled and no symmetry to exploit.
QCircuit scrambler() {
  QCircuit c;
  for (size_t q = 0; q < 3; ++q) c << create_gate("RY", {q}, {0.4 + 0.3 * q}) << create_gate("RZ", {q}, {1.1 - 0.2 * q});
  c << create_gate("CNOT", {0, 1}, {}) << create_gate("CNOT", {1, 2}, {}) << create_gate("RX", {2}, {0.7});
  return c;
}

QProg measured_bell() {
  QProg program;
  program << create_gate("H", {0}, {}) << create_gate("CNOT", {0, 1}, {});
  program << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
  return program;
}

// The call: three Hadamards spread the state evenly.
bool evolve() {
  QCircuit c;
  for (size_t q = 0; q < 3; ++q) c << create_gate("H", {q}, {});
  RozudavInformation::StateVector s{size_t(3)};
  s.update_by_evolve(c);
  const Eigen::MatrixXcd amplitudes = s.get_state_data().dense();
  return amplitudes.size() == 8 && (amplitudes.array().abs() - std::sqrt(0.125)).abs().maxCoeff() < kTolerance;
}

// A state of 8 MiB, large enough that its allocation is first compared with
// the memory the process may still take (the cgroups found and read on the
// region's thread), and a program wide enough that the machine transpiles
// it: H on each of 19 qubits spreads the state evenly.
bool wide_state() {
  QCircuit c;
  for (size_t q = 0; q < 19; ++q) c << create_gate("H", {q}, {});
  CPUQVM<double> machine;
  machine.run(QProg(c), 1, NoiseModel());
  const std::vector<std::complex<double>> state = machine.current_state();
  const double amplitude = std::sqrt(1.0 / double(state.size()));
  return state.size() == (size_t{1} << 19) &&
         std::all_of(state.begin(), state.end(), [&](std::complex<double> a) { return std::abs(a - amplitude) < kTolerance; });
}

// Shots sampled from one final state: a Bell pair reads 00 or 11 only.
bool sample() {
  CPUQVM<double> machine;
  machine.run(measured_bell(), 1000, NoiseModel());
  const QResult result = machine.result();
  for (const auto& [outcome, count] : result.m_counts)
    if (outcome != "00" && outcome != "11") return false;
  return result.m_shots == 1000;
}

// Shot by shot with Pauli errors and read-out errors.
bool noisy() {
  NoiseModel noise;
  noise.add_rozudav_error(depolarizing_error(0.2), H, {0});
  noise.add_read_out_error({{0.9, 0.1}, {0.2, 0.8}}, 1);
  CPUQVM<double> machine;
  machine.run(measured_bell(), 200, noise);
  return machine.result().m_shots == 200;
}

bool is_unitary(const Eigen::MatrixXcd& u) {
  return u.rows() == u.cols() && (u.adjoint() * u - Eigen::MatrixXcd::Identity(u.rows(), u.cols())).norm() < kTolerance;
}

bool matrix() { return is_unitary(scrambler().matrix()); }

// The spectral norm of a unitary is 1.
bool l2() {
  const RozudavInformation::Matrix<std::complex<double>> u(scrambler().matrix());
  return std::abs(u.L2() - 1.0) < kTolerance;
}

// The synthesised circuit gives the unitary back, up to a global phase.
bool qsd() {
  const Eigen::MatrixXcd u = scrambler().matrix();
  const Eigen::MatrixXcd back = QSDecomposition().synthesize_qcircuit(u, {0, 1, 2}, QSD, true).matrix();
  const std::complex<double> overlap = (back.adjoint() * u).trace() / 8.0;
  return std::abs(std::abs(overlap) - 1.0) < kTolerance && (back * overlap - u).norm() < 1e-7;
}

// The same at 4, 5 and 6 qubits, a unitary entangling every qubit.
template <size_t kQubits>
bool qsd_wide() {
  QCircuit c;
  for (size_t q = 0; q < kQubits; ++q) c << create_gate("RY", {q}, {0.4 + 0.3 * q}) << create_gate("RZ", {q}, {1.1 - 0.2 * q});
  for (size_t q = 0; q + 1 < kQubits; ++q) c << create_gate("CNOT", {q, q + 1}, {});
  c << create_gate("RX", {kQubits - 1}, {0.7});
  const Eigen::MatrixXcd u = c.matrix();
  std::vector<size_t> qubits(kQubits);
  for (size_t q = 0; q < kQubits; ++q) qubits[q] = q;
  const Eigen::MatrixXcd back = QSDecomposition().synthesize_qcircuit(u, qubits, QSD, true).matrix();
  const std::complex<double> overlap = (back.adjoint() * u).trace() / double(u.rows());
  return std::abs(std::abs(overlap) - 1.0) < kTolerance && (back * overlap - u).norm() < 1e-7;
}

// A map of two 16 x 16 operators whose Choi matrix is not Hermitian: its
// conversion into Kraus operators takes the singular value stages, whose
// LAPACK routines keep work arrays on the stack.
bool kraus() {
  Eigen::MatrixXcd a(16, 16), b(16, 16);
  for (Eigen::Index i = 0; i < 16; ++i)
    for (Eigen::Index j = 0; j < 16; ++j) {
      a(i, j) = {std::sin(1.0 + i + 3.0 * j), std::cos(2.0 * i - j)};
      b(i, j) = {std::cos(0.5 * i + j), std::sin(i - 2.0 * j)};
    }
  const RozudavInformation::Kraus map(std::vector<Eigen::MatrixXcd>{a}, std::vector<Eigen::MatrixXcd>{b});
  const RozudavInformation::Kraus back{RozudavInformation::Choi(map)};
  return RozudavInformation::Choi(back).is_equal_with(RozudavInformation::Choi(map));
}

#ifdef KORVO_PROGRAM_TLS
// Thread-local storage of the program's own: beside the CUDA runtime's
// page-aligned block it takes another page of every thread's stack.
[[gnu::used]] thread_local char program_storage[KORVO_PROGRAM_TLS] = {1};
#endif

// `count` operators of `side` x `side`, each different, none a multiple of
// another.
std::vector<Eigen::MatrixXcd> operators(Eigen::Index side, size_t count, double shift) {
  std::vector<Eigen::MatrixXcd> ops;
  for (size_t k = 0; k < count; ++k) {
    Eigen::MatrixXcd a(side, side);
    for (Eigen::Index i = 0; i < side; ++i)
      for (Eigen::Index j = 0; j < side; ++j)
        a(i, j) = {std::sin(1.0 + i + 3.0 * j + shift + 0.7 * double(k)), std::cos(2.0 * i - j + 0.3 * double(k * k))};
    ops.push_back(a);
  }
  return ops;
}

// Kraus{Choi{map}} gives the map's Choi matrix back: a map of `count`
// operators of `side` x `side` (its Choi matrix Hermitian: the
// eigen-solver's road, Eigen's own for a Choi matrix of side 16 and less),
// or of `count` pairs (not Hermitian: the singular values' road).
template <Eigen::Index side, size_t count, bool pairs>
bool kraus_of() {
  const RozudavInformation::Kraus map =
      pairs ? RozudavInformation::Kraus(operators(side, count, 0.0), operators(side, count, 0.5))
            : RozudavInformation::Kraus(operators(side, count, 0.0));
  const RozudavInformation::Kraus back{RozudavInformation::Choi(map)};
  return RozudavInformation::Choi(back).is_equal_with(RozudavInformation::Choi(map));
}

// Runs `call` with kLowStack of the stack taken, as on a processor whose
// register state is larger: the dynamic linker keeps all of it on the stack
// while it binds a symbol at its first call, some 10 KiB with AVX-512 and
// AMX, where this one may save less. Every route must hand its work to a
// deep stack before it loads OpenBLAS, binds its symbols or runs its kernels.
template <class Call>
bool low_on_stack(const Call& call) {
  volatile char* const taken = static_cast<char*>(alloca(kLowStack));
  taken[0] = 0;
  const bool right = call();
  return right && taken[0] == 0;
}

// The conversion of kraus(), the product road's first use among them.
bool kraus_low() { return low_on_stack(kraus); }

// A four-qubit unitary channel acts on a density matrix through its
// superoperator of 256 x 256, the matrix-vector road's first use: it gives
// the state the circuit makes. Only the channel's calls run low on the
// stack (a gate's first making binds symbols of its own).
bool superop_low() {
  QCircuit c;
  for (size_t q = 0; q < 4; ++q) c << create_gate("RY", {q}, {0.3 + 0.2 * q});
  for (size_t q = 0; q + 1 < 4; ++q) c << create_gate("CNOT", {q, q + 1}, {});
  const Eigen::MatrixXcd u = c.matrix();
  RozudavInformation::StateVector s{size_t(4)};
  Eigen::MatrixXcd rho;
  const bool ran = low_on_stack([&] {
    const RozudavInformation::Kraus map(std::vector<Eigen::MatrixXcd>{u});
    rho = RozudavInformation::SuperOp(map).evolve(s).get_density_matrix().dense();
    return true;
  });
  s.update_by_evolve(c);
  const Eigen::VectorXcd psi = s.get_state_data().dense();
  return ran && rho.rows() == 16 && (rho - psi * psi.adjoint()).norm() < kTolerance;
}

// A circuit nested to the documented limit, every third level daggered and
// one level controlled. Built in a frame of its own, which has ended by the
// time the circuit is walked, as in a user's program.
[[gnu::noinline]] QCircuit nested_circuit() {
  QCircuit deep;
  deep << create_gate("RX", {0}, {0.3});
  for (size_t level = 1; level <= kMaxNesting; ++level) {
    QCircuit outer;
    if (level % 2)
      outer << create_gate("RY", {level % 4 / 2}, {0.1 + 0.01 * double(level % 7)});
    else
      outer << create_gate("CNOT", {level % 4 / 2, 1 - level % 4 / 2}, {});
    outer << std::move(deep);
    if (level % 3 == 0) outer.dagger_in_place();
    if (level == kMaxNesting / 2) outer.add_control_in_place({2});
    deep = std::move(outer);
  }
  return deep;
}

[[gnu::noinline]] std::vector<std::complex<double>> final_state(const QCircuit& circuit) {
  CPUQVM<double> machine;
  machine.run(QProg(circuit), 1, NoiseModel());
  return machine.current_state();
}

// Running the nested circuit, its matrix and its ElvanIR give what its
// flattened gates give, with the nesting walked on the region's stack.
bool nested() {
  const QCircuit deep = nested_circuit();
  QCircuit flat;
  for (const QGate& gate : deep.gate_operations()) flat << gate;
  if (flat.gate_operations().size() != kMaxNesting + 1) return false;
  const std::vector<std::complex<double>> walked = final_state(deep), expected = final_state(flat);
  for (size_t i = 0; i < expected.size(); ++i)
    if (walked.size() != expected.size() || std::abs(walked[i] - expected[i]) > kTolerance) return false;
  if ((QCircuit(deep).matrix() - flat.matrix()).norm() > kTolerance) return false;
  const std::string text = deep.elvanir();
  return text.rfind("QINIT 3\n", 0) == 0 && text.find("ENDDAGGER") != std::string::npos &&
         QProg(deep).elvanir() == QProg(flat).elvanir();
}

// 300 gates on 8 qubits, every pair of qubits met by a CNOT somewhere, so
// that routing onto a line takes many swaps.
QProg routed_program() {
  QProg program;
  uint64_t state = 12345;
  const auto next = [&](uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (size_t g = 0; g < 300; ++g) {
    const size_t a = next(8);
    if (g % 3 == 0) {
      const size_t b = (a + 1 + next(7)) % 8;
      program << create_gate("CNOT", {a, b}, {});
    } else {
      program << create_gate(g % 3 == 1 ? "RY" : "RZ", {a}, {0.1 + 0.01 * double(next(300))});
    }
  }
  return program;
}

std::string transpiled_text() {
  std::vector<std::vector<int>> line;
  for (int q = 0; q + 1 < 8; ++q) line.push_back({q, q + 1});
  return Transpiler().transpile(routed_program(), line, {}, 2, {"CNOT", "U3"}).elvanir();
}

// The program's transpiling on the main thread, before the region: the
// routing is seeded from its input, so every thread's must read the same.
std::string g_transpiled;

// The public transpiler at level 2, routing onto a line: its passes (the
// swap search above all) take more stack than a small region thread has.
bool transpile() {
  const std::string text = transpiled_text();
  return !g_transpiled.empty() && text == g_transpiled;
}

// Nothing but the region's start: whether the runtime starts threads on
// stacks of the size asked for.
bool start() { return true; }

struct Call {
  const char* name;
  bool (*run)();
  bool named_only = false;  // left out of the run of every call
};
constexpr Call kCalls[] = {{"evolve", evolve}, {"wide_state", wide_state}, {"sample", sample}, {"noisy", noisy}, {"matrix", matrix},
                           {"l2", l2},         {"qsd", qsd},       {"kraus", kraus},
                           {"nested", nested},
                           {"kraus_low", kraus_low, true},
                           {"superop_low", superop_low, true},
                           {"start", start, true},
                           {"qsd4", qsd_wide<4>, true},
                           {"qsd5", qsd_wide<5>, true},
                           {"qsd6", qsd_wide<6>, true},
                           {"kraus1", kraus_of<16, 1, false>, true},
                           {"kraus3", kraus_of<16, 3, false>, true},
                           {"kraus16", kraus_of<16, 16, false>, true},
                           {"kraus_pairs1", kraus_of<16, 1, true>, true},
                           {"kraus_pairs3", kraus_of<16, 3, true>, true},
                           {"kraus_pairs16", kraus_of<16, 16, true>, true},
                           {"kraus4x4_1", kraus_of<4, 1, false>, true},
                           {"kraus4x4_3", kraus_of<4, 3, false>, true},
                           {"kraus4x4_16", kraus_of<4, 16, false>, true},
                           {"kraus4x4_pairs1", kraus_of<4, 1, true>, true},
                           {"kraus4x4_pairs3", kraus_of<4, 3, true>, true},
                           {"kraus4x4_pairs16", kraus_of<4, 16, true>, true},
                           {"transpile", transpile, true}};

// Bytes of the caller's own frames below which each call is made.
size_t g_own_frames = 0;

bool with_own_frames(bool (*call)()) {
  if (g_own_frames == 0) return call();
  volatile char* const taken = static_cast<char*>(alloca(g_own_frames));
  taken[0] = 0;
  taken[g_own_frames - 1] = 0;
  const bool right = call();
  return right && taken[0] == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Call> chosen;
  for (int a = 1; a < argc; ++a)
    if (std::string(argv[a]).rfind("frames=", 0) == 0) g_own_frames = std::stoul(argv[a] + 7);
  const bool frames_only = argc == 2 && g_own_frames > 0;
  for (const Call& call : kCalls)
    if (((argc < 2 || frames_only) && !call.named_only) || std::find_if(argv + 1, argv + argc, [&](const char* a) { return call.name == std::string(a); }) != argv + argc)
      chosen.push_back(call);
  if (chosen.empty()) {
    std::fprintf(stderr, "no such call; known: evolve wide_state sample noisy matrix l2 qsd kraus nested kraus_low superop_low start qsd4 qsd5 qsd6 "
                 "kraus1 kraus3 kraus16 kraus_pairs1 kraus_pairs3 kraus_pairs16 kraus4x4_1 kraus4x4_3 kraus4x4_16 "
                 "kraus4x4_pairs1 kraus4x4_pairs3 kraus4x4_pairs16 transpile (and frames=N)\n");
    return 2;
  }
  if (std::any_of(chosen.begin(), chosen.end(), [](const Call& call) { return call.run == transpile; }))
    g_transpiled = transpiled_text();
  std::atomic<int> wrong{0};
#pragma omp parallel
  {
    for (const Call& call : chosen)
      if (!with_own_frames(call.run)) {
        std::fprintf(stderr, "thread %d: %s gave a wrong answer\n", omp_get_thread_num(), call.name);
        wrong.fetch_add(1);
      }
  }
  return wrong.load() == 0 ? 0 : 1;
}
