"""Calls that reach OpenBLAS under an address-space cap that leaves less than one of its work buffers (128 MiB):
each runs, or is refused with the sized MemoryError, in a child killed past its time limit. OpenBLAS retries a
refused mapping of a buffer for ever, at its load and where more threads call it at once than it has buffers
for; the library maps them before its calls, where they fit."""

import os
import re
import subprocess

import pytest

from capabilities import absent
from test_memory_dense_calls import SIZED

CALLS = {
    "DensityMatrix.is_valid": ("brisane.DensityMatrix(brisane.StateVector(10))", "x.is_valid()"),
    "DensityMatrix.to_statevector": ("brisane.DensityMatrix(brisane.StateVector(10))", "x.to_statevector()"),
    "Kraus(Choi)": ("brisane.Choi(brisane.Kraus(unitary(4, 5)))", "brisane.Kraus(x)"),
    "SuperOp.evolve": ("[brisane.SuperOp(brisane.Kraus(unitary(5, 7))), brisane.DensityMatrix(5)]", "x[0].evolve(x[1])"),
    "Kraus.evolve": ("[brisane.Kraus([unitary(9, 1) / 2 ** 0.5, unitary(9, 2) / 2 ** 0.5]), brisane.DensityMatrix(9)]",
                     "x[0].evolve(x[1])"),
    "Matrix.L2": ("brisane.Matrix(unitary(10, 3))", "x.L2()"),
}

CHILD = """
import os, pathlib, resource, sys
import numpy as np
import brisane, korvo
from children import cap_address_space

warm, room = sys.argv[1] == "warm", int(sys.argv[2]) << 20


def unitary(n, seed):
    phases = np.exp(2j * np.pi * np.random.default_rng(seed).random(2 ** n))
    return np.fft.fft(np.diag(phases), axis=0, norm="ortho")


def call():
    try:
        CALL
        return "ran"
    except MemoryError as error:
        return "refused " + str(error)


x = SETUP
if warm:
    brisane.DensityMatrix(brisane.StateVector(6)).is_valid()  # OpenBLAS loaded, one buffer of its pool mapped
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
cap_address_space(room, hard)
print(call())
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
print(call())
"""


@pytest.mark.parametrize("warm", ["warm", "cold"])
@pytest.mark.parametrize("case", sorted(CALLS))
def test_a_blas_call_under_an_address_space_cap_runs_or_is_refused_never_hangs(case, warm):
    from children import run_script

    setup, call = CALLS[case]
    code = CHILD.replace("SETUP", setup).replace("CALL", call)
    # One malloc arena: a thread's own would reserve 64 MiB of the room once the cap is set.
    try:
        child = run_script(code, warm, "96", timeout=300, env={"MALLOC_ARENA_MAX": "1"})
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"{case} ({warm}) hung under the cap: {(hung.stderr or '')[-2000:]}")
    assert child.returncode == 0, (case, child.returncode, child.stderr[-2000:])
    capped, lifted = child.stdout.splitlines()[-2:]
    assert capped == "ran" or re.fullmatch(SIZED, capped[len("refused "):]), capped
    assert lifted == "ran", lifted


THREADS = """
import os, pathlib, resource, sys, threading
import numpy as np
import brisane

count, room = int(sys.argv[1]), int(float(sys.argv[2]) * (1 << 20))
rng = np.random.default_rng(7)
blocks = [rng.standard_normal((128, 128)) + 1j * rng.standard_normal((128, 128)) for _ in range(count)]
matrices = [b @ b.conj().T / np.trace(b @ b.conj().T).real for b in blocks]
start, answers = threading.Barrier(count + 1), []


def check(k):
    start.wait()
    try:
        answers.append("ran" if brisane.DensityMatrix(matrices[k]).is_valid() else "not valid")
    except MemoryError as error:
        answers.append("refused " + str(error))


threads = [threading.Thread(target=check, args=(k,)) for k in range(count)]
for thread in threads:
    thread.start()
# The threads' stacks and malloc arenas are made: the room is OpenBLAS's alone.
mapped = int(pathlib.Path("/proc/self/statm").read_text().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (mapped + room, resource.RLIM_INFINITY))
start.wait()
for thread in threads:
    thread.join()
print(*answers, sep="\\n")
"""

# Rooms in buffers of OpenBLAS's pool (128 MiB), against what the library leaves beside a buffer it maps
# (136 MiB): no buffer fits, one, two, three; and the four threads' own buffers with room to spare.
ROOMS = [1.5, 2.5, 3.5, 4.5, 9]


def run_threads(count, room_mib):
    from children import run_script

    try:
        child = run_script(THREADS, str(count), str(room_mib), timeout=120, env={"OMP_NUM_THREADS": "1"})
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"{count} threads hung in a room of {room_mib} MiB: {(hung.stderr or '')[-2000:]}")
    assert child.returncode == 0, (count, room_mib, child.returncode, child.stderr[-2000:])
    answers = child.stdout.splitlines()
    assert len(answers) == count, child.stdout
    return answers


# Four threads checking density matrices at once, each call needing a buffer of OpenBLAS's pool: where the
# address space leaves room for more buffers they are mapped before the calls, else the calls take turns on
# the buffers served. Where one thread alone runs in the room, all four run, 20 runs each; where it is refused,
# each is refused with its size or runs. None hangs.
@pytest.mark.parametrize("buffers", ROOMS)
def test_threads_share_the_buffers_openblas_was_served(buffers):
    room = buffers * 128
    alone = run_threads(1, room)[0]
    assert alone == "ran" or re.fullmatch(SIZED, alone[len("refused "):]), alone
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(lambda _: run_threads(4, room), range(20)))
    for answers in runs:
        for answer in answers:
            if alone == "ran":
                assert answer == "ran", (room, answers)
            else:
                assert answer == "ran" or re.fullmatch(SIZED, answer[len("refused "):]), answer


IMPORT = """
import os, pathlib, resource, sys


def mapped():
    return int(pathlib.Path("/proc/self/statm").read_text().split()[0]) * os.sysconf("SC_PAGE_SIZE")


before = mapped()
if sys.argv[1] != "-":
    resource.setrlimit(resource.RLIMIT_AS, (before + int(sys.argv[1]), resource.RLIM_INFINITY))
try:
    import korvo
except ImportError as error:
    print("refused", error)
else:
    print("imported", mapped() - before)
"""


# An import whose OpenBLAS does not fit the address space with a buffer for each thread of its starting count
# names the count that fits; under the same cap, that count imports.
def test_an_import_refused_for_openblas_names_the_thread_count_that_fits():
    from children import run_script

    if (os.cpu_count() or 1) < 2:
        absent("a second core (OpenBLAS starts with one buffer a core, at most)")
    alone = run_script(IMPORT, "-", timeout=120, env={"OMP_NUM_THREADS": "1"})
    assert alone.stdout.startswith("imported "), (alone.stdout, alone.stderr[-2000:])
    # Room for the import on one thread, and half a buffer more: two threads' buffers do not fit.
    room = str(int(alone.stdout.split()[1]) + (64 << 20))
    refused = run_script(IMPORT, room, timeout=120, env={"OMP_NUM_THREADS": str(os.cpu_count())})
    named = re.search(r"; OMP_NUM_THREADS=([0-9]+) or less \(OpenBLAS's starting thread count, [0-9]+ here, each "
                      r"mapping 2\^27 bytes \(128 MiB\)\) makes it fit$", refused.stdout.strip())
    assert refused.stdout.startswith("refused loading OpenBLAS with its work buffers needs ") and named, (
        refused.stdout, refused.stderr[-2000:])
    fits = run_script(IMPORT, room, timeout=120, env={"OMP_NUM_THREADS": named.group(1)})
    assert fits.stdout.startswith("imported "), (named.group(1), fits.stdout, fits.stderr[-2000:])
