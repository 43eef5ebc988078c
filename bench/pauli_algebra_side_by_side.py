#!/usr/bin/env python3
"""Runs two builds of pauli_algebra_bench in turns, benchmark by benchmark, and prints each build's median
time and the median of the per-round ratios old / new (with their range), of wall and of CPU time.

    bench/build_against.py /work/main bench/pauli_algebra_bench.cpp /tmp/old_pauli_algebra_bench
    taskset -c 2,3 python3 bench/pauli_algebra_side_by_side.py /tmp/old_pauli_algebra_bench \\
        build/bench/pauli_algebra_bench [rounds] [filter]

The copy and free rows time only that step (wall clock, so their CPU columns are not theirs). The machine
may be shared: read the ratios, taken a few seconds apart, rather than the times.
"""

import json
import re
import statistics
import subprocess
import sys


def run(binary, name):
    out = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_filter=^{name}$"], check=True,
                         capture_output=True, text=True).stdout
    (bench,) = json.loads(out)["benchmarks"]
    return bench["real_time"], bench["cpu_time"]


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    old, new = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    pattern = re.compile(sys.argv[4] if len(sys.argv) > 4 else ".")
    listed = subprocess.run([new, "--benchmark_list_tests"], check=True, capture_output=True, text=True).stdout
    names = [n for n in listed.split() if pattern.search(n)]
    print(f"{'benchmark':34} {'old ms':>9} {'new ms':>9} {'wall old/new':>16} {'CPU old/new':>16}")
    for name in names:
        times = {"old": [], "new": []}
        for r in range(rounds):
            order = [("old", old), ("new", new)] if r % 2 == 0 else [("new", new), ("old", old)]
            for side, binary in order:
                times[side].append(run(binary, name))
        columns = []
        for k in (0, 1):
            ratios = [o[k] / n[k] for o, n in zip(times["old"], times["new"])]
            columns.append(f"{statistics.median(ratios):5.3f} {min(ratios):4.2f}-{max(ratios):<4.2f}")
        print(f"{name:34} {statistics.median(t[0] for t in times['old']):9.3g} "
              f"{statistics.median(t[0] for t in times['new']):9.3g} {columns[0]:>16} {columns[1]:>16}", flush=True)


if __name__ == "__main__":
    main()
