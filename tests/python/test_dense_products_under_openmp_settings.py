"""Dense products and decompositions under OpenMP settings that used to break them.

Eigen's parallel products size their teams from omp_get_max_threads(): with OMP_NUM_THREADS far above
the cores, a product took that many threads, and under a capped address space their stacks did not
fit ("libgomp: Thread creation failed"). They now take the team the engine's loops take. Eigen also
put its blocking buffers (up to 128 KiB) on the stacks of the OpenMP workers, which OMP_STACKSIZE can
make as small as 16 KiB: the library keeps them on the heap. Each case runs in a child under a time
limit and checks its numbers against NumPy or closed forms."""

import json

import pytest

from children import run_script

ADDRESS_SPACE = 4 << 30

# Each workload prints one JSON line: its name and its largest error against the reference.
WORKLOADS = r"""
import ctypes, glob, json, os, sys
import numpy as np
import ambrel, brisane, korvo

rng = np.random.default_rng(11)


def complex_normal(*shape):
    return rng.standard_normal(shape) + 1j * rng.standard_normal(shape)


def report(name, error):
    print(json.dumps({"name": name, "error": float(error)}), flush=True)


def numpy_on_one_thread(call):
    # Debian's NumPy runs on OpenBLAS's OpenMP build, which takes the calling
    # thread's OpenMP count as its team (1000 threads do not fit in the address
    # space given); NumPy from the package index carries an OpenBLAS of its
    # own, whose threads follow OMP_NUM_THREADS. The references run on one
    # thread: a team of OpenBLAS threads meets at every step of a
    # decomposition, and on cores other work keeps busy each meeting waits for
    # all of them to be scheduled (a 300 x 300 norm took 30-100 s on four
    # loaded cores, 0.1 s on one thread), so the child's time limit would
    # follow the load, not what the library does.
    for own in glob.glob(os.path.join(os.path.dirname(np.__file__), os.pardir, "numpy.libs", "libscipy_openblas*")):
        ctypes.CDLL(own).scipy_openblas_set_num_threads64_(1)
    gomp = ctypes.CDLL("libgomp.so.1")
    saved = gomp.omp_get_max_threads()
    gomp.omp_set_num_threads(1)
    try:
        return call()
    finally:
        gomp.omp_set_num_threads(saved)


def l2(side):
    a = complex_normal(side, side)
    reference = numpy_on_one_thread(lambda: np.linalg.norm(a, 2))
    report(f"L2 {side}", abs(brisane.Matrix(a).L2() - reference) / reference)


def kraus_evolve(qubits, count):
    side = 1 << qubits
    ops = [complex_normal(side, side) / side for _ in range(count)]
    rho = complex_normal(side, side)
    rho = numpy_on_one_thread(lambda: rho @ rho.conj().T)
    rho /= np.trace(rho)
    out = brisane.Kraus(ops).evolve(brisane.DensityMatrix(rho)).ndarray()
    expected = numpy_on_one_thread(lambda: sum(a @ rho @ a.conj().T for a in ops))
    report(f"Kraus.evolve {qubits}x{count}", np.abs(out - expected).max())


def choi_of_kraus(qubits, count):
    side = 1 << qubits
    ops = [complex_normal(side, side) / side for _ in range(count)]
    rho = np.zeros((side, side), complex)
    rho[0, 0] = 1
    # The Choi matrix acts on rho through its own product, so its image of rho checks it whole.
    out = brisane.Choi(brisane.Kraus(ops)).evolve(brisane.DensityMatrix(rho)).ndarray()
    report(f"Choi(Kraus) {qubits}x{count}", np.abs(out - sum(np.outer(a[:, 0], a[:, 0].conj()) for a in ops)).max())


def evolve(qubits):
    # RY on every qubit, then CZ along the chain: a product state with the CZ signs.
    angles = 0.3 + 0.17 * np.arange(qubits)
    circuit = korvo.QCircuit()
    for q, angle in enumerate(angles):
        circuit << korvo.create_gate("RY", [q], [float(angle)])
    for q in range(qubits - 1):
        circuit << korvo.create_gate("CZ", [q, q + 1])
    state = brisane.StateVector(qubits).evolve(circuit).ndarray()
    reference = np.ones(1)
    for angle in angles:  # qubit q is bit q of the index
        reference = np.kron([np.cos(angle / 2), np.sin(angle / 2)], reference)
    bits = (np.arange(1 << qubits)[:, None] >> np.arange(qubits)) & 1
    reference = reference * (-1.0) ** (bits[:, :-1] & bits[:, 1:]).sum(axis=1)
    report(f"evolve {qubits}", np.abs(state - reference).max())


def gradient(qubits):
    # <sum Z_q Z_q+1> after RY(theta_q) on |0..0> is sum cos(theta_q) cos(theta_q+1).
    theta = 0.2 + 0.23 * np.arange(qubits)
    circuit = ambrel.Ambrel()
    circuit.set_Param([qubits])
    for q in range(qubits):
        circuit << korvo.RY(q, circuit.Param([q]))
    h = korvo.Hamiltonian({f"Z{q} Z{q + 1}": 1.0 for q in range(qubits - 1)})
    result = circuit.get_gradients_and_expectation(theta, h, ambrel.ADJOINT_DIFF)
    c, s = np.cos(theta), np.sin(theta)
    neighbours = np.concatenate([[0], c[:-1]]) + np.concatenate([c[1:], [0]])
    expected = -s * neighbours
    value = float(np.ravel(result.expectation_val())[0])
    error = max(abs(value - (c[:-1] * c[1:]).sum()), np.abs(np.ravel(result.gradients()) - expected).max())
    report(f"gradient {qubits}", error)


for call in sys.argv[1:]:
    eval(call)
"""


def run_workloads(calls, env):
    child = run_script(WORKLOADS, *calls, timeout=300, env=env, address_space=ADDRESS_SPACE)
    assert child.returncode == 0, (child.returncode, child.stderr[-3000:])
    errors = {line["name"]: line["error"] for line in map(json.loads, child.stdout.splitlines())}
    assert len(errors) == len(calls), child.stdout
    for name, error in errors.items():
        assert error < 1e-10, (name, error)
    return child


def test_products_keep_to_the_cores_whatever_the_thread_count():
    run_workloads(["choi_of_kraus(6, 40)", "kraus_evolve(9, 2)", "l2(1000)"], {"OMP_NUM_THREADS": "1000"})


STACKS = {
    "OMP_STACKSIZE=16k": {"OMP_STACKSIZE": "16k"},
    "OMP_STACKSIZE=32k": {"OMP_STACKSIZE": "32k"},
    "OMP_STACKSIZE=64k": {"OMP_STACKSIZE": "64k"},
    "GOMP_STACKSIZE=16": {"GOMP_STACKSIZE": "16"},
}


@pytest.mark.parametrize("env", STACKS.values(), ids=STACKS.keys())
def test_small_worker_stacks_give_right_answers(env):
    calls = ["l2(300)", "l2(1000)", "kraus_evolve(9, 2)", "choi_of_kraus(6, 8)", "evolve(20)", "gradient(17)"]
    run_workloads(calls, dict(env, OMP_NUM_THREADS="4"))


def test_a_stack_below_the_runtimes_minimum_is_warned_about_and_replaced():
    child = run_workloads(["l2(300)", "evolve(16)"], {"OMP_STACKSIZE": "8k", "OMP_NUM_THREADS": "4"})
    assert "Stack size less than minimum" in child.stderr
