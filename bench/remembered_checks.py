#!/usr/bin/env python3
"""DensityMatrix.is_valid() and to_statevector() after an update, as Python calls them.

For builds given as LABEL=FOLDER (the folder holding the built modules, e.g.
build/python), each side in a child interpreter of its own, the builds turn
about within each round. The state: DensityMatrix(n).update_by_evolve(c), c
a layer of RY on every qubit and a chain of CNOTs (a pure state).

    first s, MB     the first is_valid() after the update: seconds, and the
                    peak resident memory above what the process held before
                    the call (VmHWM, reset just before it)
    second s, MB    is_valid() again on the unchanged matrix: a check that
                    remembers its answer only reads the elements once
    vector s, MB    to_statevector()

The matrix alone takes 16 bytes times the side squared (64 MB at 2048).

    taskset -c 0-3 /usr/bin/python3 bench/remembered_checks.py old=/work/main/build/python new=build/python

Measured on the 8-core development machine, pinned to cores 0-3 while other
work kept the load average at 25-32, one round; "old" ran both calls on a
copy of the matrix, which remembered the check and was dropped:

    | side | old first s | new first s | old first MB | new first MB | old second s | new second s | old second MB | new second MB | old vector s | new vector s | old vector MB | new vector MB |
    |---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|
    | 1024 | 0.734 | 0.828 | 49.5 | 33.7 | 0.787 | 0.00392 | 35.7 | 0 | 0.825 | 0.794 | 40.2 | 40.4 |
    | 2048 | 6.02 | 6.21 | 198 | 134 | 6.11 | 0.0151 | 192 | 0 | 6.25 | 8.21 | 192 | 128 |
    | 4096 | 63.3 | 64.3 | 773 | 519 | 56.2 | 0.0808 | 768 | 0 | 58.8 | 61.9 | 768 | 512 |

The answers were the same (valid twice, a pure state). What the first
check and to_statevector still take is the decomposition's own workspace.
"""

import argparse
import os
import statistics

from small_calls import MEMORY_PROBE, run_json_child

CHILD = MEMORY_PROBE + r'''
import json
import sys
import time

import brisane, korvo

job = json.loads(sys.argv[1])
n = job["qubits"]
circuit = korvo.QCircuit()
for q in range(n):
    circuit << korvo.create_gate("RY", [q], [0.3 + 0.1 * q])
for q in range(n - 1):
    circuit << korvo.create_gate("CNOT", [q, q + 1])
state = brisane.DensityMatrix(n)
state.update_by_evolve(circuit)


def measured(call):
    start = start_peak()
    began = time.perf_counter()
    value = call()
    return value, time.perf_counter() - began, peak_mb(start)


first, first_s, first_mb = measured(state.is_valid)
second, second_s, second_mb = measured(state.is_valid)
vector, vector_s, vector_mb = measured(state.to_statevector)
print(json.dumps({"first_s": first_s, "first_mb": first_mb, "second_s": second_s, "second_mb": second_mb,
                  "vector_s": vector_s, "vector_mb": vector_mb, "valid": [first, second], "pure": len(vector) > 0}))
'''

FIELDS = ["first_s", "first_mb", "second_s", "second_mb", "vector_s", "vector_mb"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--qubits", default="10,11,12", help="sides 2^n, comma-separated n")
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    builds = [item.split("=", 1) for item in args.builds]
    labels = [label for label, _ in builds]
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average at start {load}, medians of {args.rounds} rounds")
    header = ["side"] + [f"{label} {field.replace('_', ' ')}" for field in FIELDS for label in labels] + ["answers"]
    print("\n| " + " | ".join(header) + " |\n|" + "---:|" * len(header))
    for n in [int(q) for q in args.qubits.split(",") if q]:
        rounds = {label: [] for label in labels}
        for _ in range(args.rounds):
            for label, folder in builds:
                rounds[label].append(run_json_child(CHILD, os.path.abspath(folder), {"qubits": n}, f"n={n}", 3600))
        cells = [f"{statistics.median(r[f] for r in rounds[l]):.3g}" for f in FIELDS for l in labels]
        answers = {(tuple(r["valid"]), r["pure"]) for l in labels for r in rounds[l]}
        print(f"| {1 << n} | " + " | ".join(cells) + f" | {answers} |", flush=True)


if __name__ == "__main__":
    main()
