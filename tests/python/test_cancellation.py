"""Ctrl-C ends long native calls of ambrel and brisane with KeyboardInterrupt, objects unchanged."""

import contextlib
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

# Each call below runs for tens of seconds on a fast machine when nothing
# stops it, so a call cannot end by itself before the signal arrives, and
# one that ran on past the signal would spend far more processor time than
# the few seconds the test allows it after the signal.
LAYERED = """
def layered(circuit, n, layers):
    for layer in range(layers):
        for q in range(n):
            circuit << korvo.create_gate("H", [q]) << korvo.create_gate("CNOT", [q, (q + 1 + layer % (n - 1)) % n])
    return circuit
"""

GRADIENTS = """
c = ambrel.Ambrel()
c.set_Param([3000])
for k in range(3000):
    c << korvo.RY(k % 22, c.Param([k])) << korvo.create_gate("CNOT", [k % 22, (k + 7) % 22])
values = np.linspace(0.1, 1.0, 3000)
call = lambda: c.get_gradients(values, korvo.Hamiltonian({"Z0": 1.0, "X3": 0.5}), ambrel.ADJOINT_DIFF)
snapshot = lambda: (c.display_ansatz(), c.get_Param_dims(), c.mutable_parameter_total())
"""

CASES = {
    "ambrel gradients": GRADIENTS,
    "ambrel gradients after asking for the GPU": """
small = ambrel.Ambrel()
small.set_Param([1])
small << korvo.RY(0, small.Param([0]))
try:
    small(np.zeros(1)).expval_hamiltonian(korvo.Hamiltonian({"Z0": 1.0}), [0], 4, "GPU")
except RuntimeError:
    pass
""" + GRADIENTS,
    "ambrel expectation values": LAYERED + """
c = ambrel.Ambrel()
c.set_Param([1])
layered(c, 22, 600) << korvo.RY(0, c.Param([0]))
result = c(np.array([0.3]))
call = lambda: result.expval_hamiltonian(korvo.Hamiltonian({"Z0": 1.0}))
def snapshot():
    try:
        return result.expval_at([0])
    except IndexError as error:
        return str(error)
""",
    "korvo noise model from a long pair list": """
model = korvo.NoiseModel()
error = korvo.depolarizing_error(0.05)
call = lambda: model.add_rozudav_error(error, "CNOT", list(range(6000)))
snapshot = lambda: model.is_enabled()
""",
    "brisane unitary": LAYERED + """
circuit = layered(korvo.QCircuit(), 11, 1600)
call = lambda: brisane.Unitary(circuit)
snapshot = lambda: None
""",
    "brisane evolution": LAYERED + """
circuit = layered(korvo.QCircuit(), 22, 600)
state = brisane.StateVector(22)
call = lambda: state.update_by_evolve(circuit)
snapshot = lambda: hashlib.sha256(state.ndarray().tobytes()).hexdigest()
""",
}

# A shell that starts the tests in the background leaves SIGINT ignored, and
# Python keeps an ignored SIGINT ignored: the child sets the handler that an
# interactive session has.
CHILD = """
import hashlib, signal, time
import numpy as np
import ambrel, brisane, korvo
signal.signal(signal.SIGINT, signal.default_int_handler)
{setup}
{estimate}
before = snapshot()
print("READY", {ready}flush=True)
print("STARTING", time.process_time(), flush=True)
try:
    call()
    print("FINISHED", flush=True)
except KeyboardInterrupt:
    print("INTERRUPTED", time.process_time(), flush=True)
print("UNCHANGED", snapshot() == before, flush=True)
"""


def lines_until(child, marker):
    """The first line of the child's output that starts with `marker`, or None once its output ends. Read
    from a TimeLimited child only: its timer ends the output of a child that hangs."""
    for line in child.stdout:
        if line.startswith(marker):
            return line.strip()
    return None


def cpu_seconds(pid):
    """The processor time process `pid` has spent so far, all its threads together."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def interrupt(child, after=None, spent=None):
    """SIGINT `after` seconds from now, or once the child has spent `spent` seconds of processor time from now:
    how the call ended, and the processor time the child spent from the signal to the end of the call. That
    time is the work the call did after the signal, whatever else the machine runs (the wall time it took
    grows with the load): a call that ran on to its end would spend there what the rest of the call costs.
    A signal meant to land a fraction into a call is timed by `spent`: on a loaded machine a fraction of the
    call's wall time can pass before the call has done any of its work. `spent` counts from the child's own
    reading as the call starts: a parent that wakes late on a loaded machine would count from a point already
    inside the call."""
    if spent is None:
        time.sleep(after)
    else:
        starting = lines_until(child, "STARTING")
        start, limit = float(starting.split()[1]), time.monotonic() + 120
        while cpu_seconds(child.pid) - start < spent and time.monotonic() < limit:
            time.sleep(0.002)
    before = cpu_seconds(child.pid)
    child.send_signal(signal.SIGINT)
    ending = lines_until(child, ("INTERRUPTED", "FINISHED"))
    if ending is None or not ending.startswith("INTERRUPTED"):
        return ending, None
    return "INTERRUPTED", float(ending.split()[1]) - before


@contextlib.contextmanager
def signalled_child(code, at, environment=None):
    """A child running `code`, its call signalled `at(whole_cpu)` seconds of processor time in: yields the child,
    the call's estimate (wall and processor time) and what `interrupt` tells. A call can run faster than the calls
    it was estimated by (fresh pages found sooner, a lighter moment) and end before its signal; the signal then says
    nothing of the call, so a new child tries again, three times at most."""
    for _ in range(3):
        with TimeLimited(code, environment=environment) as child:
            ready = lines_until(child, "READY")
            assert ready is not None
            whole, whole_cpu = map(float, ready.split()[1:])
            ending, after = interrupt(child, spent=at(whole_cpu))
            if ending == "FINISHED":
                continue
            yield child, whole, whole_cpu, ending, after
            return
    pytest.fail("the call ended before its signal in three children")


# The children's team threads sleep at joins: spinning there, on cores that other work keeps busy, they would
# count processor time for no work after the signal.
CHILD_ENVIRONMENT = dict(os.environ, OMP_WAIT_POLICY="passive")

# A call looks at the signals every 50 ms of the calling thread's wall time; the processor time a call spends
# until then is that interval times the threads working meanwhile, so a bound on it as a part of a short call
# holds only for one team size. Children timed against such a bound work on one thread, on every machine.
ONE_THREAD_ENVIRONMENT = dict(CHILD_ENVIRONMENT, OMP_NUM_THREADS="1")


def kill_session(child):
    """Kills a child started in a session of its own, with whatever it started."""
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def kill_group(child):
    kill_session(child)
    child.wait()


class TimeLimited:
    """A child running `code` in a session of its own, its output read as text; the child and whatever it
    started are killed on leaving, or once `seconds` have passed (its output then ends, and so does a wait
    for a line)."""

    def __init__(self, code, seconds=600, environment=None):
        self.child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True,
                                      start_new_session=True, env=environment or CHILD_ENVIRONMENT)
        self.timer = threading.Timer(seconds, kill_session, [self.child])
        self.timer.daemon = True
        self.timer.start()

    def __enter__(self):
        return self.child

    def __exit__(self, *exc):
        self.timer.cancel()
        kill_group(self.child)


@pytest.mark.parametrize("setup", CASES.values(), ids=CASES.keys())
def test_ctrl_c_ends_a_long_call(setup):
    code = CHILD.format(setup=textwrap.dedent(setup), estimate="", ready="")
    with TimeLimited(code) as child:
        assert lines_until(child, "READY") == "READY"
        ending, after = interrupt(child, 1.0)  # well into the call
        assert ending == "INTERRUPTED"
        assert after < 5.0, after
        assert lines_until(child, "UNCHANGED") == "UNCHANGED True"
        assert child.wait(timeout=120) == 0


# Calls whose loops stop at checkpoints between small pieces of work (terms of
# an operator, operators of a channel, columns of a product, columns and QR
# steps of a Hermitian decomposition). `call` repeats the work of `unit`
# `units` times over (a decomposition of twice the side takes eight times as
# long): the unit is timed in the same child, and Ctrl-C a tenth of the way
# into the call (half a second at most) must end it within a small part of
# the processor time the call would take, so nothing depends on the
# machine's speed or load: on a fast machine a call may end within half a
# second.
TERMS = """
import random
def four_letter_terms(n, count):
    rng = random.Random(7)
    terms = {}
    while len(terms) < count:
        terms[" ".join(rng.choice("XYZ") + str(q) for q in sorted(rng.sample(range(n), 4)))] = rng.uniform(-1, 1)
    return list(terms.items())
"""

# States made in O(side^2): I + (h + h^dagger) / (8 sqrt(side)), h of complex
# normal elements, has its eigenvalues near [0.5, 1.5] before its trace is
# made 1.
HERMITIAN = """
rng = np.random.default_rng(9)
def hermitian_state(side):
    h = rng.standard_normal((side, side)) + 1j * rng.standard_normal((side, side))
    rho = np.eye(side) + (h + h.conj().T) / (8 * np.sqrt(side))
    return rho / np.trace(rho).real
def pure_state(side):
    psi = rng.standard_normal(side) + 1j * rng.standard_normal(side)
    psi /= np.linalg.norm(psi)
    return np.outer(psi, psi.conj())
"""

PIECEWISE_CASES = {
    "expectation value of many terms": TERMS + """
c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.RY(0, c.Param([0]))
for q in range(20):
    c << korvo.create_gate("CNOT", [q, q + 1])
result = c(np.array([0.3]))
terms, units = four_letter_terms(21, 6400), 10
few, many = korvo.Hamiltonian(dict(terms[:640])), korvo.Hamiltonian(dict(terms))
unit = lambda: result.expval_hamiltonian(few)
call = lambda: result.expval_hamiltonian(many)
snapshot = lambda: result.expval_at([0])
""",
    "Kraus evolve of many operators": """
operator = np.random.default_rng(5).standard_normal((1024, 1024)) + 0j
units = 20
one, many = brisane.Kraus([operator]), brisane.Kraus([operator] * units)
rho = brisane.DensityMatrix(10)
unit = lambda: one.evolve(rho)
call = lambda: many.evolve(rho)
snapshot = lambda: hashlib.sha256(rho.ndarray().tobytes()).hexdigest()
""",
    "Choi matrix of many operators, one product": """
rng = np.random.default_rng(6)
operators = [rng.standard_normal((64, 64)) + 0j for _ in range(1000)]
units = 10
few, many = brisane.Kraus(operators[:100]), brisane.Kraus(operators)
unit = lambda: brisane.Choi(few)
call = lambda: brisane.Choi(many)
snapshot = lambda: None
""",
    "check of a density matrix of a side of 4096": HERMITIAN + """
small, large = hermitian_state(2048), hermitian_state(4096)
units = 8
unit = lambda: brisane.DensityMatrix(small)
call = lambda: brisane.DensityMatrix(large)
snapshot = lambda: None
""",
    "is_valid of a side of 4096": HERMITIAN + """
small, large = brisane.DensityMatrix(hermitian_state(2048)), brisane.DensityMatrix(hermitian_state(4096))
# Changed since the constructor found them valid: checked anew.
for state, qubits in ((small, 11), (large, 12)):
    flip = korvo.QCircuit()
    flip << korvo.create_gate("X", [qubits - 1])
    state.update_by_evolve(flip)
units = 8
unit, call = small.is_valid, large.is_valid
snapshot = lambda: hashlib.sha256(large.ndarray().tobytes()).hexdigest()
""",
    "vector of a pure state of a side of 4096": HERMITIAN + """
small, large = brisane.DensityMatrix(pure_state(2048)), brisane.DensityMatrix(pure_state(4096))
units = 8
unit, call = small.to_statevector, large.to_statevector
snapshot = lambda: hashlib.sha256(large.ndarray().tobytes()).hexdigest()
""",
    "Kraus of a Choi matrix that is not Hermitian, of a side of 2048": """
rng = np.random.default_rng(11)
def choi_of_pairs(output, input):
    # Pairs A_k, B_k of full rank: the map X -> sum A_k X B_k^dagger keeps no
    # Hermiticity, and its Choi matrix is made in one product.
    operators = lambda: list(rng.standard_normal((output * input, output, input)) + 0j)
    return brisane.Choi(brisane.Kraus(operators(), operators()))
small, large = choi_of_pairs(32, 32), choi_of_pairs(64, 32)
units = 8
unit = lambda: brisane.Kraus(small)
call = lambda: brisane.Kraus(large)
snapshot = lambda: None
""",
    "Matrix.L2 of a side of 4096": """
rng = np.random.default_rng(10)
small = brisane.Matrix(rng.standard_normal((2048, 2048)) + 1j * rng.standard_normal((2048, 2048)))
large = brisane.Matrix(rng.standard_normal((4096, 4096)) + 1j * rng.standard_normal((4096, 4096)))
units = 8
unit, call = small.L2, large.L2
snapshot = lambda: hashlib.sha256(large.ndarray().tobytes()).hexdigest()
""",
}

# The unit is timed in the child, just before the call: in wall time, for
# when to send the signal, and in processor time, for what the call costs.
ESTIMATE = """
started, spent = time.monotonic(), time.process_time()
unit()
whole, whole_cpu = units * (time.monotonic() - started), units * (time.process_time() - spent)
"""


@pytest.mark.parametrize("setup", PIECEWISE_CASES.values(), ids=PIECEWISE_CASES.keys())
def test_ctrl_c_ends_a_call_between_small_pieces(setup):
    code = CHILD.format(setup=textwrap.dedent(setup), estimate=ESTIMATE, ready="whole, whole_cpu, ")
    # whole and whole_cpu: what the call would take, estimated from its unit
    with signalled_child(code, lambda whole_cpu: min(0.5, whole_cpu / 10)) as (child, whole, whole_cpu, ending, after):
        assert ending == "INTERRUPTED", whole
        assert after < whole_cpu / 4, (after, whole_cpu)
        assert lines_until(child, "UNCHANGED") == "UNCHANGED True"
        assert child.wait(timeout=120) == 0


# One decomposition of a 5-qubit Choi matrix of full rank, in stages: its
# reduction to tridiagonal form is a small part of the whole call, since
# every one of the 1024 vectors is kept and turned back. Ctrl-C sent early in
# that stage ends the call there, long before the call's end.
KRAUS_FROM_CHOI = """
rng = np.random.default_rng(8)
isometry, _ = np.linalg.qr(rng.standard_normal((32 * 1024, 32)) + 1j * rng.standard_normal((32 * 1024, 32)))
choi = brisane.Choi(brisane.Kraus([isometry[k * 32:(k + 1) * 32] for k in range(1024)]))
call = lambda: brisane.Kraus(choi)
snapshot = lambda: None
"""

# The whole call is timed in the child, just before the one interrupted, in
# wall and in processor time.
WHOLE = """
started, spent = time.monotonic(), time.process_time()
call()
whole, whole_cpu = time.monotonic() - started, time.process_time() - spent
"""


# Conversions between Python's objects and the library's that hold the interpreter lock: they look at the
# signals between pieces (a new buffer's pages between its stretches), and Ctrl-C a tenth into the call ends
# it long before its end. Each call is timed whole first, in the same child.
CONVERSION_CASES = {
    "Hamiltonian from a dict of many terms": """
terms = {f"X{a} Y{b} Z{c}": 0.5 for a in range(70) for b in range(70) for c in range(70) if len({a, b, c}) == 3}
call = lambda: korvo.Hamiltonian(terms)
snapshot = lambda: len(terms)
""",
    "gates of a long circuit as a list": """
layer = korvo.QCircuit()
for q in range(1000):
    layer << korvo.create_gate("H", [q % 20]) << korvo.create_gate("CNOT", [q % 20, (q + 1) % 20])
circuit = korvo.QCircuit()
for _ in range(300):
    circuit << layer
call = circuit.gate_operations
snapshot = lambda: str(layer)
""",
    "density matrix of thirteen qubits as an array": """
state = brisane.DensityMatrix(13)
call = state.ndarray
snapshot = lambda: state.purity()
""",
    "state vector of 24 qubits from an array": """
amplitudes = np.full(2**24, 2.0**-12, dtype=complex)
call = lambda: brisane.StateVector(amplitudes)
snapshot = lambda: hashlib.sha256(amplitudes.tobytes()).hexdigest()
""",
    "state vector of 24 qubits from a dict of two amplitudes": """
amplitudes = {0: 0.6, 2**24 - 1: 0.8j}
call = lambda: brisane.StateVector(amplitudes)
snapshot = lambda: str(amplitudes)
""",
    "state vector of 24 qubits from a list": """
amplitudes = [2.0**-12 + 0j] * 2**24
call = lambda: brisane.StateVector(amplitudes)
snapshot = lambda: (len(amplitudes), amplitudes[-1])
""",
    "density matrix of thirteen qubits in the zero state": """
call = lambda: brisane.DensityMatrix(13)
snapshot = lambda: None
""",
}

# When the signal comes, as a fraction of the call's processor time, and the part of that time the call may
# spend after it: a tenth and a half unless named here. A density matrix of zeros writes its zeros after its
# pages; a list is converted before the state is made. On its one thread a call looks at the signals every 50 ms,
# a fifth to a fifteenth of these calls, so each bound leaves room for one look beside what the call did before
# this library's checks. A signal in the last fifth of a call is not timed here: the call it is meant for can run
# faster than the two it was timed by and end before it (the checkpoints of a state's normalisation are counted by
# the C++ tests instead).
SIGNALLED = {
    "state vector of 24 qubits from a list": (1 / 10, 1 / 4),
    "density matrix of thirteen qubits in the zero state": (0.6, 1 / 3),
}

# A copy into a new array runs at the memory's pace once the pages are the
# process's; a first call that waits for the system to find fresh pages can
# take ten times longer, and a tenth of it would then be past the end of the
# call being interrupted. Such calls are timed after one that is not timed.
WARMED_UP_WHOLE = """
call()
whole = whole_cpu = float("inf")
for _ in range(2):
    started, spent = time.monotonic(), time.process_time()
    call()
    whole, whole_cpu = min(whole, time.monotonic() - started), min(whole_cpu, time.process_time() - spent)
"""
WARMED_UP_CASES = {"density matrix of thirteen qubits as an array", "state vector of 24 qubits from an array",
                   "state vector of 24 qubits from a dict of two amplitudes", "state vector of 24 qubits from a list",
                   "density matrix of thirteen qubits in the zero state"}


@pytest.mark.parametrize("case", CONVERSION_CASES.keys())
def test_ctrl_c_ends_a_conversion_between_its_pieces(case):
    estimate = WARMED_UP_WHOLE if case in WARMED_UP_CASES else WHOLE
    code = CHILD.format(setup=textwrap.dedent(CONVERSION_CASES[case]), estimate=estimate,
                        ready="whole, whole_cpu, ")
    at, within = SIGNALLED.get(case, (1 / 10, 1 / 2))
    with signalled_child(code, lambda whole_cpu: whole_cpu * at, ONE_THREAD_ENVIRONMENT) as (child, whole, whole_cpu,
                                                                                              ending, after):
        assert ending == "INTERRUPTED"
        assert after < whole_cpu * within, (after, whole_cpu)
        assert lines_until(child, "UNCHANGED") == "UNCHANGED True"
        assert child.wait(timeout=120) == 0


def test_ctrl_c_ends_a_decomposition_between_its_stages():
    code = CHILD.format(setup=KRAUS_FROM_CHOI, estimate=WHOLE, ready="whole, whole_cpu, ")
    with signalled_child(code, lambda whole_cpu: whole_cpu / 20) as (child, whole, whole_cpu, ending, after):
        assert ending == "INTERRUPTED"
        assert after < whole_cpu / 2, (after, whole_cpu)
        assert child.wait(timeout=120) == 0


# Trajectories whose every error has fixed branches draw the shots' branches before they run the groups of
# equal draws. Fourteen qubits under an address-space cap that leaves the density matrix (4 GB) no room:
# the draws of 3 million shots a term run for minutes, almost every shot a sequence of branches of its own.
# Ctrl-C ends them, and what they hold meanwhile stays within the cap (an error other than the interrupt
# ends the child without the line the test waits for).
FIXED_BRANCH_DRAWS = """
import resource
n = 14
model = korvo.NoiseModel()
model.add_rozudav_error(korvo.depolarizing_error(0.3), "H", [])
model.add_rozudav_error(korvo.depolarizing_error(0.3), "CNOT", [])
c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.RY(0, c.Param([0]))
for q in range(n):
    c << korvo.create_gate("H", [q])
for q in range(n - 1):
    c << korvo.create_gate("CNOT", [q, q + 1])
terms = {f"Z{q} Z{q + 1}": 1.0 for q in range(n - 1)}
terms.update({f"X{q}": 0.5 for q in range(n)})
h = korvo.Hamiltonian(terms)
result = c(np.array([0.3]))
mapped = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (mapped + (1 << 30), mapped + (1 << 30)))
call = lambda: result.expval_hamiltonian(h, 3_000_000, model)
def snapshot():
    try:
        return result.expval_at([0])
    except IndexError as error:
        return str(error)
"""


def test_ctrl_c_ends_the_draws_of_fixed_branches():
    code = CHILD.format(setup=FIXED_BRANCH_DRAWS, estimate="", ready="")
    with TimeLimited(code, seconds=300) as child:
        assert lines_until(child, "READY") == "READY"
        ending, after = interrupt(child, 0.3)
        assert ending == "INTERRUPTED"
        # The draws stop at a checkpoint every few shots; drawn on to their end they would spend minutes.
        assert after < 5.0, after
        assert lines_until(child, "UNCHANGED") == "UNCHANGED True"
        assert child.wait(timeout=120) == 0
