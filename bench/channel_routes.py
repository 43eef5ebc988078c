#!/usr/bin/env python3
"""Channel conversions and evolutions as Python calls them, builds side by side.

Times, for builds given as LABEL=FOLDER (the folder holding the built
modules, e.g. build/python), each route on a random trace-preserving channel
of four Kraus operators (blocks of an isometry) on n qubits, in a child
interpreter of its own per measurement, the builds turning about within each
round:

    SOURCE_to_TARGET   the TARGET channel built from the SOURCE one
                       (kraus, superop, choi, ptm, chi)
    SOURCE_evolve      SOURCE.evolve(DensityMatrix) of a random mixed state

on OMP_NUM_THREADS of each count of --threads. An entry is the median of the
calls of one child (--calls, fewer for the routes that take seconds); the
table gives the median over --rounds rounds of each build's entry and of the
ratios of each build to the first (with their range).

The modules are imported before NumPy, so that the library loads OpenBLAS
with the kernels of the processor's instruction set (threads-internals.md).
Pin the run to the timing cores:

    taskset -c 0-3 /usr/bin/python3 bench/channel_routes.py \\
        old=../old/build/python new=build/python --qubits 3,5
"""

import argparse
import os
import statistics
import subprocess
import sys

CHILD = r"""
import sys, time
import brisane as b
import numpy as np
route, n, calls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(5)
d = 2 ** n
def cn(*s): return rng.standard_normal(s) + 1j * rng.standard_normal(s)
q, _ = np.linalg.qr(cn(4 * d, d))
kraus = b.Kraus([np.ascontiguousarray(q[i * d:(i + 1) * d]) for i in range(4)])
g = cn(d, d); rho = g @ g.conj().T; rho /= np.trace(rho)
state = b.DensityMatrix(rho)
kinds = {"kraus": b.Kraus, "superop": b.SuperOp, "choi": b.Choi, "ptm": b.PTM, "chi": b.Chi}
source, _, target = route.partition("_to_")
if not target: source = route.split("_")[0]
channel = kraus if source == "kraus" else kinds[source](kraus)
call = (lambda: channel.evolve(state)) if not target else (lambda: kinds[target](channel))
call()
times = []
for _ in range(calls):
    t = time.perf_counter(); call(); times.append(time.perf_counter() - t)
print(sorted(times)[len(times) // 2])
"""

ROUTES = ["kraus_to_superop", "kraus_to_choi", "kraus_to_ptm", "superop_to_ptm", "ptm_to_chi", "chi_to_choi",
          "superop_evolve", "choi_evolve", "ptm_evolve", "chi_evolve"]


def measure(folder, route, qubits, calls, threads):
    env = dict(os.environ, PYTHONPATH=folder, OMP_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-c", CHILD, route, str(qubits), str(calls)], env=env, check=True,
                         capture_output=True, text=True).stdout
    return float(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--routes", default=",".join(ROUTES))
    parser.add_argument("--qubits", default="3,5")
    parser.add_argument("--threads", default="1,4")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=11)
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    print("| Route | Qubits | Threads | " + " | ".join(label + " (ms)" for label, _ in builds) +
          "".join(f" | {label} / {builds[0][0]}" for label, _ in builds[1:]) + " |")
    print("|---" * (3 + 2 * len(builds) - 1) + "|")
    for threads in [int(t) for t in args.threads.split(",")]:
        for qubits in [int(q) for q in args.qubits.split(",")]:
            calls = args.calls if qubits < 6 else 3
            for route in args.routes.split(","):
                rounds = [[measure(folder, route, qubits, calls, threads) for _, folder in builds]
                          for _ in range(args.rounds)]
                medians = [statistics.median(r[i] for r in rounds) for i in range(len(builds))]
                cells = [f"{1e3 * m:.3g}" for m in medians]
                for i in range(1, len(builds)):
                    ratios = sorted(r[i] / r[0] for r in rounds)
                    cells.append(f"{statistics.median(ratios):.2f} ({ratios[0]:.2f}-{ratios[-1]:.2f})")
                print(f"| `{route}` | {qubits} | {threads} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
