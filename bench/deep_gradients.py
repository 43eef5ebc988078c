#!/usr/bin/env python3
"""Adjoint gradients of deep circuits, and appends after them, as Python calls them.

For builds given as LABEL=FOLDER (the folder holding the built modules, e.g.
build/python), each size in a child interpreter of its own, the builds turn
about within each round. The circuit: 10 qubits, G gates RY(theta) on the
qubits in turn, all reading one element; the observable sum_q Z_q.

    gradient s   one get_gradients call (the median of --repeats calls, or the
                 first alone once it takes longer than --long seconds)
    peak MB      the call's peak resident memory above what the process held
                 before it (VmHWM, reset just before the call)
    append ms    one `circuit << gate` (median of 21, or of 3 once they
                 take --long seconds), before the first gradient call and
                 after the last
    time ratio   each size against the first, per build: a cost linear in
                 the gates doubles with each doubling of G

Each child may map --cap-mb beyond what it mapped after the imports (3 GiB,
as the sizes were first measured); a call refused for want of memory shows
as MemoryError.

Gradients are checked against the closed form (qubit q turns by m_q theta:
d/dtheta sum cos(m_q theta) = -sum m_q sin(m_q theta)). Pin the run to the
timing cores:

    taskset -c 0-3 /usr/bin/python3 bench/deep_gradients.py old=../old/build/python new=build/python

Measured on the 8-core development machine, cores 4-7 shared with other
builds (load average 19-23), medians of 3 rounds, a 3 GiB cap; "old" kept
the runs of the last call in the circuit, each run with the variables of
all runs before it, and copied them with every append:

    | G | old gradient s | new gradient s | old peak MB | new peak MB | old append ms before / after | new append ms before / after |
    |---:|---:|---:|---:|---:|---:|---:|
    | 1000 | 0.0639 | 0.0162 | 33.2 | 2.46 | 0.0037 / 165 | 0.0034 / 0.0034 |
    | 2000 | 0.415 | 0.0346 | 126 | 4.0 | 0.0034 / 838 | 0.0037 / 0.0036 |
    | 4000 | 0.925 | 0.0643 | 496 | 7.6 | 0.0020 / 2780 | 0.0036 / 0.0036 |
    | 8000 | 4.54 | 0.134 | 1970 | 14.8 | 0.0033 / MemoryError | 0.0035 / 0.0035 |
    | 16000 | 9.83, MemoryError | 0.370 | 3070 (the cap) | 29.6 | 0.0035 / MemoryError | 0.0035 / 0.0035 |

New, 16,000 against 1,000 gates: 23x the time in that run, 14x in a run of
5 rounds of 7 calls (0.0155 and 0.221 s), and 12x the memory. The answers
are the same to the last bit: the walk does the same arithmetic.
"""

import argparse
import os
import statistics

from small_calls import MEMORY_PROBE, run_json_child

CHILD = MEMORY_PROBE + r'''
import json
import resource
import statistics
import sys
import time

import numpy as np
import ambrel, korvo

job = json.loads(sys.argv[1])
n, gates = 10, job["gates"]


def append_ms(circuit):
    times = []
    try:
        while len(times) < 21 and (len(times) < 3 or sum(times) < job["long"]):
            began = time.perf_counter()
            circuit << korvo.create_gate("I", [0])
            times.append(time.perf_counter() - began)
    except MemoryError:
        return "MemoryError"
    return 1e3 * statistics.median(times)


if job["cap_mb"]:
    resource.setrlimit(resource.RLIMIT_AS, ((status_kb("VmSize") + 1024 * job["cap_mb"]) * 1024,) * 2)
c = ambrel.Ambrel()
c.set_Param([1])
for k in range(gates):
    c << korvo.RY(k % n, c.Param([0]))
h = korvo.Hamiltonian({f"Z{q}": 1.0 for q in range(n)})
theta = np.array([0.3])
before = append_ms(c)

times, peaks, gradient = [], [], "MemoryError"
while len(times) < job["repeats"]:
    start = start_peak()
    began = time.perf_counter()
    try:
        gradient = c.get_gradients(theta, h, ambrel.ADJOINT_DIFF).gradients()[0]
    except MemoryError:
        gradient = "MemoryError"
    times.append(time.perf_counter() - began)
    try:
        peaks.append(peak_mb(start))
    except MemoryError:  # what the failed call left behind fills the cap
        peaks.append(job["cap_mb"])
    if times[-1] > job["long"] or gradient == "MemoryError":
        break
if gradient != "MemoryError":
    turns = np.array([len(range(q, gates, n)) for q in range(n)])
    expected = -np.sum(turns * np.sin(turns * 0.3))
    assert abs(gradient - expected) <= 1e-9 * abs(expected), (gradient, expected)
after = append_ms(c)
del c
print(json.dumps({"seconds": statistics.median(times), "peak_mb": max(peaks), "append_before_ms": before,
                  "append_after_ms": after, "gradient": gradient if gradient == "MemoryError" else repr(gradient)}))
'''

FIELDS = ["seconds", "peak_mb", "append_before_ms", "append_after_ms"]


def median(values):
    """The median of numbers; an error text when some run gave one instead."""
    values = list(values)
    errors = [v for v in values if isinstance(v, str)]
    return errors[0] if errors else statistics.median(values)


def cell(value):
    return value if isinstance(value, str) else f"{value:.3g}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--gates", default="1000,2000,4000,8000,16000")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--long", type=float, default=2.0, help="seconds from which one call is the entry")
    parser.add_argument("--cap-mb", type=int, default=3072,
                        help="address space each child may map beyond what it mapped after the imports (0: no cap)")
    args = parser.parse_args()
    builds = [item.split("=", 1) for item in args.builds]
    labels = [label for label, _ in builds]
    sizes = [int(g) for g in args.gates.split(",") if g]
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average at start {load}, medians of {args.rounds} rounds")
    header = ["G"] + [f"{label} {field}" for field in ("gradient s", "peak MB", "append ms before / after",
                                                        "time ratio") for label in labels]
    print("\n| " + " | ".join(header) + " |\n|" + "---:|" * len(header))
    first = {}
    for gates in sizes:
        job = {"gates": gates, "repeats": args.repeats, "long": args.long, "cap_mb": args.cap_mb}
        rounds = {label: [] for label in labels}
        for _ in range(args.rounds):
            for label, folder in builds:
                rounds[label].append(run_json_child(CHILD, os.path.abspath(folder), job, f"G={gates}", 3600))
        row = {label: {f: median(r[f] for r in rounds[label]) for f in FIELDS} for label in labels}
        answers = {r["gradient"] for label in labels for r in rounds[label]} - {"MemoryError"}
        failed = {label for label in labels if "MemoryError" in (r["gradient"] for r in rounds[label])}
        for label in labels:
            first.setdefault(label, row[label]["seconds"])
        cells = [f"{row[label]['seconds']:.3g}" + (" MemoryError" if label in failed else "") for label in labels]
        cells += [f"{row[label]['peak_mb']:.3g}" for label in labels]
        cells += [f"{cell(row[label]['append_before_ms'])} / {cell(row[label]['append_after_ms'])}" for label in labels]
        cells += [f"{row[label]['seconds'] / first[label]:.3g}" for label in labels]
        same = "" if len(answers) <= 1 else f"  (gradients differ: {sorted(answers)})"
        print(f"| {gates} | " + " | ".join(cells) + " |" + same, flush=True)


if __name__ == "__main__":
    main()
