#!/usr/bin/env python3
"""The peak memory of an evolve, in states: update_by_evolve and evolve of a StateVector and a DensityMatrix by
H on every qubit, as Python calls them.

For builds given as LABEL=FOLDER (the folder holding the built modules, e.g. build/python), each call in a child
interpreter of its own, the builds turn about within each round. The peak is the resident memory above what the
process held just before the call (VmHWM, reset just before it), in states of the size the object holds (16 x 2^n
bytes for n qubits, 16 x 4^n for a density matrix): what the call takes beside the state it was given. An
evolve keeps at most the state and two more (target: 2.0 or less).

    taskset -c 0-3 /usr/bin/python3 bench/evolve_peak.py old=/work/main/build/python new=build/python

Measured on the 8-core development machine at a load of about 25, three rounds, medians (states above the one
held; old: the build where an update copied the state twice beside the engine's copy):

    | call | old | new |
    |---|---:|---:|
    | StateVector(24).update_by_evolve | 3.00 | 2.00 |
    | StateVector(24).evolve | 3.00 | 2.00 |
    | DensityMatrix(12).update_by_evolve | 3.00 | 1.00 |
    | DensityMatrix(12).evolve | 3.00 | 1.00 |

A state vector's evolution runs in the engine's copy of it, beside the new state it is written to; a density
matrix's runs in the new matrix itself, a block of columns at a time.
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
    circuit << korvo.create_gate("H", [q])
kind = brisane.StateVector if job["kind"] == "StateVector" else brisane.DensityMatrix
state = kind(n)
state.update_by_evolve(korvo.QCircuit() << korvo.create_gate("I", [n - 1]))  # threads and plans made once
start = start_peak()
began = time.perf_counter()
result = state.update_by_evolve(circuit) if job["call"] == "update_by_evolve" else state.evolve(circuit)
seconds = time.perf_counter() - began
state_mb = 16 * 2 ** (n if job["kind"] == "StateVector" else 2 * n) / 2 ** 20
# The evolve's result is held on return: a new state is one more.
print(json.dumps({"states": peak_mb(start) / state_mb, "seconds": seconds}))
'''

CASES = [("StateVector", "update_by_evolve"), ("StateVector", "evolve"), ("DensityMatrix", "update_by_evolve"),
         ("DensityMatrix", "evolve")]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--state-qubits", type=int, default=24)
    parser.add_argument("--density-qubits", type=int, default=12)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    here = os.path.dirname(os.path.abspath(__file__))
    results = {(label, case): [] for label, _ in builds for case in CASES}
    for _ in range(args.rounds):
        for case in CASES:
            qubits = args.state_qubits if case[0] == "StateVector" else args.density_qubits
            for label, folder in builds:
                job = {"kind": case[0], "call": case[1], "qubits": qubits}
                path = os.pathsep.join([os.path.abspath(folder), here])
                results[(label, case)].append(run_json_child(CHILD, path, job, f"{case}", 600)["states"])
    labels = [label for label, _ in builds]
    print("| call | " + " | ".join(labels) + " |")
    print("|---|" + "---:|" * len(labels))
    for case in CASES:
        qubits = args.state_qubits if case[0] == "StateVector" else args.density_qubits
        cells = [f"{statistics.median(results[(label, case)]):.2f}" for label in labels]
        print(f"| {case[0]}({qubits}).{case[1]} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
