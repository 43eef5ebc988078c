#!/usr/bin/env python3
"""Runs two builds of pauli_algebra_bench in turns and prints, per benchmark, each build's median time and
the median of the per-round ratios old / new (with their range).

    bench/build_against.py /work/main bench/pauli_algebra_bench.cpp /tmp/old_pauli_algebra_bench
    taskset -c 2,3 python3 bench/pauli_algebra_side_by_side.py /tmp/old_pauli_algebra_bench \\
        build/bench/pauli_algebra_bench [rounds] [filter]

Times are the benchmark's own (wall clock; the copy and free rows time only that step). The machine may be
shared: read the ratios, taken within one round, rather than the times.
"""

import json
import statistics
import subprocess
import sys


def run(binary, pattern):
    out = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_filter={pattern}"], check=True,
                         capture_output=True, text=True).stdout
    return {b["name"]: b["real_time"] for b in json.loads(out)["benchmarks"]}


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    old, new = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    pattern = sys.argv[4] if len(sys.argv) > 4 else "."
    times = {"old": [], "new": []}
    for r in range(rounds):
        order = [("old", old), ("new", new)] if r % 2 == 0 else [("new", new), ("old", old)]
        for side, binary in order:
            times[side].append(run(binary, pattern))
    print(f"{'benchmark':36} {'old ms':>10} {'new ms':>10} {'old/new':>9}  range")
    for name in times["new"][0]:
        olds = [t[name] for t in times["old"]]
        news = [t[name] for t in times["new"]]
        ratios = [o / n for o, n in zip(olds, news)]
        print(f"{name:36} {statistics.median(olds):10.2f} {statistics.median(news):10.2f} "
              f"{statistics.median(ratios):9.1f}  {min(ratios):.1f}-{max(ratios):.1f}")


if __name__ == "__main__":
    main()
