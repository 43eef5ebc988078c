"""Small calls keep the interpreter lock, long ones let it go; both ways give the same answers and keep the
same promises. A small call waits for nothing while it holds the interpreter lock: on an object that a
long call of another thread holds, it waits as a long call does, without the lock, and other threads run
meanwhile; inside a long call of its own thread (a signal handler) it is refused the object that call
holds. No signal handler and no other thread sees an object that a small call is changing half changed."""

import cmath
import math

import numpy as np
import pytest

import ambrel
import brisane
import korvo
from children import run_script

# Sizes from one amplitude-gate to far beyond every route's limit, so that each route is checked on both
# sides of its limit wherever the limit is set.
QUBITS = range(1, 11)
PADDING = (0, 1, 40)


def ry(theta):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return np.array([[c, -s], [s, c]])


def angles(n):
    return [0.3 + 0.7 * q for q in range(n)]


def product_circuit(n, padding):
    """RY on every qubit, then `padding` pairs of X on qubit 0 (which cancel): the same operator at a
    growing size."""
    c = korvo.QCircuit()
    for q, theta in enumerate(angles(n)):
        c << korvo.create_gate("RY", [q], [theta])
    for _ in range(padding):
        c << korvo.create_gate("X", [0]) << korvo.create_gate("X", [0])
    return c


def product_unitary(n):
    """Bit q of an index is qubit q: the highest qubit's factor comes first."""
    u = np.eye(1)
    for theta in angles(n):
        u = np.kron(ry(theta), u)
    return u


@pytest.mark.parametrize("padding", PADDING)
@pytest.mark.parametrize("n", QUBITS)
def test_evolutions_agree_with_the_product_state_at_every_size(n, padding):
    circuit = product_circuit(n, padding)
    psi = product_unitary(n)[:, 0]
    state = brisane.StateVector(n)
    assert state.update_by_evolve(circuit) is state
    assert np.allclose(state.ndarray(), psi, atol=1e-12)
    assert np.allclose(brisane.StateVector(n).evolve(circuit).ndarray(), psi, atol=1e-12)
    if n <= 6:
        rho = brisane.DensityMatrix(n)
        rho.update_by_evolve(circuit)
        assert np.allclose(rho.ndarray(), np.outer(psi, psi.conj()), atol=1e-12)
        assert np.allclose(brisane.DensityMatrix(n).evolve(circuit).ndarray(), np.outer(psi, psi.conj()), atol=1e-12)
        assert np.allclose(brisane.Unitary(circuit).ndarray(), product_unitary(n), atol=1e-12)


def dephasing(n, p):
    z = np.diag([(-1.0) ** bin(i).count("1") for i in range(2 ** n)])
    return [math.sqrt(1 - p) * np.eye(2 ** n), math.sqrt(p) * z]


@pytest.mark.parametrize("n", [1, 2, 3])
def test_channel_conversions_and_evolutions_agree_with_the_kraus_sum_at_every_size(n):
    operators = dephasing(n, 0.2)
    psi = product_unitary(n)[:, 0]
    rho = np.outer(psi, psi.conj())
    expected = sum(a @ rho @ a.conj().T for a in operators)
    kraus = brisane.Kraus(operators)
    for channel in (kraus, brisane.Choi(kraus), brisane.SuperOp(kraus), brisane.PTM(kraus), brisane.Chi(kraus),
                    brisane.Kraus(brisane.Choi(kraus)), brisane.SuperOp(brisane.PTM(brisane.Choi(kraus)))):
        state = brisane.DensityMatrix(n)
        state.update_by_evolve(product_circuit(n, 0))
        assert np.allclose(channel.evolve(state).ndarray(), expected, atol=1e-9), type(channel).__name__


@pytest.mark.parametrize("padding", PADDING)
@pytest.mark.parametrize("n", QUBITS)
def test_expectations_and_gradients_agree_with_the_product_state_at_every_size(n, padding):
    # <Z0> = cos(theta_0) whatever the other qubits do.
    c = ambrel.Ambrel()
    c.set_Param([n])
    for q in range(n):
        c << korvo.RY(q, c.Param([q]))
    for _ in range(padding):
        c << korvo.create_gate("X", [n - 1]) << korvo.create_gate("X", [n - 1])
    values = np.array(angles(n))
    h = korvo.Hamiltonian({"Z0": 1.0})
    result = c(values)
    assert result.expval_hamiltonian(h)[0] == pytest.approx(math.cos(values[0]), abs=1e-12)
    assert result.expval_at([0]) == pytest.approx(math.cos(values[0]), abs=1e-12)
    gradients = c.get_gradients(values, h, ambrel.ADJOINT_DIFF).gradients()
    assert np.allclose(gradients, [-math.sin(values[0])] + [0.0] * (n - 1), atol=1e-12)
    both = c.get_gradients_and_expectation(np.concatenate([values, values]), h, 2, ambrel.ADJOINT_DIFF)
    assert both.at(1).expectation_val() == pytest.approx(math.cos(values[0]), abs=1e-12)


SETUP = """
import signal, sys, threading, time
import numpy as np
import ambrel, brisane, korvo
from workloads import chain, variational

# A circuit evolves a state of as many qubits as it spans: these are for 2 qubits.
X1 = korvo.QCircuit() << korvo.create_gate("X", [1])
H1 = korvo.QCircuit() << korvo.create_gate("H", [1])
BASIS = [np.eye(4)[0], np.eye(4)[2]]

def waiting_runs_beside(long_call, small_call):
    # The long call holds the object in a thread of its own; a small call on it from a second thread
    # must wait for it without the interpreter lock: this thread keeps counting meanwhile.
    inside = threading.Thread(target=long_call)
    inside.start()
    time.sleep(0.05)
    ended = []
    waiter = threading.Thread(target=lambda: ended.append((inside.is_alive(), small_call())))
    waiter.start()
    counted = 0
    while waiter.is_alive():
        counted += 1
    inside.join()
    assert counted > 1000, counted
    began_while_held, answer = ended[0]
    assert began_while_held
    return answer
"""

WAITS = {
    "a StateVector updated by a long circuit": """
s = brisane.StateVector(2)
long = chain(2, 100000)
waiting_runs_beside(lambda: s.update_by_evolve(long), lambda: s.update_by_evolve(X1))
# The small update came after the long one, neither lost.
expected = brisane.StateVector(2).update_by_evolve(long).update_by_evolve(X1)
assert np.array_equal(s.ndarray(), expected.ndarray())
""",
    "a DensityMatrix updated by a long circuit": """
rho = brisane.DensityMatrix(2)
long = chain(2, 100000)
waiting_runs_beside(lambda: rho.update_by_evolve(long), lambda: rho.update_by_evolve(X1))
expected = brisane.DensityMatrix(2).update_by_evolve(long).update_by_evolve(X1)
assert np.array_equal(rho.ndarray(), expected.ndarray())
""",
    "an Ambrel in a long gradient": """
c = variational(14)
for _ in range(300):
    chain(14, 1, c)
h = korvo.Hamiltonian({"Z0": 1.0})
total = waiting_runs_beside(lambda: c.get_gradients(np.linspace(0, 1, 14), h, ambrel.ADJOINT_DIFF),
                            lambda: c.mutable_parameter_total())
assert total == 14
""",
    "a VQCResult in a long evaluation": """
c = variational(20)
chain(20, 30, c)
result = c(np.linspace(0, 1, 20))
h = korvo.Hamiltonian({"Z0": 1.0})
value = waiting_runs_beside(lambda: result.expval_hamiltonian(h), lambda: result.expval_at([0]))
assert value == result.expval_hamiltonian(h)[0]  # the value the long evaluation stored
""",
}


@pytest.mark.parametrize("case", WAITS)
def test_a_small_call_on_an_object_another_thread_holds_waits_without_the_interpreter_lock(case):
    child = run_script(SETUP + WAITS[case] + "\nprint('ok')\n", timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.split() == ["ok"]


def test_a_handler_inside_a_long_call_on_a_small_object_is_refused_that_object_only():
    code = """
s = brisane.StateVector(2)
other = brisane.StateVector(2)
seen = []
def handler(*_):
    for use in (lambda: s.update_by_evolve(H1), lambda: s.evolve(H1), lambda: other.update_by_evolve(H1)):
        try:
            use()
            seen.append("ok")
        except RuntimeError as error:
            seen.append(str(error))
long = chain(2, 200000)
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.2)
s.update_by_evolve(long)
print(seen)
"""
    child = run_script(SETUP + code, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    refused = ("this StateVector is in use by a call on this thread; a signal handler cannot use it until the call "
               "it interrupted returns")
    # evolve reads a copy and changes nothing: it is never refused.
    assert child.stdout.strip() == repr([refused, "ok", "ok"])


def test_handlers_between_small_calls_see_whole_states_and_are_never_refused():
    code = """
s = brisane.StateVector(2)
rho = brisane.DensityMatrix(2)
seen, refused = [0], []
def handler(*_):
    try:
        for state in (s, rho):
            values = state.ndarray()
            vector = values if values.ndim == 1 else np.diag(values)
            assert any(np.array_equal(vector, b) for b in BASIS), values
            state.update_by_evolve(X1)
        seen[0] += 1
    except RuntimeError as error:
        refused.append(str(error))
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.0002, 0.0002)
end = time.monotonic() + 1.0
while time.monotonic() < end:
    s.update_by_evolve(X1)
    rho.update_by_evolve(X1)
signal.setitimer(signal.ITIMER_REAL, 0)
print(seen[0] > 10, refused[:1])
"""
    child = run_script(SETUP + code, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "True []"


def test_other_threads_never_see_a_small_update_half_done():
    code = """
sys.setswitchinterval(1e-6)
s = brisane.StateVector(2)
rho = brisane.DensityMatrix(2)
c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.RY(0, c.Param([0]))
stop, bad, reads, grown_at = threading.Event(), [], [0], [-1]
def toggle():
    while not stop.is_set():
        s.update_by_evolve(X1)
        rho.update_by_evolve(X1)
        # One pair of gates per read: appends are cheap, and a circuit grown
        # without bound would make each gradient read slower than the last.
        if grown_at[0] != reads[0]:
            grown_at[0] = reads[0]
            c << korvo.create_gate("X", [1]) << korvo.create_gate("X", [1])
def read():
    while not stop.is_set():
        for state in (s, rho):
            values = state.ndarray()
            vector = values if values.ndim == 1 else np.diag(values)
            if not any(np.array_equal(vector, b) for b in BASIS):
                bad.append(values)
        value = c.get_gradients_and_expectation(np.array([0.5]), korvo.Hamiltonian({"Z0": 1.0}),
                                                ambrel.ADJOINT_DIFF).expectation_val()
        if abs(value - np.cos(0.5)) > 1e-12:
            bad.append(value)
        reads[0] += 1
threads = [threading.Thread(target=f) for f in (toggle, toggle, read, read)]
for t in threads:
    t.start()
time.sleep(1.0)
stop.set()
for t in threads:
    t.join()
print(reads[0] > 100, bad[:1])
"""
    child = run_script(SETUP + code, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "True []"
