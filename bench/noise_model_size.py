#!/usr/bin/env python3
"""What a noise model of many entries costs: building it and one run under it.

For builds given as LABEL=FOLDER (the folder holding the built modules, e.g.
build/python), each size in a child interpreter of its own, the builds turn
about within each round. Entries: E one-qubit entries from one
`add_rozudav_error(depolarizing_error(0.01), "RY", list(range(E)))`;
(--kind calibrated) E calls of one qubit each with a fresh error object per
call, cycling through 4 distinct error rates, as a device's calibration is
written; (--kind distinct) the same with a rate of each qubit's own, so that
no two entries share an error; (--kind ascending, --kind descending) E calls
of one qubit each with one shared error, from qubit 0 up or from the highest
qubit down.

    build s      the adds
    MB           the model's resident memory (VmRSS after minus before)
    peak MB      the peak resident memory of the build above its start
    B/entry      MB per entry, in bytes
    run s        one expval_hamiltonian call of a 2-gate circuit (RY, CNOT),
                 1 term, 10 shots: what a run spends on its model

    taskset -c 0-3 /usr/bin/python3 bench/noise_model_size.py old=/work/main/build/python new=build/python

Today's figures: docs/performance.md ("Noise").
"""

import argparse
import os
import statistics

from small_calls import MEMORY_PROBE, run_json_child

CHILD = MEMORY_PROBE + r'''
import json
import sys
import time

import numpy as np
import ambrel, korvo

job = json.loads(sys.argv[1])
entries = job["entries"]
before = start_peak()
began = time.perf_counter()
model = korvo.NoiseModel()
if job["kind"] == "one call":
    model.add_rozudav_error(korvo.depolarizing_error(0.01), "RY", list(range(entries)))
elif job["kind"] in ("ascending", "descending"):
    error = korvo.depolarizing_error(0.01)
    order = range(entries) if job["kind"] == "ascending" else range(entries - 1, -1, -1)
    for q in order:
        model.add_rozudav_error(error, "RY", [q])
elif job["kind"] == "distinct":
    for q in range(entries):
        model.add_rozudav_error(korvo.depolarizing_error(0.01 + 1e-9 * q), "RY", [q])
else:
    rates = [0.01, 0.012, 0.015, 0.02]
    for q in range(entries):
        model.add_rozudav_error(korvo.depolarizing_error(rates[q % 4]), "RY", [q])
build = time.perf_counter() - began
mb = (status_kb("VmRSS") - before) / 1024
peak_mb = (status_kb("VmHWM") - before) / 1024

c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.RY(0, c.Param([0])) << korvo.create_gate("CNOT", [0, 1])
result = c(np.array([[0.3]]))
h = korvo.Hamiltonian({"Z0 Z1": 1.0})
runs = []
for _ in range(5):
    began = time.perf_counter()
    result.expval_hamiltonian(h, 10, model)
    runs.append(time.perf_counter() - began)
print(json.dumps({"build": build, "mb": mb, "peak": peak_mb, "run": sorted(runs)[2]}))
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--entries", default="10000,100000,200000,1000000")
    parser.add_argument("--kind", default="one call", choices=["one call", "calibrated", "distinct", "ascending", "descending"])
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    builds = [item.split("=", 1) for item in args.builds]
    labels = [label for label, _ in builds]
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average at start {load}, medians of {args.rounds} rounds, "
          f"{args.kind}")
    fields = ("build s", "MB", "peak MB", "B/entry", "run s")
    header = ["entries"] + [f"{label} {field}" for field in fields for label in labels]
    print("\n| " + " | ".join(header) + " |\n|---|" + "---:|" * (len(header) - 1))
    for entries in (int(e) for e in args.entries.split(",")):
        rounds = {label: [] for label in labels}
        for _ in range(args.rounds):
            for label, folder in builds:
                job = {"entries": entries, "kind": args.kind}
                rounds[label].append(run_json_child(CHILD, os.path.abspath(folder), job, f"E={entries}", 3600))
        med = {label: {k: statistics.median(r[k] for r in rounds[label]) for k in ("build", "mb", "peak", "run")}
               for label in labels}
        cells = [f"{med[l]['build']:.3g}" for l in labels] + [f"{med[l]['mb']:.4g}" for l in labels]
        cells += [f"{med[l]['peak']:.4g}" for l in labels]
        cells += [f"{med[l]['mb'] * 2**20 / entries:.0f}" for l in labels] + [f"{med[l]['run']:.3g}" for l in labels]
        print(f"| {entries} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
