#!/usr/bin/env python3
"""ndarray() of brisane's states, side by side with another build and with NumPy's own copy.

For each build given as LABEL=FOLDER (the folder holding the built modules,
e.g. build/python), each measurement a child interpreter of its own, the
builds in turn within each of --rounds rounds:

    density Q   brisane.DensityMatrix(Q).ndarray() (a 2^Q x 2^Q array)
    state Q     brisane.StateVector(Q).ndarray() (2^Q amplitudes)

the median of --calls calls on one object (each call makes a new array, as
a user's calls do), and NumPy's a.copy() of the array it returned, the pace
of memory in the same child. The table gives, per case and build, the
medians over the rounds (ms), each round's ratio to the first build's time
(median and range) and the build's time over NumPy's copy; the load
average as the case ended. OMP_NUM_THREADS in the environment caps the team.

    taskset -c 0-3 /usr/bin/python3 bench/ndarray_copies.py \\
        old=/work/main/build/python new=build/python
"""

import argparse
import os
import statistics
import subprocess
import sys

CHILD = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
import numpy as np
import brisane
kind, q, calls = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
obj = brisane.DensityMatrix(q) if kind == "density" else brisane.StateVector(q)
def median(call):
    times = []
    for _ in range(calls):
        t = time.perf_counter(); out = call(); times.append(time.perf_counter() - t); del out
    return sorted(times)[len(times) // 2]
a = obj.ndarray()
print(median(obj.ndarray), median(a.copy))
"""


def measure(folder, kind, q, calls, python):
    out = subprocess.run([python, "-c", CHILD, folder, kind, str(q), str(calls)], check=True, capture_output=True,
                         text=True).stdout.split()
    return float(out[0]), float(out[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER")
    parser.add_argument("--density", default="10,11,12")
    parser.add_argument("--state", default="20,22,24")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=7)
    parser.add_argument("--python", default=sys.executable)
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    cases = [("density", int(q)) for q in args.density.split(",") if q]
    cases += [("state", int(q)) for q in args.state.split(",") if q]
    med = statistics.median
    print(f"{'case':<12} {'build':>6} {'ms':>9} {'/ first build':>20} {'/ NumPy copy':>13}", flush=True)
    for kind, q in cases:
        times = {label: [] for label, _ in builds}
        copies = {label: [] for label, _ in builds}
        for _ in range(args.rounds):
            for label, folder in builds:
                mine, copy = measure(folder, kind, q, args.calls, args.python)
                times[label].append(mine)
                copies[label].append(copy)
        first = builds[0][0]
        for label, _ in builds:
            ratios = [t / f for t, f in zip(times[label], times[first])]
            print(f"{kind + ' ' + str(q):<12} {label:>6} {1e3 * med(times[label]):>9.2f} "
                  f"{med(ratios):>8.3f} ({min(ratios):.3f}-{max(ratios):.3f}) "
                  f"{med(times[label]) / med(copies[label]):>13.2f}  load {os.getloadavg()[0]:.1f}", flush=True)


if __name__ == "__main__":
    main()
