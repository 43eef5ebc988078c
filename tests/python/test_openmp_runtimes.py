"""The OpenMP runtime under odd settings and beside other runtimes.

A malformed OMP_NUM_THREADS is warned about and read as unset: programs of
the library, Python's and C++'s, finish with the answers and the team of an
unset one, within a capped address space. A library on LLVM's OpenMP
runtime, or on a copy of it under a name of its own, loaded before or after
the modules, locally or globally, computes beside them, also at the same
time from another thread, and both give right numbers. The library sets
nothing in the environment its subprocesses inherit.

Every child runs in a process group of its own under a time limit."""

import functools
import json
import os
import pytest

from children import build_folder, run_command, run_script

TESTS = build_folder() / "tests"
ADDRESS_SPACE = 4 << 30

EVOLVE = """
import brisane, korvo
brisane.StateVector(1).update_by_evolve(korvo.QCircuit() << korvo.create_gate("H", [0]))
c = korvo.QCircuit()
for layer in range(2):
    for q in range(16):
        c << korvo.create_gate("RY", [q], [0.1 + 0.37 * (q + layer)])
    for q in range(15):
        c << korvo.create_gate("CNOT", [q, q + 1])
state = brisane.StateVector(16).evolve(c).ndarray()
print(repr(state[::4099].tolist()))
"""

MALFORMED = ["abc", "-3", "4.0", "1e2", "8x", "4,abc", ""]
VALID = {"4": 4, " 4": 4, "4 ": 4, "2,1": 2}


def python_run(env):
    return run_script(EVOLVE, timeout=120, env=env, address_space=ADDRESS_SPACE)


def program_run(env):
    program = TESTS / "openmp_answers"
    assert program.exists(), f"{program} is missing: build the test programs first"
    return run_command([str(program)], timeout=120, env=env, address_space=ADDRESS_SPACE)


RUNS = {"python": python_run, "c++": program_run}


@functools.cache
def unset_answer(program):
    child = RUNS[program]({"OMP_NUM_THREADS": None})
    assert child.returncode == 0, child.stderr[-2000:]
    return child.stdout


def lines_without_team(out):
    return [line for line in out.splitlines() if not line.startswith("threads ")]


@pytest.mark.parametrize("value", MALFORMED, ids=[repr(v) for v in MALFORMED])
@pytest.mark.parametrize("program", RUNS)
def test_a_malformed_thread_count_is_warned_about_and_read_as_unset(program, value):
    child = RUNS[program]({"OMP_NUM_THREADS": value})
    assert child.returncode == 0, child.stderr[-2000:]
    assert "OMP_NUM_THREADS" in child.stderr
    assert child.stdout == unset_answer(program)


@pytest.mark.parametrize("value", VALID, ids=[repr(v) for v in VALID])
@pytest.mark.parametrize("program", RUNS)
def test_a_valid_thread_count_is_taken_as_written(program, value):
    child = RUNS[program]({"OMP_NUM_THREADS": value})
    assert child.returncode == 0, child.stderr[-2000:]
    assert "OMP_NUM_THREADS" not in child.stderr
    assert lines_without_team(child.stdout) == lines_without_team(unset_answer(program))
    if program == "c++":
        assert f"threads {VALID[value]}" in child.stdout.splitlines()


BESIDE = """
import ctypes, sys, threading, os
path, mode, order = sys.argv[1:]

def load_other():
    lib = ctypes.CDLL(path, mode=ctypes.RTLD_GLOBAL if mode == "global" else ctypes.RTLD_LOCAL)
    lib.other_runtime_sum.restype = ctypes.c_double
    lib.other_runtime_sum.argtypes = [ctypes.c_long, ctypes.POINTER(ctypes.c_int)]
    return lib

if order == "before":
    other = load_other()
import numpy as np
import brisane, korvo
if order == "after":
    other = load_other()

COUNT = 1 << 21
reference = float(np.sum(1.0 / np.arange(1, COUNT + 1, dtype=float) ** 2))
angles = [0.2 + 0.31 * q for q in range(16)]
expected = np.array([1.0])
for theta in angles:  # qubit 0 is the lowest bit of an index
    expected = np.kron([np.cos(theta / 2), np.sin(theta / 2)], expected)

def theirs():
    team = ctypes.c_int(0)
    value = other.other_runtime_sum(COUNT, ctypes.byref(team))
    return abs(value - reference) <= 1e-12 and team.value == 2

def ours():
    c = korvo.QCircuit()
    for q, theta in enumerate(angles):
        c << korvo.create_gate("RY", [q], [theta])
    return np.allclose(brisane.StateVector(16).evolve(c).ndarray(), expected, rtol=0, atol=1e-12)

right = [theirs(), ours()]
start = threading.Barrier(2)
def repeat(work):
    start.wait()
    for _ in range(20):
        right.append(work())
threads = [threading.Thread(target=repeat, args=(work,)) for work in (theirs, ours)]
for t in threads:
    t.start()
for t in threads:
    t.join()
child = os.fork()
if child == 0:
    os._exit(0 if ours() and theirs() else 1)
_, status = os.waitpid(child, 0)
maps = open("/proc/self/maps").read()
loaded = [name for name in ("libgomp", os.path.basename(os.path.realpath(path)), "libomp.so.5", "libvendored_openmp")
          if name in maps]
print(len(right), all(right), os.waitstatus_to_exitcode(status), " ".join(loaded))
"""

OTHERS = {"LLVM's runtime": ("libllvm_openmp_user.so", "libomp.so.5"),
          "a vendored copy": ("libvendored_openmp_user.so", "libvendored_openmp")}


@pytest.mark.parametrize("order", ["before", "after"], ids=["loaded before the import", "loaded after"])
@pytest.mark.parametrize("mode", ["local", "global"])
@pytest.mark.parametrize("other", OTHERS)
def test_another_llvm_family_runtime_computes_beside_the_modules(other, mode, order):
    library, runtime = OTHERS[other]
    path = TESTS / library
    if not path.exists():
        pytest.skip(f"{path} is not built (needs libomp-14-dev, and patchelf for the copy)")
    # Without the LLVM runtime's escape hatch, which other packages set in the test process (qutip does).
    child = run_script(BESIDE, str(path), mode, order, timeout=120,
                       env={"OMP_NUM_THREADS": "2", "KMP_DUPLICATE_LIB_OK": None})
    assert child.returncode == 0, child.stderr[-2000:]
    count, right, forked, *loaded = child.stdout.split()
    assert (count, right, forked) == ("42", "True", "0"), child.stdout + child.stderr[-2000:]
    assert "libgomp" in loaded and runtime in loaded, loaded


SUBPROCESS_ENVIRONMENT = """
import json, os, subprocess, sys
import brisane, korvo
c = korvo.QCircuit()
for q in range(16):
    c << korvo.create_gate("H", [q])
brisane.StateVector(16).evolve(c)
seen = subprocess.run([sys.executable, "-c", "import json, os; print(json.dumps(dict(os.environ)))"],
                      capture_output=True, text=True, check=True).stdout
print(json.dumps([dict(os.environ), json.loads(seen)]))
"""


def test_subprocesses_inherit_the_environment_python_shows():
    # Unset, as a setting the library made at load would be made only then.
    child = run_script(SUBPROCESS_ENVIRONMENT, timeout=120, env={"KMP_BLOCKTIME": None, "OMP_WAIT_POLICY": None})
    assert child.returncode == 0, child.stderr[-2000:]
    shown, inherited = json.loads(child.stdout)
    assert inherited == shown
