#!/usr/bin/env python3
"""The twenty channel conversions at 4 and 5 qubits, two builds side by side.

Runs BM_Conversion of bench/channel_bench.cpp built twice, OLD=PROGRAM and NEW=PROGRAM, on one thread, the
builds turning about within each round, one child process per build and round; each figure is the median over
the rounds of the benchmark's own median iteration ("ms"), and the last column is new over old.

The old program is this benchmark source built against the older tree:
    bench/build_against.py /work/main bench/channel_bench.cpp /tmp/old_channel_bench
Pin the run to a core:
    taskset -c 5 /usr/bin/python3 bench/channel_conversions.py old=/tmp/old_channel_bench \\
        new=build/bench/channel_bench
"""

import argparse
import json
import os
import statistics
import subprocess

NAMES = ["Kraus", "Choi", "SuperOp", "Chi", "PTM"]


def run(program):
    env = dict(os.environ, OMP_NUM_THREADS="1")
    out = subprocess.run([program, "--benchmark_filter=BM_Conversion", "--benchmark_format=json"], check=True,
                         capture_output=True, text=True, env=env).stdout
    return {b["name"]: b["ms"] for b in json.loads(out)["benchmarks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs=2, help="LABEL=PROGRAM, old then new")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    figures = {}
    for round_ in range(args.rounds):
        for label, program in builds if round_ % 2 == 0 else builds[::-1]:
            for name, ms in run(program).items():
                figures.setdefault(name, {}).setdefault(label, []).append(ms)
    old, new = builds[0][0], builds[1][0]
    print(f"| Conversion | Qubits | {old} (ms) | {new} (ms) | {new} / {old} |")
    print("|---|---:|---:|---:|---:|")
    for name, by_label in figures.items():
        source, target, qubits = (int(x) for x in name.split("/")[1:4])
        a, b = statistics.median(by_label[old]), statistics.median(by_label[new])
        print(f"| {NAMES[target]}({NAMES[source]}) | {qubits} | {a:.3g} | {b:.3g} | {b / a:.2f} |")


if __name__ == "__main__":
    main()
