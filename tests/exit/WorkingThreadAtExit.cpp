// A user's program that returns from main while a thread of its own loops one
// kind of the library's calls, named on the command line: gates, reader,
// transpiler, runs, channels or drawing. Returning from main runs exit(), which
// destroys static objects while the thread goes on, so none that a call reads
// may be among them: the process must end with main's status, 0. Status 2
// names an unknown kind, 3 a call that failed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <thread>

#include "Korvo3.h"

using namespace Korvo3;

namespace {

// Everything below is made inside the calls: the program's own static
// objects would be destroyed under the thread as well.

void make_gates() {
  const QGate gates[] = {create_gate("H", {0}, {}),          create_gate("RX", {0}, {0.5}),
                         create_gate("U3", {1}, {0.1, 0.2, 0.3}), create_gate("CNOT", {0, 1}, {}),
                         create_gate("CRZ", {0, 1}, {0.4}),   create_gate("RZZ", {0, 2}, {0.3}),
                         create_gate("TOFFOLI", {0, 1, 2}, {})};
  for (const QGate& gate : gates)
    if (gate.matrix(true).rows() == 0 || gate_type_name(gate.gate_type()).empty()) throw std::logic_error("gates");
  if (create_gate("IDLE", {2}, {3}).gate_type() != IDLE) throw std::logic_error("gates");
}

void read_text() {
  const QProg program(
      "QINIT 3\nCREG 3\nH q[0]\nCNOT q[0],q[1]\nRX q[2],(0.5)\nU3 q[1],(0.1,0.2,0.3)\nCNOT q[1],q[2]\n"
      "DAGGER\nS q[2]\nCR q[0],q[2],(0.25)\nENDDAGGER\nCONTROL q[0]\nRY q[1],(PI/4)\nENDCONTROL\n"
      "TOFFOLI q[0],q[1],q[2]\nMEASURE q[0],c[0]\n",
      false);
  if (program.elvanir().empty()) throw std::logic_error("reader");
}

void transpile() {
  QCircuit ghz;
  ghz << create_gate("H", {0}, {}) << create_gate("CNOT", {0, 1}, {}) << create_gate("CNOT", {0, 2}, {})
      << create_gate("CRX", {2, 1}, {0.3}) << create_gate("SWAP", {0, 2}, {});
  const QProg routed = Transpiler().transpile(QProg(ghz), {{0, 1}, {1, 2}}, {{0, 0}, {1, 1}, {2, 2}}, 2, {"CNOT", "U3"});
  QCircuit toffoli;
  toffoli << create_gate("TOFFOLI", {0, 1, 2}, {});
  const QCircuit unrolled = decompose(toffoli, {"CZ", "RX", "RZ"});
  const QCircuit synthesised = decompose(create_gate("ISWAP", {0, 1}, {}).matrix(true), {0, 1}, {"U3", "CNOT"});
  if (routed.elvanir().empty() || unrolled.elvanir().empty() || synthesised.elvanir().empty())
    throw std::logic_error("transpiler");
}

void run() {
  QCircuit bell;
  bell << create_gate("H", {0}, {}) << create_gate("CNOT", {0, 1}, {}) << create_gate("RY", {2}, {0.7});
  QProg measured(bell);
  measured << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
  NoiseModel noise;
  noise.add_rozudav_error(depolarizing_error(0.05), H, {0});
  noise.add_read_out_error({{0.97, 0.03}, {0.05, 0.95}}, 1);
  CPUQVM<double> machine;
  machine.run(measured, 50, noise);
  CPUQVM<float> single;
  single.run(QProg(bell), 0, NoiseModel());
  const Hamiltonian h(PauliOperator({{"Z0 Z1", 1.0}, {"X2", 0.5}}));
  const double value = expval_hamiltonian(QProg(bell), h, 1, NoiseModel(), 1, "CPU");
  RozudavState<QStateMPS> chain;
  chain.state().init_state(0, 0, 3);
  chain.process_operations(QProg(bell).m_nodes, false);
  if (machine.result().get_prob_dict({}).empty() || !(value < 2) || chain.state().get_state_vector().empty())
    throw std::logic_error("runs");
}

// Conversions that decompose and multiply through LAPACK and BLAS.
void convert_channels() {
  using namespace RozudavInformation;
  const Eigen::Index d = 16;
  Eigen::MatrixXcd shift = Eigen::MatrixXcd::Zero(d, d);
  for (Eigen::Index k = 0; k < d; ++k) shift((k + 1) % d, k) = 1;
  const Kraus noise(std::vector<Eigen::MatrixXcd>{std::sqrt(0.9) * Eigen::MatrixXcd::Identity(d, d),
                                                   std::sqrt(0.1) * shift});
  const Kraus back{Choi(noise)};
  if (!PTM(back).is_equal_with(PTM(noise))) throw std::logic_error("channels");
}

void draw() {
  QCircuit circuit;
  circuit << create_gate("H", {0}, {}) << create_gate("CNOT", {0, 1}, {}) << create_gate("RZ", {1}, {0.25});
  std::ostringstream picture;
  picture << circuit;
  if (picture.str().empty()) throw std::logic_error("drawing");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  void (*call)() = kind == "gates"        ? make_gates
                   : kind == "reader"     ? read_text
                   : kind == "transpiler" ? transpile
                   : kind == "runs"       ? run
                   : kind == "channels"   ? convert_channels
                   : kind == "drawing"    ? draw
                                          : nullptr;
  if (call == nullptr) return 2;
  // Heap-held, never freed: the thread reads them after main has returned.
  auto* const calls = new std::atomic<long>(0);
  auto* const failed = new std::atomic<bool>(false);
  std::thread([=] {
    try {
      for (;;) {
        call();
        calls->fetch_add(1);
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
      failed->store(true);
      calls->fetch_add(1);
    }
  }).detach();
  // The first call builds what the calls use at their first use; main
  // returns while later ones run.
  while (calls->load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return failed->load() ? 3 : 0;
}
