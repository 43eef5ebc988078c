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
    Matrix.L2             a random complex matrix of the side given
    Kraus(Choi), not Hermitian
                          the Choi matrix of a map X -> sum A_k X B_k^dagger
                          of random pairs, as many as the side (full rank),
                          of the sides given by --svd-sides

and, in the same child of the last build, NumPy's call that does the same
work (eigvalsh for the checks, eigh for to_statevector and Kraus(Choi),
norm(a, 2) for Matrix.L2, the full svd for the Choi matrix not Hermitian), each call of ours followed by NumPy's so that
both see the same neighbours. The last columns are the last build over
NumPy (median and range of the pairs) and over each other build (ratio of
medians). The line below the table names the BLAS and LAPACK that NumPy
loaded: Debian's NumPy runs on OpenBLAS once libopenblas0 is installed.
--first-build-up-to limits the other builds to the smaller sizes.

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

Since then the stages are LAPACK's (Debian's OpenBLAS, OpenMP build) and a
matrix found valid is not decomposed again. Cores 0-3, the machine loaded
by other work (load average 8-36), seconds, median (range) of 3 pairs;
NumPy is Debian's, on the same OpenBLAS:

    | route | side | OMP_NUM_THREADS=1: ours / NumPy | default team: ours / NumPy |
    |---|---:|---:|---:|
    | DensityMatrix(data) | 1024 | 0.59 / 0.70 s, 0.84-1.34 | 0.90 / 15.1 s |
    | DensityMatrix(data) | 2048 | 7.84 / 5.92 s, 1.32 (rows read one by one) | 3.9 / 6.9 s |
    | is_valid | 1024 / 2048 | 0.0066 / 0.81 s; 0.033 / 7.35 s | 0.0065 / 24.6 s; 0.056 / 4.8 s |
    | to_statevector (eigh) | 1024 / 2048 | 0.98 / 2.99 s; 8.67 / 35.4 s | 0.68 / 31.9 s; 3.8 / 13.6 s |
    | Matrix.L2 (norm(a, 2)) | 1024 / 2048 | 1.45 / 1.67 s; 16.5 / 20.8 s | 0.99 / 12.5 s; 3.52 / 3.65 s |
    | Kraus(Choi) (eigh) | 5 qubits | 1.40 / 3.40 s | 0.61 / 1.89 s |

NumPy's team is not trimmed to the cores that other work leaves free: on a
loaded machine its default team runs many times slower than one thread.

Since then a Choi matrix that is not Hermitian is decomposed by LAPACK's
stages of its divide-and-conquer singular value decomposition in place of
Eigen's Jacobi one. Cores 0-3 shared with other work (load average 7-12),
seconds, median (range) of up to 3 pairs, one call once one passes 20 s
(old: Jacobi, 1024 only):

    | side | OMP_NUM_THREADS=1: old / new / NumPy svd, new / NumPy | =4: old / new / NumPy svd |
    |---:|---:|---:|
    | 1024 | 318 / 2.76 / 2.87, 1.01 (0.89-1.04) | 316 / 21.4 / 86; again - / 21.5 / 56.1 |
    | 2048 | - / 34.6 / 31, 1.12 | - / 36 (14.7-57.4) / 9.2 (8.7-9.7); again - / 205 / 209 |

(The teams of four ran on cores that three other jobs' teams shared.) With
--interrupt 0.5: 0.08 s at 1024, 0.35 s at 2048 (0.10 and 0.39 on four
threads); interrupts later in a call at 2048 (one thread) ended it 0.09-0.56 s
after the signal.
"""

import argparse
import os
import statistics

from small_calls import run_json_child

CHILD = r"""
import json
import os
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
    # The channel's Choi matrix, and NumPy's copy of one of the same side and
    # rank (the sum of vec(K) vec(K)^dagger) for its peer.
    d = 2 ** qubits
    isometry, _ = np.linalg.qr(gaussian(4 * d, d))
    operators = [isometry[k * d:(k + 1) * d] for k in range(4)]
    columns = np.stack([k.reshape(-1, order="F") for k in operators], axis=1)
    return brisane.Choi(brisane.Kraus(operators)), columns @ columns.conj().T


def choi_of_pairs(side):
    # Operators of `output` x `input`, output * input = side; the Choi matrix
    # of side pairs of them has full rank. NumPy's peer is a matrix of the
    # same shape and rank (sum vec(A_k) vec(B_k)^dagger).
    inputs = 2 ** (side.bit_length() // 2)
    outputs = side // inputs
    left, right = gaussian(side, outputs, inputs), gaussian(side, outputs, inputs)
    dense = left.reshape(side, -1).T @ right.reshape(side, -1).conj()
    return brisane.Choi(brisane.Kraus(list(left), list(right))), dense


def blas_of_numpy():
    np.linalg.eigvalsh(np.eye(4))
    with open("/proc/self/maps") as maps:
        names = {line.split()[-1] for line in maps if "blas" in line or "lapack" in line}
    return sorted(os.path.basename(n) for n in names)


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


def seconds_of(call):
    began = time.perf_counter()
    call()
    return time.perf_counter() - began


def timed(ours, peer):
    # Ours and NumPy's in turn, so that both see the same neighbours.
    if job["interrupt"]:
        return {"ours": [interrupted(ours)], "peer": []}
    times = {"ours": [], "peer": []}
    while len(times["ours"]) < job["repeats"]:
        times["ours"].append(seconds_of(ours))
        if job["peer"]:
            times["peer"].append(seconds_of(peer))
        if times["ours"][-1] > job["long"]:
            break
    return times


route, size = job["route"], job["size"]
if route == "Matrix.L2":
    a = gaussian(size, size)
    matrix = brisane.Matrix(a)
    result = timed(matrix.L2, lambda: np.linalg.norm(a, 2))
elif route == "Kraus(Choi)":
    source, dense = choi(size)
    result = timed(lambda: brisane.Kraus(source), lambda: np.linalg.eigh(dense))
elif route == "Kraus(Choi), not Hermitian":
    source, dense = choi_of_pairs(size)
    result = timed(lambda: brisane.Kraus(source), lambda: np.linalg.svd(dense))
elif route == "to_statevector":
    data = pure(size)
    state = brisane.DensityMatrix(data)
    result = timed(state.to_statevector, lambda: np.linalg.eigh(data))
else:
    data = mixed(size)
    if route == "DensityMatrix(data)":
        result = timed(lambda: brisane.DensityMatrix(data), lambda: np.linalg.eigvalsh(data))
    else:
        state = brisane.DensityMatrix(data)
        result = timed(state.is_valid, lambda: np.linalg.eigvalsh(data))
result["blas"] = blas_of_numpy()
print(json.dumps(result))
"""

ROUTES = ["DensityMatrix(data)", "is_valid", "to_statevector", "Matrix.L2"]
PEERS = {"DensityMatrix(data)": "eigvalsh", "is_valid": "eigvalsh", "to_statevector": "eigh",
         "Matrix.L2": "norm(a, 2)", "Kraus(Choi)": "eigh", "Kraus(Choi), not Hermitian": "svd"}


def run_child(folder, job):
    return run_json_child(CHILD, os.path.abspath(folder), job, str(job), 3600)


def spread(values):
    values = sorted(values)
    return f"{statistics.median(values):.3g} ({values[0]:.3g}-{values[-1]:.3g})" if len(values) > 1 else f"{values[0]:.3g}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules; the last is the one held against NumPy")
    parser.add_argument("--sides", default="1024,2048")
    parser.add_argument("--kraus-qubits", default="5,6")
    parser.add_argument("--svd-sides", default="1024", help="sides of the Choi matrices that are not Hermitian")
    parser.add_argument("--first-build-up-to", type=int, default=1 << 30,
                        help="run builds but the last only up to this side (Kraus: 2^(2 qubits))")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--long", type=float, default=20.0, help="seconds from which one call is the entry")
    parser.add_argument("--interrupt", type=float, default=0.0, help="interrupt each call this many seconds into it")
    args = parser.parse_args()
    builds = [item.split("=", 1) for item in args.builds]
    cases = [(route, int(side)) for side in args.sides.split(",") if side for route in ROUTES]
    cases += [("Kraus(Choi)", int(q)) for q in args.kraus_qubits.split(",") if q]
    cases += [("Kraus(Choi), not Hermitian", int(side)) for side in args.svd_sides.split(",") if side]
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    what = f"seconds from an interrupt {args.interrupt} s into the call to its end" if args.interrupt else "seconds"
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average at start {load}, "
          f"{args.rounds} rounds of up to {args.repeats} calls, {what}: median (range)")
    labels = [label for label, _ in builds]
    last = labels[-1]
    if args.interrupt:
        print("\n| route | size | " + " | ".join(labels) + " |")
        print("|---|---:|" + "---:|" * len(labels))
    else:
        heads = labels + ["NumPy", "peer", f"{last} / NumPy"] + [f"{last} / {label}" for label in labels[:-1]]
        print("\n| route | size | " + " | ".join(heads) + " |")
        print("|---|---:|" + "---:|" * len(heads))
    blas = None
    for route, size in cases:
        side = 4 ** size if route == "Kraus(Choi)" else size
        unit = "qubits" if route == "Kraus(Choi)" else "side"
        runs = [(label, folder) for label, folder in builds if label == last or side <= args.first_build_up_to]
        job = {"route": route, "size": size, "repeats": args.repeats, "long": args.long,
               "interrupt": args.interrupt}
        ours = {label: [] for label in labels}
        peer, ratios = [], []
        for _ in range(args.rounds):
            for label, folder in runs:
                result = run_child(folder, dict(job, peer=label == last and not args.interrupt))
                ours[label] += result["ours"]
                blas = result["blas"]
                if label == last and result["peer"]:
                    peer += result["peer"]
                    ratios += [o / p for o, p in zip(result["ours"], result["peer"])]
        if args.interrupt:
            cells = [",".join(r if isinstance(r, str) else f"{r:.3g}" for r in ours[label]) or "-" for label in labels]
            print(f"| {route} | {size} {unit} | " + " | ".join(cells) + " |", flush=True)
            continue
        cells = [spread(ours[label]) if ours[label] else "-" for label in labels]
        cells += [spread(peer), PEERS[route], spread(ratios)]
        cells += [f"{statistics.median(ours[last]) / statistics.median(ours[label]):.3g}" if ours[label] else "-"
                  for label in labels[:-1]]
        print(f"| {route} | {size} {unit} | " + " | ".join(cells) + " |", flush=True)
    print(f"\nNumPy's BLAS and LAPACK as loaded: {', '.join(blas or [])}")


if __name__ == "__main__":
    main()
