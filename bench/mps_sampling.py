#!/usr/bin/env python3
"""Shots and noise nodes on the matrix-product-state chain, two builds side by side.

Runs bench/mps_sampling_bench.cpp built twice, OLD=PROGRAM and NEW=PROGRAM, turning about within each round,
one child process per build and round; each figure is the median over the rounds (range in brackets) of the
benchmark's own median counter, and the last column is old over new. BM_MpsShotsTeam (1 and 4 threads, with the
count of threads that worked) runs on the new build only: the old one takes minutes there. The noisy rows
also give the hash of the chain each build ends with after a seeded trajectory: equal hashes mean the same
draws and the same arithmetic.

The old program is this benchmark source built against the older tree:
    bench/build_against.py /work/main bench/mps_sampling_bench.cpp /tmp/old_mps_sampling_bench
Pin the run to a few cores:
    taskset -c 2-5 /usr/bin/python3 bench/mps_sampling.py old=/tmp/old_mps_sampling_bench \\
        new=build/bench/mps_sampling_bench
"""

import argparse
import json
import statistics
import subprocess

SHARED = "BM_MpsShots/|BM_MpsNoisyTrajectory|BM_MpsNoiseNodes"
OWN = "BM_MpsShotsTeam"
FIGURES = ("per_shot_ms", "per_node_us")


def run(program, pattern):
    out = subprocess.run([program, f"--benchmark_filter={pattern}", "--benchmark_format=json"], check=True,
                         capture_output=True, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs=2, help="LABEL=PROGRAM, old then new")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    rows = {}
    for round_ in range(args.rounds):
        order = builds if round_ % 2 == 0 else builds[::-1]
        for label, program in order:
            pattern = SHARED if label == builds[0][0] else f"{SHARED}|{OWN}"
            for name, entry in run(program, pattern).items():
                rows.setdefault(name, {}).setdefault(label, []).append(entry)
            print(f"round {round_ + 1} {label} done", flush=True)

    old, new = builds[0][0], builds[1][0]
    print(f"\n| benchmark | figure | {old} | {new} | {old} / {new} | bond | threads worked | chain hash |")
    print("|---|---|---:|---:|---:|---:|---:|---|")
    for name, by_label in rows.items():
        sample = by_label.get(new, by_label.get(old))[0]
        figure = next(f for f in FIGURES if f in sample)
        cells, medians = [], []
        for label in (old, new):
            values = [e[figure] for e in by_label.get(label, [])]
            if not values:
                cells.append("-")
                medians.append(None)
                continue
            medians.append(statistics.median(values))
            cells.append(f"{medians[-1]:.4g} [{min(values):.3g}-{max(values):.3g}]")
        ratio = f"{medians[0] / medians[1]:.1f}" if None not in medians else "-"
        bond = f"{sample['bond']:.0f}" if "bond" in sample else ""
        worked = f"{sample['worked']:.0f}" if "worked" in sample and OWN in name else ""
        hashes = {label: f"{int(e[0]['hash_high']):08x}{int(e[0]['hash_low']):08x}"
                  for label, e in by_label.items() if "hash_high" in e[0]}
        hash_cell = ""
        if hashes:
            hash_cell = "equal" if len(set(hashes.values())) == 1 and len(hashes) == 2 else str(hashes)
        print(f"| {name} | {figure} | {cells[0]} | {cells[1]} | {ratio} | {bond} | {worked} | {hash_cell} |")


if __name__ == "__main__":
    main()
