#!/usr/bin/env python3
"""Shots and noise nodes on the matrix-product-state chain, two builds side by side.

Runs bench/mps_sampling_bench.cpp built twice, OLD=PROGRAM and NEW=PROGRAM, turning about within each round,
one child process per build and round; each figure is the median over the rounds (range in brackets) of the
benchmark's own median counter, and the last column is old over new. BM_MpsShotsTeam (1 and 4 threads, with the
count of threads that worked) runs on the new build only, with the load watch off so that the team is the
four threads asked for on the pinned cores: the old build takes minutes there. The noisy rows
also give the hash of the chain each build ends with after a seeded trajectory: equal hashes mean the same
draws and the same arithmetic; BM_MpsTrajectoryBits gives such hashes for programs through every road a noise
node takes (non-unitary operators, moved qubits, nodes on two qubits), and of shots drawn after them.
--only PATTERN runs just those benchmarks, without the team rows.

The old program is this benchmark source built against the older tree:
    bench/build_against.py /work/main bench/mps_sampling_bench.cpp /tmp/old_mps_sampling_bench
Pin the run to a few cores:
    taskset -c 2-5 /usr/bin/python3 bench/mps_sampling.py old=/tmp/old_mps_sampling_bench \\
        new=build/bench/mps_sampling_bench
"""

import argparse
import json
import os
import statistics
import subprocess

SHARED = "BM_MpsShots/|BM_MpsNoisyTrajectory|BM_MpsNoiseNodes|BM_MpsTrajectoryBits"
OWN = "BM_MpsShotsTeam"
FIGURES = ("per_shot_ms", "per_node_us")


def run(program, pattern, environment=None):
    out = subprocess.run([program, f"--benchmark_filter={pattern}", "--benchmark_format=json"], check=True,
                         capture_output=True, text=True, env=environment).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs=2, help="LABEL=PROGRAM, old then new")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", help="a benchmark filter of its own for both builds; the team rows are left out")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    rows = {}
    for round_ in range(args.rounds):
        order = builds if round_ % 2 == 0 else builds[::-1]
        for label, program in order:
            found = run(program, args.only or SHARED)
            if label == builds[1][0] and not args.only:
                found.update(run(program, OWN, {**os.environ, "KORVO_BENCH_WATCH_LOAD": "0"}))
            for name, entry in found.items():
                rows.setdefault(name, {}).setdefault(label, []).append(entry)
            print(f"round {round_ + 1} {label} done", flush=True)

    old, new = builds[0][0], builds[1][0]
    print(f"\n| benchmark | figure | {old} | {new} | {old} / {new} | bond | chain hash |")
    print("|---|---|---:|---:|---:|---:|---|")
    for name, by_label in rows.items():
        if OWN in name:
            continue
        sample = by_label.get(new, by_label.get(old))[0]
        figure = next((f for f in FIGURES if f in sample), None)
        if figure is None:
            # Hashes alone: the chains of seeded trajectories, then their shots.
            cells = []
            for key in ("hash", "shots"):
                found = {label: f"{int(e[0][key + '_high']):08x}{int(e[0][key + '_low']):08x}"
                         for label, e in by_label.items()}
                cells.append("equal" if len(set(found.values())) == 1 and len(found) == 2 else str(found))
            print(f"| {name} | chains: {cells[0]}, shots: {cells[1]} | | | | | |")
            continue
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
        hashes = {label: f"{int(e[0]['hash_high']):08x}{int(e[0]['hash_low']):08x}"
                  for label, e in by_label.items() if "hash_high" in e[0]}
        hash_cell = ""
        if hashes:
            hash_cell = "equal" if len(set(hashes.values())) == 1 and len(hashes) == 2 else str(hashes)
        print(f"| {name} | {figure} | {cells[0]} | {cells[1]} | {ratio} | {bond} | {hash_cell} |")

    if args.only:
        return
    print(f"\n{new} on one thread and on four in turn (medians over the rounds):\n")
    print("| benchmark | bond | one thread ms | four threads ms | one / four | threads worked |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, by_label in rows.items():
        if OWN not in name:
            continue
        entries = by_label[new]
        cell = {key: statistics.median(e[key] for e in entries)
                for key in ("one_thread_ms", "four_threads_ms", "speedup", "worked")}
        print(f"| {name} | {entries[0]['bond']:.0f} | {cell['one_thread_ms']:.3g} | {cell['four_threads_ms']:.3g} | "
              f"{cell['speedup']:.2f} | {min(e['worked'] for e in entries):.0f} |")


if __name__ == "__main__":
    main()
