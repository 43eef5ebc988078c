#!/usr/bin/env python3
"""Per-call times of a 16-qubit evolution in a process that holds many idle
threads (blocked on an event, as a thread-per-connection server's or a large
pool's are).

The calls of bench/busy_tails.py at 16 qubits: a
brisane.StateVector.update_by_evolve (two layers of H and RZ on every qubit
and a CNOT ladder, 94 gates), --calls calls in a row after a few untimed
ones, in a child interpreter of its own for each build given as
LABEL=FOLDER (the folder holding the built modules, e.g. build/python) and
each count of idle threads (--threads, default 0,2000,8000). The builds and
counts take turns within each of --rounds rounds. Per build and count the
table gives the medians over the rounds of each round's median, 90th
percentile, mean and longest call (ms), the round's mean over the same
build's mean without idle threads (median and range over the rounds), and
the child's peak resident memory. Pin the run, which the children inherit:

    taskset -c 0-3 bench/idle_threads.py old=/work/main/build/python new=build/python

Measured on the 8-core development machine, cores 0-3 (load average 30-45
from other work), 150 calls, medians of 2 rounds; "old" reads every thread
of the process at each sample of the load watch, "new" the threads of
recent teams:

    idle threads   median ms (old / new)   p90 ms         mean / none (old / new)
    0              5.17 / 5.46             10.2 / 9.6     1.00 / 1.00
    2000           11.7 / 7.10             25.5 / 11.5    2.37 / 1.13 (1.00-1.27)
    8000           838 / 8.67              1059 / 15.5    135 / 1.56 (1.33-1.79)

What the new build still pays beside 8,000 threads is mostly the process's
CPU clock that each sample reads: the kernel sums it over every thread
(0.35 us with none, 151 us beside 2,000, 856 us beside 8,000).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

from busy_tails import CHILD as CALLS
from busy_tails import spread

# The idle threads, then busy_tails' calls, then the child's peak memory.
IDLE = r'''
import sys
import threading

threading.stack_size(256 * 1024)
_stop = threading.Event()
for _ in range(int(sys.argv[3])):
    threading.Thread(target=_stop.wait, daemon=True).start()
'''
PEAK = r'''
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) / 1024)
'''
CHILD = IDLE + CALLS + PEAK


def call_times(folder, qubits, calls, idle):
    env = {k: v for k, v in os.environ.items() if k not in ("OMP_NUM_THREADS", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
    env["PYTHONPATH"] = os.path.abspath(folder)
    try:
        child = subprocess.run([sys.executable, "-c", CHILD, str(qubits), str(calls), str(idle)], env=env,
                               capture_output=True, text=True, timeout=600)
    except subprocess.TimeoutExpired:
        raise SystemExit(f"{folder}, {idle} idle threads: no answer within 600 s")
    if child.returncode != 0:
        raise SystemExit(f"{folder}, {idle} idle threads failed: {child.stderr.strip()[-2000:]}")
    times, peak_mb = child.stdout.strip().splitlines()[-2:]
    return {"times": json.loads(times), "peak_mb": float(peak_mb)}


def summary(run):
    ordered = sorted(run["times"])
    p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]
    return {"median": statistics.median(ordered), "p90": p90, "mean": statistics.fmean(ordered), "max": ordered[-1],
            "peak_mb": run["peak_mb"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of a build's Python modules")
    parser.add_argument("--threads", default="0,2000,8000")
    parser.add_argument("--qubits", type=int, default=16)
    parser.add_argument("--calls", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    builds = [tuple(item.split("=", 1)) if "=" in item else (item, item) for item in args.builds]
    counts = [int(c) for c in args.threads.split(",")]
    results = {}
    for _ in range(args.rounds):
        for idle in counts:
            for label, folder in builds:
                results.setdefault((label, idle), []).append(summary(call_times(folder, args.qubits, args.calls, idle)))
    cores = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    print(f"\n## cores {cores}, {args.qubits} qubits, {args.calls} calls, medians of {args.rounds} rounds "
          f"(load average at end: {' '.join(open('/proc/loadavg').read().split()[:3])})\n")
    print("| build | idle threads | median ms | p90 ms | mean ms | max ms | mean / no idle threads | peak MB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for label, _ in builds:
        for idle in counts:
            rounds = results[(label, idle)]
            cells = [f"{statistics.median(r[key] for r in rounds):.2f}" for key in ("median", "p90", "mean", "max")]
            base = results.get((label, 0))
            cells.append(spread([r["mean"] / b["mean"] for r, b in zip(rounds, base)]) if base else "")
            cells.append(f"{statistics.median(r['peak_mb'] for r in rounds):.0f}")
            print(f"| {label} | {idle} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
