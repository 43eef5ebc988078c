"""States past a memory limit: a memory cgroup kills the process that takes more than its limit, so a state
the caller asks for is compared with what the process may still allocate first and refused with MemoryError,
naming what was asked and what is left. Three interpreters run in one memory cgroup made for the test where
the hierarchy is writable, else each under an address-space cap of the same size; none may be killed. A limit
lowered while a walk runs is lowered on a cgroup where one can be made, and on the address-space cap that
every machine allows (the gauge reading a cgroup tree whose limit is lowered is held in MemoryLeftTest.cpp)."""

import os
import pathlib
import resource
import subprocess
import sys
import time

import pytest

from capabilities import absent

HERE = os.path.dirname(os.path.abspath(__file__))

LIMIT = 1 << 30

SCRIPT = """
import os, sys, warnings
if sys.argv[1]:
    with open(os.path.join(sys.argv[1], "cgroup.procs"), "w") as procs:
        procs.write(str(os.getpid()))
import numpy as np
import ambrel, korvo

def asked(qubits, model=None):
    circuit = ambrel.Ambrel()
    circuit.set_Param([1])
    circuit << korvo.RY(0, circuit.Param([0])) << korvo.create_gate("CNOT", [0, qubits - 1])
    h = korvo.Hamiltonian({"Z0 Z%d" % (qubits - 1): 1.0})
    run = circuit(np.array([0.3]))
    try:
        value = run.expval_hamiltonian(h) if model is None else run.expval_hamiltonian(h, 100, model)
    except MemoryError as error:
        return "refused: " + str(error)
    return "value %.6f" % value[0]

noise = korvo.NoiseModel()
noise.add_rozudav_error(korvo.depolarizing_error(0.05), "CNOT", [])
warnings.simplefilter("ignore")  # the noisy value's warning about measurements
print(asked(30))
print(asked(30, noise))
print(asked(20))
"""


def memory_cgroup():
    """The folder of this process's memory cgroup (v2, else v1), from /proc/self/cgroup and the usual mounts."""
    try:
        lines = pathlib.Path("/proc/self/cgroup").read_text().splitlines()
    except OSError:
        return None
    for line in lines:
        _, controllers, path = line.split(":", 2)
        if controllers == "" and pathlib.Path("/sys/fs/cgroup/cgroup.controllers").exists():
            return pathlib.Path("/sys/fs/cgroup" + path)
        if "memory" in controllers.split(","):
            return pathlib.Path("/sys/fs/cgroup/memory" + path)
    return None


@pytest.fixture
def limited_group():
    """A memory cgroup of LIMIT bytes below this process's, removed afterwards; None where none can be made."""
    parent = memory_cgroup()
    folder = parent / f"korvo_limit_pytest_{os.getpid()}" if parent else None
    try:
        folder.mkdir()
    except (OSError, AttributeError):
        yield None
        return
    try:
        unified = (folder / "memory.max").exists()
        (folder / ("memory.max" if unified else "memory.limit_in_bytes")).write_text(str(LIMIT))
        yield folder
    except OSError:
        yield None
    finally:
        folder.rmdir()


def test_states_past_the_limit_are_refused_in_every_process(limited_group):
    import ambrel, brisane, korvo  # the children find them where this process did

    path = os.pathsep.join([*{os.path.dirname(m.__file__) for m in (ambrel, brisane, korvo)}, HERE,
                            os.environ.get("PYTHONPATH", "")])

    def cap():
        mapped = int(pathlib.Path("/proc/self/statm").read_text().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (mapped + LIMIT,) * 2)

    def start():
        command = [sys.executable, "-c", SCRIPT, str(limited_group) if limited_group else ""]
        return subprocess.Popen(command, env=dict(os.environ, PYTHONPATH=path), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True,
                                preexec_fn=None if limited_group else cap)

    children = [start() for _ in range(3)]
    for child in children:
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, (child.returncode, err)
        lines = out.splitlines()
        assert len(lines) == 3, out
        for line in lines[:2]:
            assert line.startswith("refused: "), line
            assert "a state of 30 qubits needs 2^34 bytes (16 GiB), more than the " in line, line
            assert "this process may still allocate" in line, line
        assert lines[2] == "value 1.000000", lines[2]


WALK = """
import os, pathlib, resource, sys, warnings
import numpy as np
import ambrel, korvo
warnings.simplefilter("ignore")  # the noisy value's warning about measurements

def walk(n, shots):
    circuit = ambrel.Ambrel()
    circuit.set_Param([1])
    for q in range(n):
        circuit << korvo.RY(q, circuit.Param([0]))
    for q in range(n - 1):
        circuit << korvo.create_gate("CNOT", [q, q + 1])
    for q in range(n):
        circuit << korvo.RY(q, circuit.Param([0]))
    model = korvo.NoiseModel()
    model.add_rozudav_error(korvo.amplitude_damping_error(0.05), "RY", [])
    h = korvo.Hamiltonian({"Z0 Z%d" % (n - 1): 1.0, "X3 Y9": 1.0, "Z7": 1.0})
    return circuit(np.array([0.7])).expval_hamiltonian(h, shots, model)

if sys.argv[1] == "cgroup":
    with open(os.path.join(sys.argv[2], "cgroup.procs"), "w") as procs:
        procs.write(str(os.getpid()))
else:
    # The team's threads and their stacks first, then a cap of argv[2] bytes beside what the process maps.
    walk(12, 50)
    mapped = int(pathlib.Path("/proc/self/statm").read_text().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (mapped + int(sys.argv[2]),) * 2)
    print(mapped, flush=True)
print(len(walk(18, 2000)))
"""


def mapped_by(pid):
    return int(pathlib.Path(f"/proc/{pid}/statm").read_text().split()[0]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.parametrize("limit", ["memory cgroup", "address-space cap"])
def test_a_limit_lowered_while_a_noisy_walk_runs_is_seen(limit, request):
    # The walk keeps states of 4 MiB where a path leaves others, some 800 MB of them under a limit of
    # 3 GB. Once it holds 150 MB more than at its start the limit is lowered to 250 MB above what it holds:
    # the states it keeps from then on must fit the new limit, read again as they are kept. Past a cgroup's
    # limit the process would be killed; past the cap the walk's allocation would fail.
    import ambrel, brisane, korvo  # the child finds them where this process did

    path = os.pathsep.join([*{os.path.dirname(m.__file__) for m in (ambrel, brisane, korvo)},
                            os.environ.get("PYTHONPATH", "")])
    if limit == "memory cgroup":
        group = request.getfixturevalue("limited_group")
        if group is None:
            absent("a memory cgroup this process may make (the address-space cap stands in)")
        unified = (group / "memory.max").exists()
        bound = group / ("memory.max" if unified else "memory.limit_in_bytes")
        usage = group / ("memory.current" if unified else "memory.usage_in_bytes")
        bound.write_text(str(3 << 30))
        held = lambda: int(usage.read_text())  # noqa: E731
        lower = lambda to: bound.write_text(str(to))  # noqa: E731
        arguments = ["cgroup", str(group)]
    else:
        arguments = ["cap", str(3 << 30)]
    # Glibc's arenas of 64 MiB a thread would count against the cap as the walk's threads first allocate.
    child = subprocess.Popen([sys.executable, "-c", WALK, *arguments],
                             env=dict(os.environ, PYTHONPATH=path, MALLOC_ARENA_MAX="2"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    start = 0
    if limit == "address-space cap":
        start = int(child.stdout.readline() or 0)
        held = lambda: mapped_by(child.pid)  # noqa: E731
        lower = lambda to: resource.prlimit(child.pid, resource.RLIMIT_AS, (to, to))  # noqa: E731
    lowered = False
    try:
        while child.poll() is None and not lowered:
            now = held()
            if now >= start + (150 << 20):
                lower(now + (250 << 20))
                lowered = True
            else:
                time.sleep(0.01)
    except (OSError, ProcessLookupError):
        pass  # the child ended meanwhile
    out, err = child.communicate(timeout=300)
    assert child.returncode == 0, (child.returncode, err)
    assert out.split()[-1] == "1", out
    assert lowered
