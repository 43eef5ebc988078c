"""Checks and decompositions of Hermitian matrices (density matrices made from data, is_valid, to_statevector,
Matrix.L2, Kraus from a Choi matrix) against NumPy, on both sides of the size from which they let the
interpreter lock go."""

import json

import numpy as np
import pytest

import brisane
from children import run_script

RNG = np.random.default_rng(23)
SIDES = [4, 32]  # a call that keeps the interpreter lock, and one that lets it go


def unitary(side):
    q, r = np.linalg.qr(RNG.normal(size=(side, side)) + 1j * RNG.normal(size=(side, side)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


def with_spectrum(values):
    u = unitary(len(values))
    return (u * np.asarray(values)) @ u.conj().T


def spectrum(side, lowest):
    """Eigenvalues summing to 1, the lowest `lowest`."""
    rest = RNG.uniform(0.1, 1.0, side - 1)
    return np.concatenate([[lowest], rest * (1 - lowest) / rest.sum()])


def valid_by_numpy(rho):
    """The criterion, from NumPy's decomposition of the Hermitian part."""
    hermitian = np.all(np.abs((rho - rho.conj().T).real) < 1e-4) and np.all(np.abs((rho - rho.conj().T).imag) < 1e-4)
    trace = np.trace(rho)
    return bool(hermitian and abs(trace.real - 1) < 1e-4 and abs(trace.imag) < 1e-4
                and np.linalg.eigvalsh((rho + rho.conj().T) / 2).min() >= -1e-4)


def skewed(rho):
    off = rho.copy()
    off[0, 1] += 3e-4j
    return off


# name: the matrix of a side
MATRICES = {
    "mixed": lambda side: with_spectrum(spectrum(side, 0.0)),
    "pure": lambda side: with_spectrum(np.eye(side)[0]),
    "eigenvalue just within -1e-4": lambda side: with_spectrum(spectrum(side, -0.9e-4)),
    "eigenvalue just beyond -1e-4": lambda side: with_spectrum(spectrum(side, -1.1e-4)),
    "clearly negative eigenvalue": lambda side: with_spectrum(spectrum(side, -0.2)),
    "trace 1.001": lambda side: with_spectrum(spectrum(side, 0.0)) * 1.001,
    "not Hermitian": lambda side: skewed(with_spectrum(spectrum(side, 0.0))),
}


@pytest.mark.parametrize("side", SIDES)
@pytest.mark.parametrize("name", MATRICES)
def test_validity_follows_numpys_eigenvalues(name, side):
    rho = MATRICES[name](side)
    expected = valid_by_numpy(rho)
    assert expected == (name in ("mixed", "pure", "eigenvalue just within -1e-4"))
    if not expected:
        with pytest.raises(RuntimeError, match="The density matrix is invalid"):
            brisane.DensityMatrix(rho)
        with pytest.raises(RuntimeError, match="The density matrix is invalid"):
            brisane.DensityMatrix(rho.tolist())
        return
    for state in (brisane.DensityMatrix(rho), brisane.DensityMatrix(rho.tolist())):
        assert state.is_valid()
        assert np.allclose(state.ndarray(), rho)


@pytest.mark.parametrize("side", SIDES)
def test_the_vector_of_a_pure_state_is_its_eigenvector_up_to_phase(side):
    psi = unitary(side)[:, 0]
    rho = np.outer(psi, psi.conj())
    vector = np.array(brisane.DensityMatrix(rho).to_statevector())
    assert vector.shape == (side,)
    assert np.isclose(abs(np.vdot(psi, vector)), 1.0)
    assert np.allclose(rho @ vector, vector)


@pytest.mark.parametrize("side", SIDES)
@pytest.mark.parametrize("values", [lambda side: spectrum(side, 0.0), lambda side: np.full(side, 1 / side),
                                    lambda side: np.eye(side)[0] * (1 - 2e-4) + np.eye(side)[1] * 2e-4],
                         ids=["mixed", "maximally mixed", "pure but for 2e-4"])
def test_a_mixed_state_has_no_vector(values, side):
    assert brisane.DensityMatrix(with_spectrum(values(side))).to_statevector() == []


@pytest.mark.parametrize("shape", [(4, 4), (32, 32), (40, 24), (24, 40), (1, 64)])
def test_l2_is_the_largest_singular_value(shape):
    a = RNG.normal(size=shape) + 1j * RNG.normal(size=shape)
    assert np.isclose(brisane.Matrix(a).L2(), np.linalg.norm(a, 2))


@pytest.mark.parametrize("qubits", [1, 3])
def test_kraus_from_choi_maps_states_as_the_channel_does(qubits):
    d = 2**qubits
    isometry = unitary(4 * d)[:, :d]
    operators = [isometry[k * d:(k + 1) * d] for k in range(4)]
    kraus = brisane.Kraus(brisane.Choi(brisane.Kraus(operators)))
    assert len(kraus.left()) == min(4, d * d)  # the rank of the Choi matrix
    rho = with_spectrum(spectrum(d, 0.0))
    expected = sum(k @ rho @ k.conj().T for k in operators)
    assert np.allclose(kraus.evolve(brisane.DensityMatrix(rho)).ndarray(), expected)


# The main thread makes each call on a 1024-side state while another thread counts without a break. A call that
# keeps the interpreter lock lets the counter run for a switch interval at most, a few thousandths of the call; one
# that lets it go leaves the counter runnable throughout, beside the calling thread, so the scheduler gives it a
# share of processor time like the caller's whatever the load. Each call's verdict is the counter's processor time
# per second of the calling thread's during the call; a control of the same kind of work that lets the lock go
# (NumPy's eigenvalues of the same matrix) shows the measure holds. Three rounds; the medians are compared.
PROGRESS = """
import json, statistics, threading, time
import numpy as np
import brisane, korvo
rng = np.random.default_rng(3)
a = rng.normal(size=(1024, 1024)) + 1j * rng.normal(size=(1024, 1024))
rho = a @ a.conj().T
rho /= np.trace(rho).real
# A matrix made from data is checked as it is made, and remembers it: is_valid decomposes one an update left
# unchecked, a fresh one each round.
circuit = korvo.QCircuit()
for q in range(10):
    circuit << korvo.create_gate("RY", [q], [0.3 + 0.1 * q])
unchecked = [brisane.DensityMatrix(10) for _ in range(3)]
for matrix in unchecked:
    matrix.update_by_evolve(circuit)
amplitudes = np.full(2**23, 2.0**-11.5, dtype=complex)
counts, stop = [0], [False]
def count():
    while not stop[0]:
        counts[0] += 1
counter = threading.Thread(target=count)
counter.start()
counter_clock = time.pthread_getcpuclockid(counter.ident)
def rate(call):
    counted, calling = time.clock_gettime(counter_clock), time.thread_time()
    call()
    return (time.clock_gettime(counter_clock) - counted) / (time.thread_time() - calling)
calls = {"DensityMatrix(data)": lambda: brisane.DensityMatrix(rho), "is_valid": lambda: unchecked.pop().is_valid(),
         "StateVector(data)": lambda: brisane.StateVector(amplitudes),
         "control": lambda: np.linalg.eigvalsh(rho)}
rates = {name: [] for name in calls}
for _ in range(3):
    for name, call in calls.items():
        rates[name].append(rate(call))
stop[0] = True
counter.join()
print(json.dumps({name: statistics.median(r) for name, r in rates.items()}))
"""


def test_other_threads_run_during_a_long_check():
    child = run_script(PROGRESS, timeout=600)
    assert child.returncode == 0, child.stderr
    shares = json.loads(child.stdout)
    assert all(share > 0.2 for share in shares.values()), shares


# The decompositions run on the OpenMP runtime's threads through the system's
# LAPACK: a pool forked after the parent ran them on teams, while another
# thread of the parent runs them, finishes with the parent's answers; NumPy's
# own LAPACK calls in other threads meanwhile give NumPy's answers. (NumPy's
# calls themselves are not safe across a fork: the parent's threads run none
# at the fork.) Teams of different sizes may round the last bits apart.
LAPACK_BESIDE_OTHERS = """
import json, multiprocessing as mp, sys, threading
import numpy as np
import brisane

fork = sys.argv[1] == "fork"
inputs = []
for seed in range(8):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=(128, 128)) + 1j * rng.normal(size=(128, 128))
    rho = a @ a.conj().T
    psi = a[:, 0] / np.linalg.norm(a[:, 0])
    inputs.append((a, rho / np.trace(rho).real, np.outer(psi, psi.conj()), psi, float(np.linalg.norm(a, 2))))

def ours(s):
    a, rho, pure, psi, _ = inputs[s]
    vector = np.array(brisane.DensityMatrix(pure).to_statevector())
    return [brisane.Matrix(a).L2().real, float(brisane.DensityMatrix(rho).is_valid()), float(abs(np.sum(vector.conj() * psi)))]

seeds = range(len(inputs))
expected = [[inputs[s][4], 1.0, 1.0] for s in seeds]
parent = [ours(s) for s in seeds]
stop, failures = threading.Event(), []

def numpy_beside():
    while not stop.is_set():
        for s in seeds:
            a = inputs[s][0]
            h = a + a.conj().T
            values, vectors = np.linalg.eigh(h)
            if not np.allclose(h @ vectors, vectors * values, atol=1e-9) or not np.isclose(
                    np.linalg.norm(a, 2), expected[s][0], rtol=1e-12):
                failures.append(s)

def ours_beside():
    while not stop.is_set():
        for s in seeds:
            if not np.allclose(ours(s), parent[s], rtol=1e-12, atol=0):
                failures.append(-1 - s)

others = [threading.Thread(target=ours_beside)]
if not fork:
    others += [threading.Thread(target=numpy_beside) for _ in range(2)]
for t in others:
    t.start()
try:
    if fork:
        with mp.get_context("fork").Pool(4) as pool:
            got = pool.map(ours, seeds)
    else:
        results = {}
        threads = [threading.Thread(target=lambda s=s: results.update({s: ours(s)})) for s in seeds]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        got = [results[s] for s in seeds]
finally:
    stop.set()
    for t in others:
        t.join()
print(json.dumps({"expected": expected, "parent": parent, "got": got, "failures": failures}))
"""


@pytest.mark.parametrize("beside", ["fork", "numpy"], ids=["a forked pool", "numpy's calls in threads"])
def test_decompositions_beside_other_threads(beside):
    child = run_script(LAPACK_BESIDE_OTHERS, beside, timeout=300, env={"OMP_NUM_THREADS": "4"})
    assert child.returncode == 0, child.stderr[-2000:]
    got = json.loads(child.stdout)
    assert got["failures"] == []
    for name in ("parent", "got"):
        assert np.allclose(got[name], got["expected"], rtol=1e-12, atol=0), name


# is_valid reads the matrix itself, without the interpreter lock from a side
# of 16 on: a second check of a matrix found valid after an update neither
# copies it (16 MB at 10 qubits) nor decomposes it again (the decomposition's
# buffers take more than the matrix).
REMEMBERED = """
import json
import numpy as np
import brisane, korvo

def status_kb(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])

def grown_kb(call):
    open("/proc/self/clear_refs", "w").write("5")
    start = status_kb("VmRSS")
    value = call()
    return value, status_kb("VmHWM") - start

n = 10
circuit = korvo.QCircuit()
for q in range(n):
    circuit << korvo.create_gate("RY", [q], [0.3 + 0.1 * q])
for q in range(n - 1):
    circuit << korvo.create_gate("CNOT", [q, q + 1])
state = brisane.DensityMatrix(n)
state.update_by_evolve(circuit)
first, first_kb = grown_kb(state.is_valid)
second, second_kb = grown_kb(state.is_valid)
vector = np.array(state.to_statevector())
expected = np.array(brisane.StateVector(n).update_by_evolve(circuit).ndarray()).ravel()
print(json.dumps({"valid": [first, second], "kb": [first_kb, second_kb],
                  "overlap": float(abs(np.vdot(expected, vector)))}))
"""


def test_a_check_after_an_update_is_remembered_by_the_matrix_itself():
    child = run_script(REMEMBERED, timeout=600, env={"OMP_NUM_THREADS": "2"})
    assert child.returncode == 0, child.stderr[-2000:]
    got = json.loads(child.stdout)
    assert got["valid"] == [True, True]
    matrix_kb = 16 * 1024
    assert got["kb"][0] > matrix_kb // 2  # the first check decomposes
    assert got["kb"][1] < matrix_kb // 8, got["kb"]
    assert got["overlap"] == pytest.approx(1.0, abs=1e-9)


# Reads of the matrix in place wait for updates of other threads and the other
# way round: every answer belongs to one of the states the matrix went through.
READS_BESIDE_UPDATES = """
import json, threading
import numpy as np
import brisane, korvo

n, steps = 6, 12
circuit = korvo.QCircuit()
for q in range(n):
    circuit << korvo.create_gate("RY", [q], [0.2 + 0.05 * q])
for q in range(n - 1):
    circuit << korvo.create_gate("CNOT", [q, q + 1])
states = [np.array(brisane.StateVector(n).ndarray()).ravel()]
for _ in range(steps):
    states.append(np.array(brisane.StateVector(states[-1]).update_by_evolve(circuit).ndarray()).ravel())
rho = brisane.DensityMatrix(n)
done = threading.Event()
answers = []

def evolve():
    for _ in range(steps):
        rho.update_by_evolve(circuit)
    done.set()

def read():
    while not done.is_set():
        answers.append((rho.is_valid(), np.array(rho.to_statevector())))

threads = [threading.Thread(target=evolve)] + [threading.Thread(target=read) for _ in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
answers.append((rho.is_valid(), np.array(rho.to_statevector())))
matched = [max(abs(np.vdot(s, vector)) for s in states) if len(vector) else 0.0 for _, vector in answers]
print(json.dumps({"valid": all(v for v, _ in answers), "worst": min(matched), "count": len(answers),
                  "last": float(abs(np.vdot(states[-1], answers[-1][1])))}))
"""


def test_checks_and_state_vectors_beside_updates_in_other_threads():
    child = run_script(READS_BESIDE_UPDATES, timeout=600)
    assert child.returncode == 0, child.stderr[-2000:]
    got = json.loads(child.stdout)
    assert got["valid"]
    assert got["worst"] == pytest.approx(1.0, abs=1e-9)
    assert got["last"] == pytest.approx(1.0, abs=1e-9)
