"""Dense matrices past a memory limit: channel conversions and evolves, a Kraus made from arrays, a density
matrix's checks, outer products and the NumPy conversions each ask the process's memory account for every
matrix, copy and work array that grows with the qubits before they make it. Each call of the table runs in a
child under an address-space cap (every machine), and in a memory cgroup where one can be made, with a little
room beside the inputs it was given: refused with the sized MemoryError or run, never killed, every input as
it was. Processes that make dense matrices together in one cgroup see each other's pages as they are written,
a stretch at a time: each returns or is refused, none is killed."""

import os
import re
import subprocess
import sys

import pytest

from capabilities import absent
from test_memory_limits import group_of, memory_cgroup  # noqa: F401 (group_of is a fixture)

# Made before the room is set: `inputs` are checked unchanged after the call.
SETUP = {
    "SuperOp(kraus)": ("inputs = [kraus(6)]", "brisane.SuperOp(inputs[0])"),
    "Choi(kraus)": ("inputs = [kraus(6)]", "brisane.Choi(inputs[0])"),
    "PTM(kraus)": ("inputs = [kraus(6)]", "brisane.PTM(inputs[0])"),
    "Chi(kraus)": ("inputs = [kraus(6)]", "brisane.Chi(inputs[0])"),
    # Evolved once first: OpenBLAS maps its buffers at its first product, and spins where a cap refuses them.
    "SuperOp.evolve": ("inputs = [brisane.SuperOp(kraus(6)), brisane.DensityMatrix(6)]\ninputs[0].evolve(inputs[1])",
                       "inputs[0].evolve(inputs[1])"),
    "Choi.evolve": ("inputs = [brisane.Choi(kraus(6)), brisane.DensityMatrix(6)]", "inputs[0].evolve(inputs[1])"),
    "PTM.evolve": ("inputs = [brisane.PTM(kraus(6)), brisane.DensityMatrix(6)]", "inputs[0].evolve(inputs[1])"),
    "Chi.evolve": ("inputs = [brisane.Chi(kraus(6)), brisane.DensityMatrix(6)]", "inputs[0].evolve(inputs[1])"),
    "Kraus(choi)": ("inputs = [brisane.Choi(kraus(6))]", "brisane.Kraus(inputs[0])"),
    "Kraus(arrays)": ("arrays = [unitary(11, 1), unitary(11, 2)]\ninputs = []", "brisane.Kraus(arrays)"),
    "Kraus.evolve": ("inputs = [brisane.Kraus([unitary(11, 1) / 2 ** 0.5, unitary(11, 2) / 2 ** 0.5]), "
                     "brisane.DensityMatrix(11)]", "inputs[0].evolve(inputs[1])"),
    "DensityMatrix.is_valid": ("inputs = [brisane.DensityMatrix(11)]", "inputs[0].is_valid()"),
    "DensityMatrix.to_statevector": ("inputs = [brisane.DensityMatrix(11)]", "inputs[0].to_statevector()"),
    "StateVector.get_density_matrix": ("inputs = [brisane.StateVector(12)]", "inputs[0].get_density_matrix()"),
    "DensityMatrix(StateVector)": ("inputs = [brisane.StateVector(12)]", "brisane.DensityMatrix(inputs[0])"),
    "DensityMatrix.ndarray": ("inputs = [brisane.DensityMatrix(11)]", "inputs[0].ndarray()"),
    "Matrix(array)": ("array = unitary(11, 3)\ninputs = []", "brisane.Matrix(array)"),
    "Matrix.adjoint": ("inputs = [brisane.Matrix(unitary(11, 3))]", "inputs[0].adjoint()"),
    "Unitary(circuit)": ("inputs = []", "brisane.Unitary(korvo.QCircuit() << korvo.create_gate('H', [11]))"),
    # Amplitudes given as an array (read whole; other numbers than complex doubles copied by NumPy first), a
    # list (its vector asked for before pybind11 fills it) or a dict (its state of 24 qubits asked for).
    "StateVector(array)": ("inputs = [np.exp(1j * np.arange(2 ** 22))]", "brisane.StateVector(inputs[0])"),
    "StateVector(array of floats)": ("inputs = [np.arange(1.0, 2 ** 22 + 1)]", "brisane.StateVector(inputs[0])"),
    "StateVector(list)": ("inputs = [[complex(k, 1) for k in range(2 ** 22)]]", "brisane.StateVector(inputs[0])"),
    "StateVector(dict)": ("inputs = [{0: 0.6, 2 ** 24 - 1: 0.8j}]", "brisane.StateVector(inputs[0])"),
}

CHILD = """
import hashlib, os, pathlib, resource, sys
import numpy as np
import brisane, korvo
from children import cap_address_space, limits_changed, settle_allocator

limit, group, case = sys.argv[1], sys.argv[2], sys.argv[3]
room = int(sys.argv[4]) << 20
if group:
    with open(os.path.join(group, "cgroup.procs"), "w") as procs:
        procs.write(str(os.getpid()))


def unitary(n, seed):
    # Random phases mixed by the Fourier transform: unitary, dense, and quick to make at 11 qubits.
    phases = np.exp(2j * np.pi * np.random.default_rng(seed).random(2 ** n))
    return np.fft.fft(np.diag(phases), axis=0, norm="ortho")


def kraus(n):
    return brisane.Kraus(unitary(n, 7))


def fingerprint(thing):
    if isinstance(thing, (np.ndarray, list)):
        return hashlib.sha1(np.asarray(thing).tobytes()).hexdigest()
    if isinstance(thing, dict):
        return repr(sorted(thing.items()))
    if isinstance(thing, brisane.Kraus):
        return [fingerprint(op) for op in thing.left() + thing.right()]
    if hasattr(thing, "ndarray"):
        return hashlib.sha1(np.ascontiguousarray(thing.ndarray()).data).hexdigest()
    return fingerprint(brisane.Chi(thing))  # a channel without an array of its own


SETUP
before = [fingerprint(x) for x in inputs]
if limit == "cap":
    cap_address_space(room, resource.RLIM_INFINITY)
else:
    settle_allocator()
    held = int(pathlib.Path(group, "memory.usage_in_bytes").read_text())
    pathlib.Path(group, "memory.limit_in_bytes").write_text(str(held + room))
    limits_changed()
try:
    result = CALL
    outcome = "ran"
except MemoryError as error:
    outcome = "refused " + str(error)
result = None
if limit == "cap":
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
else:
    pathlib.Path(group, "memory.limit_in_bytes").write_text("-1")
print("same" if [fingerprint(x) for x in inputs] == before else "changed")
print(outcome)
"""

SIZED = (r".+ needs (?:2\^[0-9]+ bytes \([0-9]+ [KMGTPE]iB\)|[0-9]+ bytes \([0-9.]+ [KMGTPE]iB\)), more than the "
         r"(?:[0-9.]+ [KMGTPE]iB \([0-9]+ bytes\)|[0-9]+ bytes) this process may still allocate \(its memory limits "
         r"and the machine's available memory leave no more\)")

# What each call needs beyond its inputs that 32 MiB cannot hold (its own result, copies, work arrays), and
# the calls that need no more than the room: those run.
RUNS_IN_THE_ROOM = {"SuperOp.evolve"}


def run_case(limit, case, room_mb, group=None):
    from children import run_script

    setup, call = SETUP[case]
    code = CHILD.replace("SETUP", setup).replace("CALL", call)
    # One malloc arena: a thread's own would reserve 64 MiB of the room once the cap is set.
    child = run_script(code, limit, str(group or ""), case, str(room_mb), timeout=600,
                       env={"MALLOC_ARENA_MAX": "1"})
    assert child.returncode == 0, (case, child.returncode, child.stderr[-2000:])
    same, outcome = child.stdout.splitlines()[-2:]
    assert same == "same", (case, outcome)
    return outcome


@pytest.mark.parametrize("case", sorted(SETUP))
def test_a_dense_call_past_the_address_space_is_refused_leaving_its_inputs(case):
    outcome = run_case("cap", case, 32)
    if case in RUNS_IN_THE_ROOM:
        assert outcome == "ran", outcome
    else:
        assert outcome.startswith("refused "), outcome
        assert re.fullmatch(SIZED, outcome[len("refused "):]), outcome


def v1_group(group):
    if group is not None and not (group / "memory.limit_in_bytes").exists():
        absent("a v1 memory cgroup this process may make (the child sets its limit beside what it holds)")
    return group


@pytest.mark.parametrize("case", sorted(SETUP))
def test_a_dense_call_in_a_memory_cgroup_is_refused_or_runs(group_of, case):  # noqa: F811
    group = v1_group(group_of(-1))
    if group is None:
        absent("a memory cgroup this process may make")
    outcome = run_case("cgroup", case, 48, group)
    assert outcome == "ran" or re.fullmatch(SIZED, outcome[len("refused "):]), outcome


TOGETHER = """
import os, sys
with open(os.path.join(sys.argv[1], "cgroup.procs"), "w") as procs:
    procs.write(str(os.getpid()))
import brisane, korvo
kind = sys.argv[2]
circuit = korvo.QCircuit()
for q in range(12):
    circuit << korvo.create_gate("H", [q])
try:
    if kind == "Unitary":
        print("ran", brisane.Unitary(circuit) is not None)
    else:
        state = brisane.DensityMatrix(12)
        state.update_by_evolve(circuit)
        print("ran", abs(state.at(0, 0) - 2 ** -12) < 1e-12)
except MemoryError as error:
    print("refused", error)
"""


# Processes started together in one cgroup, each making a matrix of 256 MiB (and a density matrix's evolve its
# copy): those whose pages no longer fit as they are written are refused, none is killed.
@pytest.mark.parametrize("kind, count, limit_mb", [("DensityMatrix", 4, 1100), ("Unitary", 4, 600),
                                                   ("DensityMatrix", 2, 800)])
def test_processes_making_dense_matrices_together_are_refused_not_killed(group_of, kind, count, limit_mb):  # noqa: F811
    group = group_of(limit_mb * 10**6)
    if group is None:
        absent("a memory cgroup this process may make")
    import ambrel, brisane, korvo  # the children find them where this process did
    from children import HERE

    path = os.pathsep.join([*{os.path.dirname(m.__file__) for m in (ambrel, brisane, korvo)}, HERE,
                            os.environ.get("PYTHONPATH", "")])
    children = [subprocess.Popen([sys.executable, "-c", TOGETHER, str(group), kind],
                                 env=dict(os.environ, PYTHONPATH=path), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True) for _ in range(count)]
    for child in children:
        out, err = child.communicate(timeout=600)
        assert child.returncode == 0, (child.returncode, err[-2000:])
        line = out.strip()
        assert line == "ran True" or re.fullmatch("refused " + SIZED + "(; .*)?", line), line
