#!/usr/bin/env python3
"""Kraus.evolve on its default team against fixed teams and NumPy, beside busy loops.

Kraus.evolve of two random N x N operators on a density matrix of side N
(build/bench/dense_product_bench --kind kraus), each measurement a child
process of its own, in turn within each round:

    default     ours with OMP_NUM_THREADS unset: every core the process may
                use, trimmed by the library's load watch
    fixed K     ours with OMP_NUM_THREADS=K, K = 1 .. --most
    NumPy K     sum(k @ rho @ k^dagger) with OPENBLAS_NUM_THREADS=K, K = 1 and
                --most (NumPy's interpreter from --numpy-python)

beside each count of --loops busy loops (processes that spin, started and
ended here by their ids; they inherit this script's CPUs). With
--other-build FOLDER the same default and fixed teams of another build run
in the same rounds. Per case the table gives the medians over --rounds
rounds of each median of --calls calls (s), and the median (range) of each
round's default / best fixed team, and of ours / NumPy on --most threads and
on one (fixed 1 / NumPy 1), with the load average as the case ended.

    taskset -c 0-3 /usr/bin/python3 bench/kraus_teams.py \\
        --numpy-python build/venv-numpy2/bin/python --other-build /work/main/build
"""

import argparse
import os
import statistics
import subprocess
import sys

from products_beside_numpy import NUMPY, busy, stop

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ours(side, calls, threads, build):
    env = dict(os.environ)
    env.pop("OMP_NUM_THREADS", None)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    command = [os.path.join(build, "bench", "dense_product_bench"), "--kind", "kraus", "--side", str(side),
               "--calls", str(calls)]
    return float(subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout.split()[0])


def numpy(side, calls, threads, python):
    env = dict(os.environ, OPENBLAS_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
    out = subprocess.run([python, "-c", NUMPY, "kraus", str(side), str(calls)], env=env, check=True,
                         capture_output=True, text=True).stdout
    return float(out)


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sides", default="512,1024")
    parser.add_argument("--loops", default="0,1")
    parser.add_argument("--most", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=5)
    parser.add_argument("--numpy-python", default=sys.executable)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--other-build", help="a build folder whose default and fixed teams run beside ours")
    args = parser.parse_args()
    builds = [("ours", args.build)] + ([("other", args.other_build)] if args.other_build else [])
    teams = [0] + list(range(1, args.most + 1))
    print(f"{'side':>5} {'loops':>5} {'build':>6} {'default s':>9} {'best fixed s':>14} {'default/best':>18} "
          f"{'NumPy ' + str(args.most) + ' s':>10} {'default/NumPy':>18} {'1 / NumPy 1':>18}", flush=True)
    for count in [int(k) for k in args.loops.split(",") if k]:
        running = busy(count)
        try:
            for side in [int(s) for s in args.sides.split(",") if s]:
                rows = {name: {t: [] for t in teams} for name, _ in builds}
                theirs = {1: [], args.most: []}
                for _ in range(args.rounds):
                    for t in teams:
                        for name, folder in builds:
                            rows[name][t].append(ours(side, args.calls, t, folder))
                    for t in theirs:
                        theirs[t].append(numpy(side, args.calls, t, args.numpy_python))
                med = statistics.median
                for name, _ in builds:
                    r = rows[name]
                    best = [min(r[t][k] for t in teams if t) for k in range(args.rounds)]
                    best_team = min((med(r[t]), t) for t in teams if t)[1]
                    print(f"{side:>5} {count:>5} {name:>6} {med(r[0]):>9.4f} {med(best):>9.4f} ({best_team}) "
                          f"{spread([d / b for d, b in zip(r[0], best)]):>18} {med(theirs[args.most]):>10.4f} "
                          f"{spread([d / n for d, n in zip(r[0], theirs[args.most])]):>18} "
                          f"{spread([o / n for o, n in zip(r[1], theirs[1])]):>18}  load {os.getloadavg()[0]:.1f}",
                          flush=True)
        finally:
            stop(running)


if __name__ == "__main__":
    main()
