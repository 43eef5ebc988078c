// Cancellable calls: a scope's poll ends the engine's work at a checkpoint,
// on the calling thread and on the workers of its parallel loops, and the
// objects the call was changing stay as they were.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/StateVector.h"
#include "RozudavInformation/Unitary.h"
#include "Utils/internal/PowerOfTwoScale.h"

using namespace Korvo3;
namespace cancellation = Korvo3::cancellation;
using Korvo3::RozudavInformation::DensityMatrix;
using Korvo3::RozudavInformation::StateVector;
using Korvo3::RozudavInformation::Unitary;

namespace {

// The poll asks for the end at its `g_stop_at`-th call (never when 0) and
// notes whether any call came from another thread than the test's.
std::atomic<int> g_polls{0};
int g_stop_at = 0;
std::thread::id g_owner;
std::atomic<bool> g_foreign_poll{false};

bool counting_poll() {
  if (std::this_thread::get_id() != g_owner) g_foreign_poll = true;
  return ++g_polls == g_stop_at;
}

void reset_poll(int stop_at) {
  g_polls = 0;
  g_stop_at = stop_at;
  g_owner = std::this_thread::get_id();
  g_foreign_poll = false;
}

// Eight qubits: the unitary's columns are evolved in blocks by parallel workers.
QCircuit random_circuit(size_t gates) {
  std::mt19937_64 engine(7);
  std::uniform_int_distribution<size_t> qubit(0, 7);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  QCircuit circuit;
  circuit << QGate(H, {7}, {});
  for (size_t g = 0; g < gates; ++g) {
    const size_t a = qubit(engine), b = (a + 1 + qubit(engine) % 7) % 8;
    circuit << QGate(RY, {a}, {angle(engine)}) << QGate(CNOT, {a, b}, {});
  }
  return circuit;
}

TEST(Cancellation, ACheckpointOutsideAScopeDoesNothing) {
  EXPECT_NO_THROW(cancellation::checkpoint());
  EXPECT_EQ(cancellation::current(), nullptr);
}

TEST(Cancellation, APollThatNeverAsksLeavesTheResult) {
  const QCircuit circuit = random_circuit(40);
  const Unitary plain(circuit);
  reset_poll(0);
  const cancellation::Scope scope(&counting_poll, 0);
  const Unitary polled(circuit);
  EXPECT_TRUE(polled.dense() == plain.dense());
  EXPECT_GT(g_polls.load(), 5);
  EXPECT_FALSE(g_foreign_poll.load());
}

// Work detached from a call in progress neither polls nor ends with it,
// even once the call was asked to end; the call is back after it.
TEST(Cancellation, DetachedWorkNeitherPollsNorEnds) {
  const QCircuit circuit = random_circuit(40);
  const Unitary plain(circuit);
  reset_poll(1);
  const cancellation::Scope scope(&counting_poll, 0);
  EXPECT_THROW(cancellation::checkpoint(), cancellation::Cancelled);
  {
    const cancellation::Detached apart;
    EXPECT_EQ(cancellation::current(), nullptr);
    const Unitary detached(circuit);
    EXPECT_TRUE(detached.dense() == plain.dense());
  }
  EXPECT_EQ(g_polls.load(), 1);
  EXPECT_NE(cancellation::current(), nullptr);
  EXPECT_THROW(cancellation::checkpoint(), cancellation::Cancelled);
}

TEST(Cancellation, TheCallEndsOnAllWorkersAndOnlyTheOwnerPolls) {
  const QCircuit circuit = random_circuit(40);
  for (int stop_at : {1, 2, 5}) {
    reset_poll(stop_at);
    const cancellation::Scope scope(&counting_poll, 0);
    EXPECT_THROW(Unitary{circuit}, cancellation::Cancelled);
    EXPECT_EQ(g_polls.load(), stop_at);
    EXPECT_FALSE(g_foreign_poll.load());
  }
  EXPECT_EQ(cancellation::current(), nullptr);
}

TEST(Cancellation, ACancelledEvolutionLeavesTheState) {
  const QCircuit circuit = random_circuit(40);
  StateVector state(8);
  const StateVector before = state;
  reset_poll(3);
  const cancellation::Scope scope(&counting_poll, 0);
  EXPECT_THROW(state.update_by_evolve(circuit), cancellation::Cancelled);
  EXPECT_TRUE(state.dense() == before.dense());
}

TEST(Cancellation, AnInnerScopeJoinsTheOuterCall) {
  reset_poll(1);
  const cancellation::Scope outer(&counting_poll, 0);
  const cancellation::Scope inner(+[] { return false; }, 0);
  EXPECT_THROW(cancellation::checkpoint(), cancellation::Cancelled);
  EXPECT_EQ(g_polls.load(), 1);
}

TEST(Cancellation, PollsAreSpacedByTheInterval) {
  reset_poll(0);
  const cancellation::Scope scope(&counting_poll, 60000);
  for (int k = 0; k < 1000; ++k) cancellation::checkpoint();
  EXPECT_EQ(g_polls.load(), 0);
}

// Amplitudes near the top of the double range, 3 runs of 2^16 and a few
// more: padded to 2^18 rows, scaled down and normalised.
std::vector<std::complex<double>> huge_amplitudes() {
  std::mt19937_64 engine(11);
  std::normal_distribution<double> normal;
  std::vector<std::complex<double>> data(3 * (size_t{1} << 16) + 5);
  for (auto& a : data) a = {std::ldexp(normal(engine), 1000), std::ldexp(normal(engine), 1000)};
  return data;
}

// Every pass of a state's construction from its amplitudes (the copy and
// padding, the largest part, the scaling, the norm's largest part and sum,
// the division) reaches a checkpoint between its runs of 2^16 amplitudes,
// and the amplitudes are those of the same passes made whole, bit for bit.
TEST(Cancellation, AStateFromAmplitudesIsMadeBetweenCheckpoints) {
  const std::vector<std::complex<double>> data = huge_amplitudes();
  Eigen::MatrixXcd whole = Eigen::MatrixXcd::Zero(Eigen::Index{1} << 18, 1);
  for (size_t i = 0; i < data.size(); ++i) whole(Eigen::Index(i), 0) = data[i];
  whole = Utils::power_of_two_scaling(whole, -Utils::largest_part_exponent(whole));
  whole /= RozudavInformation::Matrix<std::complex<double>>(whole, RozudavInformation::COLUMN_VECTOR).L2();

  const StateVector plain(data);
  EXPECT_EQ(0, std::memcmp(plain.dense().data(), whole.data(), size_t(whole.size()) * sizeof(whole(0, 0))));
  reset_poll(0);
  int polls = 0;
  {
    const cancellation::Scope scope(&counting_poll, 0);
    const StateVector polled(data);
    polls = g_polls.load();
    EXPECT_EQ(0, std::memcmp(polled.dense().data(), whole.data(), size_t(whole.size()) * sizeof(whole(0, 0))));
  }
  // Seven passes over four runs each.
  EXPECT_GE(polls, 7 * 3);
  for (int stop_at = 1; stop_at <= polls; ++stop_at) {
    reset_poll(stop_at);
    const cancellation::Scope scope(&counting_poll, 0);
    EXPECT_THROW(StateVector{data}, cancellation::Cancelled) << stop_at;
    EXPECT_EQ(g_polls.load(), stop_at);
  }
}

// The zeros of a new state are written between checkpoints too, a stretch
// at a time as its pages were: a state of 64 MiB polls once between its
// pages' two stretches and once between its zeros', and its last poll ends
// the call in its zeros.
TEST(Cancellation, TheZerosOfANewStateAreWrittenBetweenCheckpoints) {
  const auto last_poll_ends = [](const char* what, const auto& make) {
    reset_poll(0);
    {
      const cancellation::Scope scope(&counting_poll, 0);
      make();
      EXPECT_EQ(g_polls.load(), 2) << what;
    }
    reset_poll(2);
    const cancellation::Scope scope(&counting_poll, 0);
    EXPECT_THROW(make(), cancellation::Cancelled) << what;
  };
  last_poll_ends("DensityMatrix(11)", [] { return DensityMatrix(11); });
  last_poll_ends("StateVector(22)", [] { return StateVector(22); });
}

}  // namespace
