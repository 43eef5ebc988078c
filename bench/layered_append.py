#!/usr/bin/env python3
"""A layered ansatz built by `Ambrel.append`, as Python builds one.

For builds given as LABEL=FOLDER (the folder holding the built modules, e.g.
build/python), each size in a child interpreter of its own, the builds turn
about within each round. The layer: RY(0, theta) and CNOT(0, 1), or with
--layer 11 eleven gates on 4 qubits (RY and RZ on every qubit, three CNOTs),
all angles reading one element; K appends of it as

    for k in range(K):
        c = c.append(layer, [(layer.Param([0]), c.Param([0]))])

    build s      the K appends (the median of up to 7 builds while they take
                 less than a second together)
    last ms      one append at the end (median of the last 21)
    peak MB      peak resident memory of the first build above what the
                 process held before it (VmHWM, reset just before it)
    time ratio   each size against the first, per build: a cost linear in
                 the appends grows as K

The built circuits are checked against each other: their gate count and the
gradient of sum_q Z_q at theta = 0.3, to the last bit. Pin the run to the
timing cores:

    taskset -c 4-7 /usr/bin/python3 bench/layered_append.py old=/work/main/build/python new=build/python

Measured on the 8-core development machine, cores 4-7 shared with other
builds (load average 37-41), one round; "old" copied the whole template on
every append so that a refused gate would leave it unchanged. The 2-gate
layer:

    | K | old build s | new build s | old last ms | new last ms | old peak MB | new peak MB | old time ratio | new time ratio |
    |---:|---:|---:|---:|---:|---:|---:|---:|---:|
    | 1000 | 0.3 | 0.00502 | 0.577 | 0.00344 | 3.73 | 1.05 | 1 | 1 |
    | 2000 | 1.46 | 0.00788 | 1.35 | 0.00368 | 7.11 | 1.88 | 4.88 | 1.57 |
    | 4000 | 5.39 | 0.012 | 2.74 | 0.00203 | 13.6 | 3.76 | 17.9 | 2.39 |
    | 16000 | 94.3 | 0.0546 | 13.1 | 0.00202 | 51.8 | 15 | 314 | 10.9 |

The 11-gate layer (--layer 11):

    | K | old build s | new build s | old last ms | new last ms | old peak MB | new peak MB | old time ratio | new time ratio |
    |---:|---:|---:|---:|---:|---:|---:|---:|---:|
    | 1000 | 2.75 | 0.0148 | 5.24 | 0.0131 | 15.8 | 5.88 | 1 | 1 |
    | 2000 | 10.5 | 0.0305 | 11.2 | 0.0144 | 31.8 | 11.8 | 3.8 | 2.05 |
    | 4000 | 45.8 | 0.0623 | 27.3 | 0.00945 | 63.4 | 23.5 | 16.7 | 4.2 |

The answers (gate count, gradient) agree to the last bit in every row.
"""

import argparse
import os
import statistics

from small_calls import MEMORY_PROBE, run_json_child

CHILD = MEMORY_PROBE + r'''
import json
import statistics
import sys
import time

import numpy as np
import ambrel, korvo

job = json.loads(sys.argv[1])
K = job["appends"]


layer = ambrel.Ambrel()
layer.set_Param([1])
theta = layer.Param([0])
if job["layer"] == 2:
    layer << korvo.RY(0, theta) << korvo.create_gate("CNOT", [0, 1])
    qubits = 2
else:
    qubits = 4
    for q in range(4):
        layer << korvo.RY(q, theta) << korvo.RZ(q, theta)
    for q in range(3):
        layer << korvo.create_gate("CNOT", [q, q + 1])


def build():
    c = ambrel.Ambrel()
    c.set_Param([1])
    pairs = [(layer.Param([0]), c.Param([0]))]
    times = []
    began = time.perf_counter()
    for k in range(K):
        t = time.perf_counter()
        c = c.append(layer, pairs)
        times.append(time.perf_counter() - t)
    return c, time.perf_counter() - began, times


start = start_peak()
c, seconds, times = build()
peak = peak_mb(start)
builds = [seconds]
while len(builds) < 7 and sum(builds) < 1.0:  # short builds again, for a steady median
    del c
    c, seconds, times = build()
    builds.append(seconds)
seconds = statistics.median(builds)

h = korvo.Hamiltonian({f"Z{q}": 1.0 for q in range(qubits)})
gradient = c.get_gradients(np.array([0.3]), h, ambrel.ADJOINT_DIFF).gradients()[0]
gates = len(c(np.array([0.3])).at([0]).gate_operations())
print(json.dumps({"seconds": seconds, "last_ms": 1e3 * statistics.median(times[-21:]), "peak_mb": peak,
                  "answer": f"{gates} gates, gradient {gradient!r}"}))
'''

FIELDS = ["seconds", "last_ms", "peak_mb"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--appends", default="1000,2000,4000,16000")
    parser.add_argument("--layer", type=int, choices=(2, 11), default=2, help="gates in the layer")
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    builds = [item.split("=", 1) for item in args.builds]
    labels = [label for label, _ in builds]
    sizes = [int(k) for k in args.appends.split(",") if k]
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average at start {load}, {args.layer}-gate layer, "
          f"medians of {args.rounds} rounds")
    header = ["K"] + [f"{label} {field}" for field in ("build s", "last ms", "peak MB", "time ratio")
                      for label in labels]
    print("\n| " + " | ".join(header) + " |\n|" + "---:|" * len(header))
    first = {}
    for appends in sizes:
        job = {"appends": appends, "layer": args.layer}
        rounds = {label: [] for label in labels}
        for _ in range(args.rounds):
            for label, folder in builds:
                rounds[label].append(run_json_child(CHILD, os.path.abspath(folder), job, f"K={appends}", 3600))
        row = {label: {f: statistics.median(r[f] for r in rounds[label]) for f in FIELDS} for label in labels}
        for label in labels:
            first.setdefault(label, row[label]["seconds"])
        cells = [f"{row[label][field]:.3g}" for field in FIELDS for label in labels]
        cells += [f"{row[label]['seconds'] / first[label]:.3g}" for label in labels]
        answers = {r["answer"] for label in labels for r in rounds[label]}
        same = "" if len(answers) == 1 else f"  (answers differ: {sorted(answers)})"
        print(f"| {appends} | " + " | ".join(cells) + " |" + same, flush=True)


if __name__ == "__main__":
    main()
