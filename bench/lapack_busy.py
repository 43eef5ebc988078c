#!/usr/bin/env python3
"""The LAPACK stages beside busy loops, first call of a process included.

For builds given as LABEL=FOLDER (the folder holding the built modules), each
route runs in fresh child interpreters, one per (build, thread setting,
number of busy loops), the builds and settings in turn within each round:

    DensityMatrix(data)   a random mixed state of each side given (--sides)
    to_statevector        a random pure state of the sides given by
                          --vector-sides (none by default)
    Kraus(Choi), not Hermitian
                          the Choi matrix of a map X -> sum A_k X B_k^dagger
                          of random pairs, full rank, of the sides given by
                          --svd-sides

A child times its first call and then --repeats more (their median). The
data are made without NumPy's BLAS, so that OpenBLAS's thread count is the
one it loaded with; --numpy-first makes one NumPy product of side 1500
before the first call (Debian's NumPy sets that count to its own team).
Thread settings: "default" (OMP_NUM_THREADS unset) and "1" and "4"
(OMP_NUM_THREADS). Busy loops are spinning processes spread over the cores
the run is pinned to: pin the run, for example

    taskset -c 0-3 /usr/bin/python3 bench/lapack_busy.py old=../old/build/python new=build/python

A run pinned so, with the setting "default", is also the case of a process
pinned to fewer cores than the machine has, where OpenBLAS starts with a
count of every online core.

The table gives, per route and number of loops, the median over the rounds
of the first call and of the later calls, in ms, and each setting's ratio
to OMP_NUM_THREADS=1 of the same build.

With --numpy-python PYTHON (a virtual environment with NumPy from the
package index, say), NumPy's eigvalsh of the same data runs as one more
build, "NumPy", in the same rounds (DensityMatrix(data) only; its thread
settings set OPENBLAS_NUM_THREADS as well), and a second table gives each
build's later calls over NumPy's of the same setting. The load average (one
minute) as each number of loops ended is printed with its tables.
"""

import argparse
import os
import statistics
import subprocess
import sys

from small_calls import run_json_child
from thread_load import start_busy_loops, stop_busy_loops

CHILD = r"""
import json
import statistics
import sys
import time

# Imported first, the module loads OpenBLAS and chooses its kernels by the
# instruction set; loaded first by NumPy, it keeps its oldest on a processor
# newer than its release.
import brisane
import numpy as np

job = json.loads(sys.argv[1])
rng = np.random.default_rng(11)


def gaussian(*shape):
    return rng.standard_normal(shape) + 1j * rng.standard_normal(shape)


def mixed(side):
    # Hermitian, made positive by its diagonal (Gershgorin): no BLAS call.
    h = gaussian(side, side)
    h = (h + h.conj().T) / 2
    h += np.eye(side) * np.abs(h).sum(axis=1).max()
    return h / np.trace(h).real


def choi_of_pairs(side):
    inputs = 2 ** (side.bit_length() // 2)
    outputs = side // inputs
    left, right = gaussian(side, outputs, inputs), gaussian(side, outputs, inputs)
    return brisane.Choi(brisane.Kraus(list(left), list(right)))


if job["numpy_first"]:
    a = gaussian(1500, 1500)
    a @ a
def pure(side):
    psi = gaussian(side)
    psi /= np.sqrt(np.sum(np.abs(psi) ** 2))
    return np.outer(psi, psi.conj())


if job["route"] == "DensityMatrix(data)":
    data = mixed(job["size"])
    call = lambda: brisane.DensityMatrix(data)
elif job["route"] == "to_statevector":
    state = brisane.DensityMatrix(pure(job["size"]))
    call = lambda: state.to_statevector()
else:
    source = choi_of_pairs(job["size"])
    call = lambda: brisane.Kraus(source)
times = []
for _ in range(1 + job["repeats"]):
    began = time.perf_counter()
    call()
    times.append(time.perf_counter() - began)
print(json.dumps({"first": times[0], "later": statistics.median(times[1:]) if job["repeats"] else None}))
"""


NUMPY_CHILD = r"""
import json
import statistics
import sys
import time

import numpy as np

job = json.loads(sys.argv[1])
rng = np.random.default_rng(11)
h = rng.standard_normal((job["size"],) * 2) + 1j * rng.standard_normal((job["size"],) * 2)
h = (h + h.conj().T) / 2
h += np.eye(job["size"]) * np.abs(h).sum(axis=1).max()
data = h / np.trace(h).real
times = []
for _ in range(1 + job["repeats"]):
    began = time.perf_counter()
    np.linalg.eigvalsh(data)
    times.append(time.perf_counter() - began)
print(json.dumps({"first": times[0], "later": statistics.median(times[1:]) if job["repeats"] else None}))
"""

NUMPY = "NumPy"


def run_child(folder, job, threads, numpy_python=None):
    names = ["OMP_NUM_THREADS"] + (["OPENBLAS_NUM_THREADS"] if folder == NUMPY else [])
    backup = {name: os.environ.get(name) for name in names}
    for name in names:
        if threads == "default":
            os.environ.pop(name, None)
        else:
            os.environ[name] = threads
    try:
        if folder == NUMPY:
            return run_json_child(NUMPY_CHILD, "", job, str(job), 1800, numpy_python)
        return run_json_child(CHILD, os.path.abspath(folder), job, str(job), 1800)
    finally:
        for name, value in backup.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--sides", default="256,512,1024", help="DensityMatrix(data) sides (default 256,512,1024)")
    parser.add_argument("--vector-sides", default="", help="to_statevector sides (default none)")
    parser.add_argument("--svd-sides", default="1024", help="Kraus(Choi), not Hermitian, sides (default 1024)")
    parser.add_argument("--loops", default="0,1,2,3", help="numbers of busy loops (default 0,1,2,3)")
    parser.add_argument("--threads", default="default,1,4", help="thread settings (default default,1,4)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=4, help="calls after the first (default 4)")
    parser.add_argument("--numpy-first", action="store_true", help="a NumPy product before the first call")
    parser.add_argument("--numpy-python", help="an interpreter whose NumPy's eigvalsh runs beside the builds")
    args = parser.parse_args()
    builds = [b.split("=", 1) if "=" in b else (b, b) for b in args.builds]
    if args.numpy_python:
        builds.append((NUMPY, NUMPY))
    cores = sorted(os.sched_getaffinity(0))
    jobs = [("DensityMatrix(data)", int(s)) for s in args.sides.split(",") if s] + \
           [("to_statevector", int(s)) for s in args.vector_sides.split(",") if s] + \
           [("Kraus(Choi), not Hermitian", int(s)) for s in args.svd_sides.split(",") if s]
    settings = args.threads.split(",")
    print(f"cores {cores}, {args.rounds} rounds, {args.repeats} later calls, numpy first: {args.numpy_first}")
    for loops in [int(n) for n in args.loops.split(",")]:
        results = {}
        busy = start_busy_loops(loops, cores) if loops else []
        try:
            for _ in range(args.rounds):
                for route, size in jobs:
                    for label, folder in builds:
                        if folder == NUMPY and route != "DensityMatrix(data)":
                            continue
                        for threads in settings:
                            job = {"route": route, "size": size, "repeats": args.repeats,
                                   "numpy_first": args.numpy_first}
                            got = run_child(folder, job, threads, args.numpy_python)
                            results.setdefault((route, size, label, threads), []).append(got)
        finally:
            stop_busy_loops(busy)
        print(f"\n{loops} busy loops (load average {os.getloadavg()[0]:.1f}): first call / later calls, ms "
              "(ratio to OMP_NUM_THREADS=1 of the same build)")
        print("| route | side | build | " + " | ".join(settings) + " |")
        print("|---|---:|---|" + "---:|" * len(settings))
        for route, size in jobs:
            for label, _ in builds:
                if (route, size, label, settings[0]) not in results:
                    continue
                cells = []
                one = results.get((route, size, label, "1"))
                for threads in settings:
                    runs = results[(route, size, label, threads)]
                    first = statistics.median(r["first"] for r in runs) * 1e3
                    later = statistics.median(r["later"] for r in runs) * 1e3 if args.repeats else float("nan")
                    cell = f"{first:.4g} / {later:.4g}"
                    if one and threads != "1":
                        first_one = statistics.median(r["first"] for r in one) * 1e3
                        later_one = statistics.median(r["later"] for r in one) * 1e3 if args.repeats else float("nan")
                        cell += f" ({first / first_one:.2f}, {later / later_one:.2f})"
                    cells.append(cell)
                print(f"| {route} | {size} | {label} | " + " | ".join(cells) + " |", flush=True)
        if args.numpy_python:
            print(f"\n{loops} busy loops: later calls over NumPy's of the same setting")
            print("| route | side | build | " + " | ".join(settings) + " |")
            print("|---|---:|---|" + "---:|" * len(settings))
            for route, size in jobs:
                for label, _ in builds:
                    if label == NUMPY or (route, size, NUMPY, settings[0]) not in results:
                        continue
                    cells = []
                    for threads in settings:
                        ours = statistics.median(r["later"] for r in results[(route, size, label, threads)])
                        theirs = statistics.median(r["later"] for r in results[(route, size, NUMPY, threads)])
                        cells.append(f"{ours / theirs:.3g}")
                    print(f"| {route} | {size} | {label} | " + " | ".join(cells) + " |", flush=True)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
