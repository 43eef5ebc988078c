// Cancellable calls: a scope's poll ends the engine's work at a checkpoint,
// on the calling thread and on the workers of its parallel loops, and the
// objects the call was changing stay as they were.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "RozudavInformation/StateVector.h"
#include "RozudavInformation/Unitary.h"

using namespace Korvo3;
namespace cancellation = Korvo3::cancellation;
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

}  // namespace
