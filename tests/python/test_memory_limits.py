"""States past a memory limit: a memory cgroup kills the process that takes more than its limit, so a state
the caller asks for is compared with what the process may still allocate first and refused with MemoryError,
naming what was asked and what is left. Three interpreters run in one memory cgroup made for the test where
the hierarchy is writable, else each under an address-space cap of the same size; none may be killed. A limit
lowered while a walk runs is lowered on a cgroup where one can be made, and on the address-space cap that
every machine allows (the gauge reading a cgroup tree whose limit is lowered is held in MemoryLeftTest.cpp)."""

import os
import pathlib
import re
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
    from children import cap_address_space
    print(cap_address_space(int(sys.argv[2])), flush=True)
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

    path = os.pathsep.join([*{os.path.dirname(m.__file__) for m in (ambrel, brisane, korvo)}, HERE,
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


@pytest.fixture
def group_of():
    """Makes memory cgroups of a given limit below this process's, removed afterwards; each None where none can
    be made."""
    made = []

    def make(limit):
        parent = memory_cgroup()
        if parent is None:
            return None
        folder = parent / f"korvo_limit_pytest_{os.getpid()}_{len(made)}"
        try:
            folder.mkdir()
        except OSError:
            return None
        made.append(folder)
        try:
            unified = (folder / "memory.max").exists()
            (folder / ("memory.max" if unified else "memory.limit_in_bytes")).write_text(str(limit))
        except OSError:
            return None
        return folder

    yield make
    for folder in made:
        # A killed child may take a moment to leave the group.
        for _ in range(50):
            try:
                folder.rmdir()
                break
            except OSError:
                time.sleep(0.1)


def run_in_group(code, group, *args, timeout=300):
    """`code` run by a child interpreter that joins `group` first (argv[1]), as children.run_script runs it."""
    from children import run_script

    return run_script("import os, sys\nwith open(os.path.join(sys.argv[1], 'cgroup.procs'), 'w') as procs:\n"
                      "    procs.write(str(os.getpid()))\n" + code, str(group), *args, timeout=timeout)


def refusal_pattern(subject, size):
    """The one text of a refused allocation, its reason what the process's limits leave."""
    return (re.escape(subject) + " needs " + re.escape(size) + r", more than the "
            r"(?:[0-9.]+ [KMGTPE]iB \([0-9]+ bytes\)|[0-9]+ bytes) this process may still allocate \(its memory limits and the machine's available memory leave no more\)")


EVOLVE = """
import brisane, korvo
kind, call, n = sys.argv[2], sys.argv[3], int(sys.argv[4])
circuit = korvo.QCircuit()
for q in range(n):
    circuit << korvo.create_gate("H", [q])
state = brisane.StateVector(n) if kind == "StateVector" else brisane.DensityMatrix(n)
first = (lambda s: s.at(0)) if kind == "StateVector" else (lambda s: s.at(0, 0))
evolved_first = 2.0 ** (-n / 2) if kind == "StateVector" else 2.0 ** -n


def evolve(room):
    if room:
        from children import cap_address_space
        cap_address_space(room, resource.RLIM_INFINITY)
    try:
        result = state.update_by_evolve(circuit) if call == "update_by_evolve" else state.evolve(circuit)
        print("ran", abs(first(result) - evolved_first) < 1e-12)
    except MemoryError as error:
        print("refused", first(state) == 1, error)
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""

# Evolved by I first: the team is made, and the state's pages are written (a fresh state's zeros are not).
WRITTEN = """
state.update_by_evolve(korvo.QCircuit() << korvo.create_gate("I", [n - 1]))
"""

WRITTEN_OR_REFUSED = """
try:
""" + WRITTEN.replace("\nstate.", "\n    state.") + """except MemoryError as error:
    print("refused", first(state) == 1, error)
else:
    evolve(0)
"""

EVOLVE_IN_ROOMS = """
import os, resource, sys
""" + EVOLVE + WRITTEN + """
evolve(int(sys.argv[5]) << 20)
evolve(int(sys.argv[6]) << 20)
"""

EVOLVE_SUBJECTS = {
    "StateVector": ["StateVector::update_by_evolve: the engine's copy of the state of {n} qubits",
                    "StateVector::evolve: a copy of the state of {n} qubits"],
    "DensityMatrix": ["DensityMatrix::update_by_evolve: a copy of the density matrix of {n} qubits",
                      "DensityMatrix::evolve: a copy of the density matrix of {n} qubits"],
}


# An evolve holds the state it is given and no more than two others (a state vector's copy and the engine's,
# a density matrix's copy), each asked of the process's memory first: where the room is short of them, the
# call is refused with the one text and the state stays as it was; with room for them, it runs. Each case runs
# in a child under an address-space cap set the room above what it maps; the states take 64 MiB.
@pytest.mark.parametrize("kind, n, short, enough", [("StateVector", 22, 96, 224), ("DensityMatrix", 11, 32, 160)])
@pytest.mark.parametrize("call", ["update_by_evolve", "evolve"])
def test_an_evolve_past_the_address_space_is_refused_leaving_the_state(kind, n, short, enough, call):
    from children import run_script

    # One malloc arena: a thread's own would reserve 64 MiB of the room once the cap is set.
    child = run_script(EVOLVE_IN_ROOMS, "", kind, call, str(n), str(short), str(enough), timeout=300,
                       env={"MALLOC_ARENA_MAX": "1"})
    assert child.returncode == 0, (child.returncode, child.stderr)
    refused, ran = child.stdout.splitlines()
    assert refused.startswith("refused True "), refused
    text = refused[len("refused True "):]
    subjects = [s.format(n=n) for s in EVOLVE_SUBJECTS[kind]]
    assert any(re.fullmatch(refusal_pattern(s, "2^26 bytes (64 MiB)"), text) for s in subjects), text
    assert ran == "ran True", ran


# The same under memory cgroups, which kill rather than refuse, the state's pages written first (by an evolve
# that is itself refused where the room is short): a 24-qubit state vector (256 MiB) in 650 MB and in 900 MB;
# a 12-qubit density matrix (256 MiB, its pages written in checked stretches beside a spare of 64 MiB) in
# 400 MB and 700 MB. None may be killed.
@pytest.mark.parametrize("kind, n, limit_mb, outcome", [("StateVector", 24, 650, "refused"),
                                                        ("StateVector", 24, 900, "ran"),
                                                        ("DensityMatrix", 12, 400, "refused"),
                                                        ("DensityMatrix", 12, 700, "ran")])
def test_an_evolve_in_a_memory_cgroup_is_refused_or_runs(group_of, kind, n, limit_mb, outcome):
    group = group_of(limit_mb * 10**6)
    if group is None:
        absent("a memory cgroup this process may make")
    child = run_in_group("import resource\n" + EVOLVE + WRITTEN_OR_REFUSED, group, kind, "update_by_evolve", str(n))
    assert child.returncode == 0, (child.returncode, child.stderr)
    line = child.stdout.strip()
    if outcome == "ran":
        assert line == "ran True", line
    else:
        assert line.startswith("refused True "), line
        subjects = [s.format(n=n) for s in EVOLVE_SUBJECTS[kind]]
        assert any(re.fullmatch(refusal_pattern(s, "2^28 bytes (256 MiB)"), line[len("refused True "):])
                   for s in subjects), line


TOGETHER = """
import threading, warnings
import numpy as np
import ambrel, korvo
warnings.simplefilter("ignore")  # the noisy value's warning about measurements
qubits, noisy, count = int(sys.argv[2]), sys.argv[3] == "noisy", int(sys.argv[4])
noise = korvo.NoiseModel()
noise.add_rozudav_error(korvo.depolarizing_error(0.05), "CNOT", [])


def value(k):
    circuit = ambrel.Ambrel()
    circuit.set_Param([1])
    circuit << korvo.RY(0, circuit.Param([0]))
    for q in range(qubits - 1):
        circuit << korvo.create_gate("CNOT", [q, q + 1])
    h = korvo.Hamiltonian({"Z0 Z%d" % (qubits - 1): 1.0})
    run = circuit(np.array([0.3 + 0.01 * k]))
    try:
        return "value %.6f" % (run.expval_hamiltonian(h) if not noisy else run.expval_hamiltonian(h, 500, noise))[0]
    except MemoryError as error:
        return "refused " + str(error)


out = [None] * count
threads = [threading.Thread(target=lambda k=k: out.__setitem__(k, value(k))) for k in range(count)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print("\\n".join(out))
"""


# Threads that allocate together each see what the others were granted: four threads, each an exact value
# of its own 22-qubit circuit (two states of 64 MiB each) in 250 MB, or a noisy value of 18 qubits that keeps
# states where the room allows, in 300 MB. Each returns a value or MemoryError; none is killed.
@pytest.mark.parametrize("qubits, noisy, limit_mb", [(22, "exact", 250), (18, "noisy", 300)])
def test_threads_that_allocate_together_are_refused_not_killed(group_of, qubits, noisy, limit_mb):
    group = group_of(limit_mb * 10**6)
    if group is None:
        absent("a memory cgroup this process may make")
    child = run_in_group(TOGETHER, group, str(qubits), noisy, "4")
    assert child.returncode == 0, (child.returncode, child.stderr)
    lines = child.stdout.splitlines()
    assert len(lines) == 4, child.stdout
    check_values_or_refusals(lines)


def check_values_or_refusals(lines):
    """Each line a value or a refusal's one text (several may be refused at once: none has to be a value)."""
    for line in lines:
        # The engine's refusal of a state adds how a circuit sets its size.
        assert line.startswith("value ") or re.fullmatch(
            r"refused .* needs [0-9^]+ bytes \([0-9]+ [KMG]iB\), more than the "
            r"(?:[0-9.]+ [KMGTPE]iB \([0-9]+ bytes\)|[0-9]+ bytes) this process may still allocate "
            r"\(its memory limits and the machine's available memory leave no more\)(; .*)?", line), line


CACHED = """
import resource
path = sys.argv[5]
with open(path, "wb") as file:
    for _ in range(400):
        file.write(os.urandom(1 << 20))
    file.flush()
    os.fsync(file.fileno())
for _ in range(2):  # read twice: the kernel counts the pages active
    with open(path, "rb") as file:
        while file.read(1 << 24):
            pass
""" + EVOLVE + "evolve(0)\n"


# Clean file cache is room: the kernel takes it back, active or inactive, before it refuses memory. A file of
# 400 MiB, written, synced and read twice in a cgroup of 640 MiB, leaves room for a 23-qubit state (128 MiB)
# and its evolve (two more such states) beside the interpreter, though the cache fills what else is left.
def test_clean_file_cache_is_room(group_of, tmp_path):
    group = group_of(640 << 20)
    if group is None:
        absent("a memory cgroup this process may make")
    child = run_in_group(CACHED, group, "StateVector", "update_by_evolve", "23", str(tmp_path / "cached"))
    assert child.returncode == 0, (child.returncode, child.stderr)
    assert child.stdout.strip() == "ran True", child.stdout


UNSIZED = """
import os, resource
import numpy as np
import korvo
qubits = [0] * (10 ** 7)  # the argument's conversion makes a vector of as many indices: 80 MB
statm = open("/proc/self/statm").read().split()
resource.setrlimit(resource.RLIMIT_AS, (int(statm[0]) * os.sysconf("SC_PAGE_SIZE") + (32 << 20),
                                        resource.RLIM_INFINITY))
try:
    korvo.create_gate("H", qubits)
except MemoryError as error:
    print(error)
"""


# An allocation no refusal sized (here pybind11's conversion of a list argument) still gives MemoryError one text, not
# the C++ library's "std::bad_alloc".
def test_an_allocation_the_library_does_not_size_names_the_call():
    from children import run_script

    child = run_script(UNSIZED, timeout=120, env={"MALLOC_ARENA_MAX": "1"})
    assert child.returncode == 0, (child.returncode, child.stderr)
    assert child.stdout.strip() == "an allocation of this call needs more than can be allocated", child.stdout


# Processes under one cgroup see each other's memory as it is written: a large state's pages are written a
# stretch at a time, each only where the rest still fits beside a spare, and the roads keep a state only where
# it fits beside theirs. Four processes started together, each an exact value of 22 qubits or a noisy one of
# 18, in 300 MB: each returns a value or MemoryError; none is killed.
@pytest.mark.parametrize("qubits, noisy", [(22, "exact"), (18, "noisy")])
def test_processes_in_one_cgroup_are_refused_not_killed(group_of, qubits, noisy):
    group = group_of(300 * 10**6)
    if group is None:
        absent("a memory cgroup this process may make")
    import ambrel, brisane, korvo  # the children find them where this process did
    from children import HERE

    path = os.pathsep.join([*{os.path.dirname(m.__file__) for m in (ambrel, brisane, korvo)}, HERE,
                            os.environ.get("PYTHONPATH", "")])
    code = ("import os, sys\nwith open(os.path.join(sys.argv[1], 'cgroup.procs'), 'w') as procs:\n"
            "    procs.write(str(os.getpid()))\n" + TOGETHER)
    children = [subprocess.Popen([sys.executable, "-c", code, str(group), str(qubits), noisy, "1"],
                                 env=dict(os.environ, PYTHONPATH=path), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True) for _ in range(4)]
    lines = []
    for child in children:
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, (child.returncode, err)
        lines += out.splitlines()
    assert len(lines) == 4, lines
    check_values_or_refusals(lines)


THREADED_PROCESS = """
import os, sys, threading
with open(os.path.join(sys.argv[1], "cgroup.procs"), "w") as procs:
    procs.write(str(os.getpid()))
import brisane, korvo

circuit = korvo.QCircuit()
for q in range(22):
    circuit << korvo.create_gate("H", [q])


def evolve(out):
    for _ in range(2):
        try:
            state = brisane.StateVector(22)  # 64 MiB
            state.update_by_evolve(circuit)  # and the engine's copy
            out.append("value %.6f" % (abs(state.ndarray()[0]) ** 2 * 2 ** 22))
        except MemoryError as error:
            out.append("refused " + str(error))


out = []
threads = [threading.Thread(target=evolve, args=(out,)) for _ in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print("\\n".join(out))
"""


# The room of a cgroup is shared by threads and processes alike: three processes of four threads, each thread
# evolving a 22-qubit state twice (128 MiB at its peak), in 700 MB: every process ends with a value or the
# sized MemoryError of each call, none is killed, 10 rounds.
def test_processes_of_several_threads_share_a_cgroup_not_killed(group_of):
    group = group_of(700 * 10**6)
    if group is None:
        absent("a memory cgroup this process may make")
    import ambrel, brisane, korvo  # the children find them where this process did
    from children import HERE

    path = os.pathsep.join([*{os.path.dirname(m.__file__) for m in (ambrel, brisane, korvo)}, HERE,
                            os.environ.get("PYTHONPATH", "")])
    for round_ in range(10):
        children = [subprocess.Popen([sys.executable, "-c", THREADED_PROCESS, str(group)],
                                     env=dict(os.environ, PYTHONPATH=path), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, start_new_session=True) for _ in range(3)]
        lines = []
        for child in children:
            out, err = child.communicate(timeout=300)
            assert child.returncode == 0, (round_, child.returncode, err[-2000:])
            lines += out.splitlines()
        assert len(lines) == 24, lines
        check_values_or_refusals(lines)
        assert all(line == "value 1.000000" for line in lines if line.startswith("value ")), lines
