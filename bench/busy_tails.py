#!/usr/bin/env python3
"""Per-call times of a mid-sized evolution beside two busy loops.

An 18-qubit brisane.StateVector.update_by_evolve (two layers of H and RZ on
every qubit and a CNOT ladder), --calls calls in a row after a few untimed
ones, in a child interpreter of its own for each build given as LABEL=FOLDER
(the folder holding the built modules, e.g. build/python) and each team:

    busy    two busy-loop processes share the cores with the calls (started
            and ended by this script, by their process ids, not pinned
            within the cores): the default team, then OMP_NUM_THREADS=1..4
    pulseN  the same with two loops that spin for N ms and then sleep as
            long, over and over (neighbours that start and stop)
    quiet   nothing else started: the default team

Settings and builds take turns within each of --rounds rounds. Per build and
setting the table gives the medians over the rounds of each round's mean,
median, 99th percentile and longest call (ms); and, as the median over the
rounds with their range in brackets, p99 / median, the default's mean / the
best fixed team's mean in the same round, the default's mean / the team of
all four cores' (OMP_NUM_THREADS=4) in the same round, and with more than
one build each round's ratio of means to the first build's.
Pin the whole run to four cores, which the children and the busy loops
inherit:

    taskset -c 0-3 bench/busy_tails.py old=../old/build/python new=build/python

On 4 CPUs the default and OMP_NUM_THREADS=4 ask for the same team under
the same rules: "default / all cores" shows what the machine and the order
of the runs do to a comparison.

Measured on the 8-core development machine, cores 0-3, "base" the rules
before late threads cut the teams, "new" with a 100 ms counter window and
50 ms cuts; the default team, median and range over 5 rounds of 200 calls.
With nothing else running (load average 3-4, the benchmark's own):

    neighbours     p99 / median, base    p99 / median, new    new / base mean
    pulse 100 ms   1.56 (1.45-2.01)      1.33 (1.26-2.01)     0.97 (0.93-0.98)
    pulse 200 ms   1.94 (1.53-7.25)      1.36 (1.17-1.73)     0.92 (0.84-0.98)
    pulse 500 ms   7.88 (4.69-9.39)      1.74 (1.63-1.91)     0.81 (0.75-0.93)
    two busy loops 1.94 (1.82-2.04)      1.29 (1.26-1.35)     0.98 (0.89-0.99)
    quiet          1.68 (1.49-1.82)      1.25 (1.19-1.73)     0.91 (0.85-0.98)

    neighbours     default / best fixed   default / all cores   (new)
    pulse 100 ms   1.00 (0.83-1.01)       0.83 (0.80-0.86)
    pulse 200 ms   0.96 (0.88-1.01)       0.85 (0.82-0.88)
    pulse 500 ms   1.10 (0.96-1.13)       1.06 (0.82-1.12)
    two busy loops 0.92 (0.90-1.03)       0.86 (0.83-0.89)

While builds ran on cores 4-7 (load average 6-9):

    neighbours     p99 / median, base    p99 / median, new    new / base mean
    pulse 100 ms   1.86 (1.65-2.40)      1.76 (1.36-2.11)     0.92 (0.87-1.22)
    pulse 200 ms   5.35 (2.06-6.59)      1.95 (1.87-2.04)     0.90 (0.79-1.04)
    pulse 500 ms   5.64 (2.27-8.19)      1.96 (1.46-2.12)     0.96 (0.90-1.05)
    two busy loops 1.33 (1.15-1.68)      1.47 (1.12-1.74)     1.03 (1.01-1.06)
    quiet          1.30 (1.15-1.34)      1.30 (1.17-1.51)     1.06 (0.90-1.20)

    neighbours     default / best fixed   default / all cores   (new)
    pulse 100 ms   1.05 (0.82-1.52)       1.05 (0.56-1.52)
    pulse 200 ms   1.06 (0.81-1.24)       1.02 (0.75-1.08)
    pulse 500 ms   1.19 (0.83-1.31)       1.13 (0.80-1.31)
    two busy loops 1.06 (0.96-1.10)       0.97 (0.90-1.00)

A team capped at three (OMP_NUM_THREADS=3) can beat the default beside
pulsing loops: it leaves a core idle, where both loops, waking at once,
land and share it.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

from thread_load import start_busy_loops, stop_busy_loops

CHILD = r'''
import json
import sys
import time

import brisane, korvo

n, calls = int(sys.argv[1]), int(sys.argv[2])
circuit = korvo.QCircuit()
for layer in range(2):
    for q in range(n):
        circuit << korvo.create_gate("H", [q]) << korvo.create_gate("RZ", [q], [0.1 * q + layer])
    for q in range(n - 1):
        circuit << korvo.create_gate("CNOT", [q, q + 1])
state = brisane.StateVector(n)
for _ in range(5):
    state.update_by_evolve(circuit)
times = []
for _ in range(calls):
    start = time.perf_counter()
    state.update_by_evolve(circuit)
    times.append(1e3 * (time.perf_counter() - start))
print(json.dumps(times))
'''

FIXED_TEAMS = (1, 2, 3, 4)

# A neighbour that spins for argv[1] seconds, then sleeps as long, over and over.
PULSED_LOOP = r'''
import sys
import time

on = float(sys.argv[1])
while True:
    start = time.monotonic()
    while time.monotonic() < start + on:
        pass
    time.sleep(on)
'''


def start_pulsed_loops(count, seconds):
    return [subprocess.Popen([sys.executable, "-c", PULSED_LOOP, str(seconds)]) for _ in range(count)]


def call_times(folder, threads, qubits, calls):
    """Milliseconds of each call, `threads` None for the default team."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_NUM_THREADS", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_PROC_BIND", "OMP_PLACES")}
    env["PYTHONPATH"] = os.path.abspath(folder)
    if threads is not None:
        env["OMP_NUM_THREADS"] = str(threads)
    # The child starts no processes of its own: ending it on time ends all.
    try:
        child = subprocess.run([sys.executable, "-c", CHILD, str(qubits), str(calls)], env=env, capture_output=True,
                               text=True, timeout=120)
    except subprocess.TimeoutExpired:
        raise SystemExit(f"{folder}, {threads} threads: no answer within 120 s")
    if child.returncode != 0:
        raise SystemExit(f"{folder}, {threads} threads failed: {child.stderr.strip()}")
    return json.loads(child.stdout)


def summary(times):
    ordered = sorted(times)
    p99 = ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]
    return {"mean": statistics.fmean(times), "median": statistics.median(times), "p99": p99, "max": ordered[-1]}


def measure(builds, settings, rounds, qubits, calls):
    """Per (label, setting): the summary of each round."""
    results = {}
    for _ in range(rounds):
        for name, threads in settings:
            for label, folder in builds:
                results.setdefault((label, name), []).append(summary(call_times(folder, threads, qubits, calls)))
    return results


def spread(values, digits=2):
    """The median of `values` and their range."""
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def print_table(title, builds, settings, results):
    print(f"\n## {title} (load average at end: {' '.join(open('/proc/loadavg').read().split()[:3])})\n")
    first = builds[0][0]
    fixed_names = [name for name, threads in settings if threads is not None]
    print(f"| build | team | mean | median | p99 | max | p99 / median | default / best fixed | default / all cores "
          f"| mean / {first} |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, _ in builds:
        for name, threads in settings:
            rounds = results[(label, name)]
            cells = [f"{statistics.median(r[key] for r in rounds):.1f}" for key in ("mean", "median", "p99", "max")]
            cells.append(spread([r["p99"] / r["median"] for r in rounds]))
            if threads is None and fixed_names:
                # Each round's default mean against that round's fixed teams.
                best = [r["mean"] / min(results[(label, f)][i]["mean"] for f in fixed_names) for i, r in enumerate(rounds)]
                whole = [r["mean"] / results[(label, fixed_names[-1])][i]["mean"] for i, r in enumerate(rounds)]
                cells += [spread(best), spread(whole)]
            else:
                cells += ["", ""]
            cells.append(spread([r["mean"] / f["mean"] for r, f in zip(rounds, results[(first, name)])]))
            print(f"| {label} | {name} | " + " | ".join(cells) + " |")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of a build's Python modules")
    parser.add_argument("--qubits", type=int, default=18)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--conditions", default="busy,quiet",
                        help="comma-separated: busy, pulseN (N ms on, N off, e.g. pulse200), quiet (default busy,quiet)")
    args = parser.parse_args()
    builds = [tuple(item.split("=", 1)) if "=" in item else (item, item) for item in args.builds]
    cores = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    conditions = args.conditions.split(",")
    # Ended by a signal, the script still ends its busy loops.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    settings = [("default", None)] + [(f"OMP_NUM_THREADS={t}", t) for t in FIXED_TEAMS]
    for condition in conditions:
        if condition == "busy":
            loops = start_busy_loops(2)
            title = "busy: two busy loops"
        elif condition.startswith("pulse"):
            period = int(condition[len("pulse"):])
            loops = start_pulsed_loops(2, period / 1000)
            title = f"{condition}: two loops, {period} ms on and {period} ms off,"
        else:
            continue
        try:
            time.sleep(1.0)
            results = measure(builds, settings, args.rounds, args.qubits, args.calls)
        finally:
            stop_busy_loops(loops)
        print_table(f"{title} on cores {cores}, {args.qubits} qubits, {args.calls} calls, medians of {args.rounds} rounds",
                    builds, settings, results)
    if "quiet" in conditions:
        settings = [("default", None)]
        print_table(f"quiet: cores {cores}, {args.qubits} qubits, {args.calls} calls, medians of {args.rounds} rounds",
                    builds, settings, measure(builds, settings, args.rounds, args.qubits, args.calls))


if __name__ == "__main__":
    main()
