#!/usr/bin/env python3
"""Runs one benchmark program built from two trees side by side, round after round in turn, and prints
each benchmark's counters on both sides with the median times and their ratio.

    bench/build_against.py /work/main bench/shannon_bench.cpp /tmp/old_shannon_bench
    bench/synthesis_old_new.py /tmp/old_shannon_bench build/bench/shannon_bench 'BM_Shannon/' 5

The programs run pinned to one core (taskset -c 2, or KORVO_BENCH_CORE), so the rounds of the two sides
meet the same neighbours on a shared machine. Counters must agree between rounds of one side.
"""

import json
import os
import statistics
import subprocess
import sys


def run(binary, pattern, core):
    out = subprocess.run(["taskset", "-c", core, binary, f"--benchmark_filter={pattern}",
                          "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        known = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                 "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit"}
        counters = {k: v for k, v in b.items() if k not in known}
        rows[b["name"]] = (b["real_time"], b["time_unit"], counters)
    return rows


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    old, new, pattern, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    core = os.environ.get("KORVO_BENCH_CORE", "2")
    times = {"old": {}, "new": {}}
    counters = {"old": {}, "new": {}}
    units = {}
    for _ in range(rounds):
        for side, binary in (("old", old), ("new", new)):
            for name, (t, unit, c) in run(binary, pattern, core).items():
                times[side].setdefault(name, []).append(t)
                units[name] = unit
                if counters[side].setdefault(name, c) != c:
                    raise SystemExit(f"{side} {name}: counters changed between rounds")
    print("| benchmark | counters old | counters new | old time | new time | new / old |")
    print("|---|---|---|---|---|---|")
    for name in times["new"]:
        if name not in times["old"]:
            continue
        to, tn = statistics.median(times["old"][name]), statistics.median(times["new"][name])
        fmt = lambda c: ", ".join(f"{k} {v:g}" for k, v in sorted(c.items()))
        print(f"| {name} | {fmt(counters['old'][name])} | {fmt(counters['new'][name])} | "
              f"{to:.3g} {units[name]} | {tn:.3g} {units[name]} | {tn / to:.2f} |")


if __name__ == "__main__":
    main()
