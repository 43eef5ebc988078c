"""A process pinned to fewer cores than the machine has (taskset): OpenBLAS starts there with a count of every
online core, which no team of the library's has room for, so its LAPACK stages would run on one thread. The
modules load OpenBLAS at import and lower its count to the process's own (the pinned cores), as NumPy's first
product would, and the stages keep the answers of a known input.

The case runs in a child interpreter under taskset, in a process group of its own that is killed as a whole
past the time limit; the child's OpenMP and OpenBLAS variables are removed, so that the runtime takes its count
from the pinned cores and OpenBLAS its own from the online ones."""

import json
import os
import shutil

import pytest

from capabilities import absent
from children import run_script

SCRIPT = """
import ctypes, json
import brisane
import numpy as np

path = next(line.split()[-1] for line in open("/proc/self/maps") if "libopenblas" in line)
count = ctypes.CDLL(path).openblas_get_num_threads
loaded = count()
rng = np.random.default_rng(17)
psi = rng.standard_normal(1024) + 1j * rng.standard_normal(1024)
psi /= np.sqrt(np.sum(np.abs(psi) ** 2))
vector = np.array(brisane.DensityMatrix(np.outer(psi, psi.conj())).to_statevector())
print(json.dumps({"loaded": loaded, "after": count(), "overlap": abs(np.vdot(psi, vector))}))
"""

VARIABLES = ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_PLACES", "OMP_PROC_BIND")


@pytest.mark.skipif(shutil.which("taskset") is None, reason="taskset is not installed")
def test_pinned_process_gives_openblas_its_cores():
    cpus = sorted(os.sched_getaffinity(0))
    pinned = cpus[: max(1, len(cpus) // 2)]
    if len(pinned) >= (os.cpu_count() or 1):
        absent("fewer cores to pin to than the machine has")
    done = run_script(SCRIPT, timeout=120, env={name: None for name in VARIABLES},
                      launcher=("taskset", "-c", ",".join(map(str, pinned))))
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout.splitlines()[-1])
    assert got == {"loaded": len(pinned), "after": len(pinned), "overlap": pytest.approx(1.0, abs=1e-12)}
