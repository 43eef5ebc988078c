#!/usr/bin/env python3
"""Checks and decompositions of Hermitian matrices, as Python calls them.

Times, for builds given as LABEL=FOLDER (the folder holding the built
modules, e.g. build/python), each route at each size in a child interpreter
of its own, the builds turn about within each round:

    DensityMatrix(data)   a random mixed state of the side given
    is_valid              the same state
    to_statevector        a random pure state of the side given
    Kraus(Choi)           the Choi matrix of a random 4-operator channel of
                          5 or 6 qubits (sides 1024 and 4096)
    numpy eigvalsh        the mixed state, for reference (same child)
    Matrix.L2             a random complex matrix of the side given

With --interrupt SECONDS, each entry is instead how long after a signal
sent that many seconds into the call the call ended with KeyboardInterrupt
(a timer of the child's sends SIGALRM, whose handler raises it as Ctrl-C's
does; "done" when the call ended first).

A route's entry is the median of --repeats calls, or a single call once one
takes longer than --long seconds; each table gives the median over the
rounds and the ratio of each build to the first. Pin the run to the timing
cores: 
`taskset -c 0-3 /usr/bin/python3 bench/hermitian_checks.py old=../old/python new=build/python`.

Measured on the 8-core development machine, 4 cores (0-3), shared with other
work; "old" checked with the general complex eigensolver and held the
interpreter lock (seconds, one round, median of 3 calls below 20 s; the two
builds ran at the same time, each on cores 0-3, load average 6-9; numpy's
eigvalsh is the same in both):

    | route | size | old | new | new / old |
    |---|---:|---:|---:|---:|
    | DensityMatrix(data) | 256 side | 0.199 | 0.0167 | 0.0839 |
    | is_valid | 256 side | 0.146 | 0.0188 | 0.129 |
    | to_statevector | 256 side | 0.295 | 0.0342 | 0.116 |
    | numpy eigvalsh | 256 side | 0.0135 | 0.022 | 1.63 |
    | DensityMatrix(data) | 512 side | 1.35 | 0.106 | 0.0785 |
    | is_valid | 512 side | 1.33 | 0.133 | 0.1 |
    | to_statevector | 512 side | 2.71 | 0.278 | 0.103 |
    | numpy eigvalsh | 512 side | 0.101 | 0.0972 | 0.962 |
    | DensityMatrix(data) | 1024 side | 15.9 | 0.756 | 0.0475 |
    | is_valid | 1024 side | 14.4 | 0.689 | 0.0478 |
    | to_statevector | 1024 side | 24.7 | 2.64 | 0.107 |
    | numpy eigvalsh | 1024 side | 0.753 | 0.794 | 1.05 |
    | DensityMatrix(data) | 2048 side | 158 | 6.87 | 0.0435 |
    | is_valid | 2048 side | 176 | 6.47 | 0.0368 |
    | to_statevector | 2048 side | 321 | 23.9 | 0.0745 |
    | numpy eigvalsh | 2048 side | 6.98 | 9.51 | 1.36 |
    | Kraus(Choi) | 5 qubits | 2.48 | 2.6 | 1.05 |
    | Kraus(Choi) | 6 qubits | 266 | 294 | 1.11 |

Since then the reflections of the last stage turn back only the vectors a
caller keeps (the one of a pure state, the Kraus operators above the cut).
On quiet cores 0-3, old against now (seconds, best of 2 calls, 3 rounds):
to_statevector at a side of 1024 28.6 against 1.33 (0.047), DensityMatrix(data)
15.9 against 0.70, is_valid 15.5 against 0.60, Kraus(Choi) of 5 qubits 2.0
against 1.17 (0.58), of 6 qubits 145 (one call; 264 before).

Since then the stages run in steps with a checkpoint between them (the same
numbers, bit for bit), and Matrix.L2 takes the largest eigenvalue of the
Gram matrix in place of a singular value decomposition. Cores 0-3 shared
with other work (load average 7-9), old against new, seconds (one round,
median of 3 calls below 5 s; Matrix.L2 two rounds):

    | route | 512 side | 1024 side | 2048 side |
    |---|---:|---:|---:|
    | DensityMatrix(data) | 0.215 / 0.217 | 1.47 / 1.45 | 10.7 / 12.4 |
    | is_valid | 0.18 / 0.176 | 1.36 / 1.33 | 10.5 / 10.3 |
    | to_statevector | 0.307 / 0.31 | 2.59 / 2.5 | 20.4 / 19.8 |
    | Matrix.L2 | 0.42 / 0.267 | 2.54 / 2.06 | 17.6 / 13.4 |
    | numpy eigvalsh | 0.226 / 0.223 | 1.61 / 1.61 | 12.7 / 12.6 |

Kraus(Choi) of 5 qubits 2.64 / 2.42. With --interrupt 0.5 (new build):
checks and to_statevector end 0.03-0.05 s after the interrupt at sides 1024
and 2048, Matrix.L2 0.16 / 0.26 s, DensityMatrix(data) 0.39 s at 2048
(reading the array's elements before the call starts); at 4096 is_valid
0.85 s, to_statevector 1.06 s, Matrix.L2 0.12 s, DensityMatrix(data) 3.0 s
(the reading again); Kraus(Choi) 0.025 s at 5 qubits, 1.65 s at 6.
"""

import argparse
import os
import statistics

from small_calls import run_json_child

CHILD = r'''
import json
import signal
import statistics
import sys
import time

import numpy as np
import brisane

job = json.loads(sys.argv[1])
rng = np.random.default_rng(7)


def gaussian(*shape):
    return rng.standard_normal(shape) + 1j * rng.standard_normal(shape)


def mixed(side):
    a = gaussian(side, side)
    rho = a @ a.conj().T
    return rho / np.trace(rho).real


def pure(side):
    psi = gaussian(side)
    psi /= np.linalg.norm(psi)
    return np.outer(psi, psi.conj())


def choi(qubits):
    d = 2 ** qubits
    isometry, _ = np.linalg.qr(gaussian(4 * d, d))
    return brisane.Choi(brisane.Kraus([isometry[k * d:(k + 1) * d] for k in range(4)]))


def interrupted(call):
    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGALRM, stop)
    began = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, job["interrupt"])
    try:
        call()
    except KeyboardInterrupt:
        return time.perf_counter() - began - job["interrupt"]
    signal.setitimer(signal.ITIMER_REAL, 0)
    return "done"


def timed(call):
    if job["interrupt"]:
        return interrupted(call)
    times = []
    while len(times) < job["repeats"]:
        began = time.perf_counter()
        call()
        times.append(time.perf_counter() - began)
        if times[-1] > job["long"]:
            break
    return statistics.median(times)


route, size = job["route"], job["size"]
if route == "Matrix.L2":
    matrix = brisane.Matrix(gaussian(size, size))
    seconds = timed(matrix.L2)
elif route == "Kraus(Choi)":
    source = choi(size)
    seconds = timed(lambda: brisane.Kraus(source))
elif route == "to_statevector":
    state = brisane.DensityMatrix(pure(size))
    seconds = timed(state.to_statevector)
else:
    data = mixed(size)
    if route == "DensityMatrix(data)":
        seconds = timed(lambda: brisane.DensityMatrix(data))
    elif route == "is_valid":
        state = brisane.DensityMatrix(data)
        seconds = timed(state.is_valid)
    else:
        seconds = timed(lambda: np.linalg.eigvalsh(data))
print(json.dumps(seconds))
'''

ROUTES = ["DensityMatrix(data)", "is_valid", "to_statevector", "Matrix.L2", "numpy eigvalsh"]


def run_child(folder, job):
    return run_json_child(CHILD, os.path.abspath(folder), job, str(job), 3600)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--sides", default="256,512,1024,2048")
    parser.add_argument("--kraus-qubits", default="5,6")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--long", type=float, default=20.0, help="seconds from which one call is the entry")
    parser.add_argument("--interrupt", type=float, default=0.0, help="interrupt each call this many seconds into it")
    args = parser.parse_args()
    builds = [item.split("=", 1) for item in args.builds]
    cases = [(route, int(side)) for side in args.sides.split(",") if side for route in ROUTES]
    cases += [("Kraus(Choi)", int(q)) for q in args.kraus_qubits.split(",") if q]
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    what = f"seconds from an interrupt {args.interrupt} s into the call to its end" if args.interrupt else "seconds"
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average at start {load}, "
          f"medians of {args.rounds} rounds, {what}")
    labels = [label for label, _ in builds]
    print("\n| route | size | " + " | ".join(labels + [f"{label} / {labels[0]}" for label in labels[1:]]) + " |")
    print("|---|---:|" + "---:|" * (2 * len(labels) - 1))
    for route, size in cases:
        if args.interrupt and route == "numpy eigvalsh":
            continue
        job = {"route": route, "size": size, "repeats": args.repeats, "long": args.long, "interrupt": args.interrupt}
        rounds = {label: [] for label in labels}
        for _ in range(args.rounds):
            for label, folder in builds:
                rounds[label].append(run_child(folder, job))
        if any("done" in rounds[label] for label in labels):
            cells = [",".join(r if isinstance(r, str) else f"{r:.3g}" for r in rounds[label]) for label in labels]
            print(f"| {route} | {size} | " + " | ".join(cells) + " |", flush=True)
            continue
        seconds = [statistics.median(rounds[label]) for label in labels]
        cells = [f"{s:.3g}" for s in seconds] + [f"{s / seconds[0]:.3g}" for s in seconds[1:]]
        unit = "qubits" if route == "Kraus(Choi)" else "side"
        print(f"| {route} | {size} {unit} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
