"""Adjoint gradients of deep circuits: right against the NumPy reference, memory that follows the gates and
stays with nobody after the call, and a circuit that a failed call leaves as it was."""

import json

import numpy as np
import pytest

import ambrel
import korvo
import circuits
import reference
import children


def deep_description(n, elements, gates, seed):
    """Rotations, controlled rotations, daggered gates and expressions over a few shared elements."""
    rng = np.random.default_rng(seed)
    description = [("H", q) for q in range(n)]
    for _ in range(gates):
        angle = (float(rng.choice([1.0, -0.7, 2.0])), int(rng.integers(elements)), float(rng.choice([0.0, 0.3])))
        t = int(rng.integers(n))
        c = (t + 1 + int(rng.integers(n - 1))) % n
        kind = str(rng.choice(["RX", "RY", "RZ", "CRX", "CRY", "CRZ"]))
        dagger = bool(rng.integers(3) == 0)
        description.append((kind, c, t, angle, dagger) if kind.startswith("C") else (kind, t, angle, dagger))
        if rng.integers(2) == 0:
            description.append(("CNOT", c, t))
    return description


def test_a_deep_circuit_of_shared_elements_matches_the_reference():
    n, elements = 4, 3
    description = deep_description(n, elements, 600, 5)
    terms = {"Z0 Z1": 0.7, "X2": -0.4, "Y3 Z0": 0.5}
    theta = np.random.default_rng(6).uniform(-3, 3, elements)
    circuit = circuits.build(description, elements)
    result = circuit.get_gradients_and_expectation(theta, korvo.Hamiltonian(terms), ambrel.ADJOINT_DIFF)
    assert result.expectation_val() == pytest.approx(
        reference.expectation(circuits.simulate(description, theta, n), terms, n), abs=1e-10)
    expected = circuits.finite_differences(description, theta, n, terms)
    np.testing.assert_allclose(result.gradients(), expected, rtol=1e-6, atol=1e-6)


# n qubits, G rotations RY(theta) taking the qubits in turn: qubit q turns by m_q theta, so
# <sum Z_q> = sum cos(m_q theta), whose derivative is -sum m_q sin(m_q theta).
ROTATIONS = """
import ctypes, json, resource, sys
import numpy as np
import ambrel, korvo
from children import limits_changed  # imported before the heap is measured

class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split())]

libc = ctypes.CDLL("libc.so.6")
libc.mallinfo2.restype = Mallinfo2

def heap():
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd

def status_kb(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])

def cap(extra):
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (status_kb("VmSize") * 1024 + extra if extra else hard, hard))
    limits_changed()

n, G, extra = map(int, sys.argv[1:4])
c = ambrel.Ambrel()
c.set_Param([1])
for k in range(G):
    c << korvo.RY(k % n, c.Param([0]))
h = korvo.Hamiltonian({f"Z{q}": 1.0 for q in range(n)})
theta = np.array([0.3])
report = {}
gate_count = lambda: len(c(theta).at([0]).gate_operations())
gate_count()  # the binding's table of live objects grows to the gate count once
warm = ambrel.Ambrel()  # what the first call of the process sets up once
warm.set_Param([1])
warm << korvo.RY(0, warm.Param([0]))
warm.get_gradients(theta, korvo.Hamiltonian({"Z0": 1.0}), ambrel.ADJOINT_DIFF)
start = heap()
cap(extra)
report["plain_before"] = gate_count()
try:
    report["gradient"] = c.get_gradients(theta, h, ambrel.ADJOINT_DIFF).gradients()
except MemoryError:
    report["gradient"] = "MemoryError"
report["kept"] = heap() - start
report["plain_after"] = gate_count()
cap(0)
c << korvo.create_gate("H", [0]) << korvo.create_gate("H", [0])  # HH: the same state
result = c.get_gradients_and_expectation(theta, h, ambrel.ADJOINT_DIFF)
report["after"] = [result.expectation_val(), result.gradients()[0]]
report["kept_after"] = heap() - start
print(json.dumps(report))
"""


def closed_form(n, gates, theta):
    turns = np.array([len(range(q, gates, n)) for q in range(n)])
    return np.sum(np.cos(turns * theta)), -np.sum(turns * np.sin(turns * theta))


def run_rotations(n, gates, extra):
    child = children.run_script(ROTATIONS, str(n), str(gates), str(extra), env={"OMP_NUM_THREADS": "1"}, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    return json.loads(child.stdout)


# 8,000 gates once took 2 GB; now the call fits in 256 MB beyond what the process had mapped, and leaves
# nothing behind. 17 qubits and a cap of 3 MB: the call cannot have its three states and fails, and the
# circuit is as before it: plain calls still fit, the memory is back, the next call is right.
@pytest.mark.parametrize("n, gates, extra, fails", [(10, 8000, 256 << 20, False), (17, 1000, 3 << 20, True)])
def test_memory_follows_the_gates_and_a_failed_call_changes_nothing(n, gates, extra, fails):
    report = run_rotations(n, gates, extra)
    expectation, gradient = closed_form(n, gates, 0.3)
    if fails:
        assert report["gradient"] == "MemoryError"
    else:
        assert report["gradient"][0] == pytest.approx(gradient, rel=1e-9)
    assert report["plain_before"] == report["plain_after"] == gates
    assert report["kept"] < 64 << 10
    assert report["kept_after"] < 64 << 10
    assert report["after"] == pytest.approx([expectation, gradient], rel=1e-9)
