"""LAPACK-backed calls (Matrix.L2, density-matrix checks, to_statevector) in children forked from a parent with
threads: the children's first such calls, in a parent that ran the engine's loops on its team but never one of
them, with other threads alive; and the children's calls, in a parent that ran them on its team, while one of
its threads is inside a long decomposition at the fork. Each child answers as the known spectra of the inputs
say, at a side large enough for a team and at a small one.

The inputs, of known spectra, are made in this process and handed to the scripts in a file: NumPy's own
products in the scripts would call the same OpenBLAS before the library does. Each script runs in a child
interpreter, in a process group of its own that is killed as a whole past the time limit."""

import json
import subprocess

import numpy as np
import pytest

from children import run_script

SIDES = (512, 32)  # a call on a team of four, and one on the calling thread (smaller ones take Eigen)
LONG_SIDE = 1024


def unitary(rng, side, reflections=4):
    """A dense unitary: the discrete Fourier transform's, its columns turned by random phases, times a few
    Householder reflections. Made without a decomposition: NumPy's, on a team that does not shrink when other
    work takes its cores, can take minutes on a busy machine."""
    u = np.fft.fft(np.eye(side), norm="ortho") * np.exp(2j * np.pi * rng.uniform(size=side))
    for _ in range(reflections):
        v = rng.normal(size=side) + 1j * rng.normal(size=side)
        u -= np.outer(u @ v, v.conj()) * (2 / np.vdot(v, v).real)
    return u


def make_inputs(folder):
    """The matrices of every side, made with known spectra and saved for the scripts, and their norms."""
    rng = np.random.default_rng(41)
    arrays, norms = {}, {}
    for side in SIDES + (LONG_SIDE,):
        singular = rng.uniform(0.5, 20.0, side)
        mixed = rng.uniform(0.1, 1.0, side)
        negative = np.concatenate([[-0.05], mixed[1:] * 1.05 / mixed[1:].sum()])
        left, right = unitary(rng, side), unitary(rng, side)
        psi = left[:, 1]
        arrays.update({f"a{side}": (left * singular) @ right.conj().T,
                       f"rho{side}": (right * (mixed / mixed.sum())) @ right.conj().T,
                       f"bad{side}": (left * negative) @ left.conj().T, f"pure{side}": np.outer(psi, psi.conj()),
                       f"psi{side}": psi})
        norms[side] = singular.max()
    path = folder / "inputs.npz"
    np.savez(path, **arrays)
    return path, norms


COMMON = """
import json, multiprocessing as mp, os, sys, threading, time
import numpy as np
import brisane, korvo
from workloads import chain, keep_busy

how = sys.argv[1]
inputs = dict(np.load(sys.argv[2]))

def answers(_=None, sides=(512, 32)):
    out = {}
    for side in sides:
        out[f"L2 {side}"] = float(brisane.Matrix(inputs[f"a{side}"]).L2().real)
        out[f"valid {side}"] = brisane.DensityMatrix(inputs[f"rho{side}"]).is_valid()
        try:
            brisane.DensityMatrix(inputs[f"bad{side}"])
            out[f"invalid {side}"] = "accepted"
        except RuntimeError as error:
            out[f"invalid {side}"] = str(error)
        vector = np.array(brisane.DensityMatrix(inputs[f"pure{side}"]).to_statevector())
        out[f"overlap {side}"] = float(abs(np.sum(vector.conj() * inputs[f"psi{side}"])))
    return out

def by_fork(children, pause=0.0):
    forked = []
    for _ in range(children):
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read)
            try:
                os.write(write, json.dumps(answers()).encode())
            finally:
                os._exit(0)
        os.close(write)
        forked.append((pid, read))
        time.sleep(pause)
    got = []
    for pid, read in forked:
        with os.fdopen(read) as pipe:
            got.append(json.loads(pipe.read()))
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0, status
    return got

def in_children(children, pause=0.0):
    if how == "os.fork":
        return by_fork(children, pause)
    with mp.get_context("fork").Pool(children) as pool:
        return pool.map(answers, range(children), chunksize=1)
"""

# The parent runs the engine's loops on its team and no LAPACK-backed call before it forks; one thread keeps
# running them through the forks and another waits. Its own first calls come after its children's.
FIRST_CALLS_IN_CHILDREN = COMMON + """
evolve = lambda: brisane.StateVector(18).evolve(chain(18, 2)).ndarray()
evolve()
keep_busy(evolve, 1)
idle = threading.Event()
threading.Thread(target=idle.wait, daemon=True).start()
children = in_children(3)
print(json.dumps({"children": children, "parent": answers()}))
"""

# The parent runs the calls on its team, then one thread makes long ones (at a side of 1024) over and over
# while the main thread forks.
FORKS_BESIDE_A_LONG_CALL = COMMON + """
parent = answers()
stop, inside, long_answers = threading.Event(), threading.Event(), []
def long_calls():
    while not stop.is_set():
        inside.set()
        long_answers.append(answers(sides=(1024,)))
        inside.clear()
worker = threading.Thread(target=long_calls)
worker.start()
time.sleep(0.2)
forked_inside = inside.is_set()
try:
    children = in_children(3, pause=0.1)
finally:
    stop.set()
    worker.join()
print(json.dumps({"children": children, "parent": parent, "long": long_answers, "forked inside": forked_inside}))
"""


def check_answers(answers, expected, sides):
    for side in sides:
        assert np.isclose(answers[f"L2 {side}"], expected[side], rtol=1e-10, atol=0), side
        assert answers[f"valid {side}"] is True, side
        assert "The density matrix is invalid" in answers[f"invalid {side}"], side
        assert np.isclose(answers[f"overlap {side}"], 1.0, rtol=0, atol=1e-9), side


def run(script, how, tmp_path):
    path, expected = make_inputs(tmp_path)
    try:
        child = run_script(script, how, str(path), timeout=240, env={"OMP_NUM_THREADS": "4"})
    except subprocess.TimeoutExpired:
        pytest.fail("the script did not finish within 240 s")
    assert child.returncode == 0, child.stderr[-3000:]
    return json.loads(child.stdout.strip().splitlines()[-1]), expected


@pytest.mark.parametrize("how", ["os.fork", "pool"], ids=["os.fork", "multiprocessing fork pool"])
def test_first_lapack_calls_made_in_forked_children(how, tmp_path):
    got, expected = run(FIRST_CALLS_IN_CHILDREN, how, tmp_path)
    assert len(got["children"]) == 3
    for answers in got["children"] + [got["parent"]]:
        check_answers(answers, expected, SIDES)


@pytest.mark.parametrize("how", ["os.fork", "pool"], ids=["os.fork", "multiprocessing fork pool"])
def test_children_forked_while_a_thread_is_inside_a_long_decomposition(how, tmp_path):
    got, expected = run(FORKS_BESIDE_A_LONG_CALL, how, tmp_path)
    assert got["forked inside"]
    assert len(got["children"]) == 3 and got["long"]
    for answers in got["children"] + [got["parent"]]:
        check_answers(answers, expected, SIDES)
    for answers in got["long"]:
        check_answers(answers, expected, (LONG_SIDE,))
