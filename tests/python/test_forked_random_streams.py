"""Forked workers draw random numbers of their own: a noisy estimate made in
children forked after the parent has drawn (by os.fork and by a
multiprocessing pool) differs from child to child and from the parent's
next ones, where each child once replayed the parent's stream.

Everything runs in a child interpreter, in a process group of its own that
is killed as a whole past the time limit."""

import json
import subprocess

import pytest

from children import run_script

SETUP = """
import json, os, sys
import numpy as np
import ambrel, korvo

c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.RY(0, c.Param([0]))
m = korvo.NoiseModel()
m.add_rozudav_error(korvo.depolarizing_error(0.3), "RY", [0])
r = c(np.array([0.9]))
h = korvo.Hamiltonian({"Z0": 1.0})

def estimates():
    # 1,000 shots each: two independent lists of five agree by chance with a
    # probability far below 1e-6.
    return [r.expval_hamiltonian(h, 1000, m)[0] for _ in range(5)]

estimates()  # the parent draws before it forks
"""

BY_FORK = SETUP + """
lists = []
for _ in range(3):
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        os.write(write, json.dumps(estimates()).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as pipe:
        lists.append(json.loads(pipe.read()))
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
lists.append(estimates())
print(json.dumps(lists))
"""

BY_POOL = SETUP + """
import multiprocessing as mp

def job(_):
    return estimates()

with mp.get_context("fork").Pool(4) as pool:
    lists = pool.map(job, range(4), chunksize=1)
lists.append(estimates())
print(json.dumps(lists))
"""


@pytest.mark.parametrize("script", [BY_FORK, BY_POOL], ids=["os.fork", "multiprocessing fork pool"])
def test_forked_children_and_the_parent_draw_different_values(script):
    try:
        child = run_script(script, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the forked children did not finish within 120 s")
    assert child.returncode == 0, child.stderr[-2000:]
    lists = json.loads(child.stdout.strip().splitlines()[-1])
    assert len(lists) in (4, 5)
    assert all(len(values) == 5 for values in lists)
    distinct = {tuple(values) for values in lists}
    assert len(distinct) == len(lists), lists
