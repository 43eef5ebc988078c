#!/usr/bin/env python3
"""The matrix-product-state simulator on 40 qubits of CZ brickwork, builds side by side.

Times BM_MpsCzBrickwork40 of bench/mps_bench.cpp (layer l: CZ (B x A) with
Haar-random one-qubit A, B on each pair (q, q + 1), q = l mod 2, l mod 2 + 2,
...; from |0...0>, cut only at exact zeros; depth 12, 14, 16 reach bonds 64,
128, 256) for builds given as LABEL=PROGRAM (an mps_bench executable), one
child process per entry, the builds turning about within each round. Each
entry is the median over the rounds (range in brackets) with the child's peak
resident memory; the last column is the first build's time over the
second's. Entries listed with --skip LABEL:DEPTH are not run (the old build
takes minutes at depth 16).

The old build is the library before the change with this mps_bench.cpp:
    git archive OLD | tar -x -C /tmp/old && cp bench/mps_bench.cpp /tmp/old/bench/
    cmake -S /tmp/old -B /tmp/old/build -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build /tmp/old/build --target mps_bench
Pin the run to the timing cores:
    taskset -c 0-3 /usr/bin/python3 bench/mps_brickwork.py \\
        old=/tmp/old/build/bench/mps_bench new=build/bench/mps_bench --skip old:16
"""

import argparse
import json
import os
import statistics
import subprocess
import tempfile


def run_once(program, depth):
    """Seconds, largest bond and peak resident MiB of one child."""
    with tempfile.TemporaryFile() as out:
        child = subprocess.Popen(
            [program, f"--benchmark_filter=BM_MpsCzBrickwork40/{depth}/", "--benchmark_format=json"],
            stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            raise RuntimeError(f"{program} at depth {depth} ended with {child.returncode}")
        out.seek(0)
        entry = json.load(out)["benchmarks"][0]
    return entry["real_time"] / 1e3, int(entry["bond"]), usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=PROGRAM")
    parser.add_argument("--depths", type=int, nargs="+", default=[12, 14, 16])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--skip", nargs="*", default=[], help="LABEL:DEPTH entries not run")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    skip = {tuple(s.split(":")) for s in args.skip}
    figures = {}
    for round_ in range(args.rounds):
        for depth in args.depths:
            order = builds if round_ % 2 == 0 else builds[::-1]
            for label, program in order:
                if (label, str(depth)) in skip:
                    continue
                seconds, bond, mib = run_once(program, depth)
                figures.setdefault((label, depth), []).append((seconds, bond, mib))
                print(f"round {round_ + 1} depth {depth} {label}: {seconds:.3f} s, bond {bond}, {mib:.0f} MiB",
                      flush=True)

    labels = [label for label, _ in builds]
    head = "| depth | bond | " + " | ".join(f"{l} s | {l} MiB" for l in labels)
    if len(labels) == 2:
        head += f" | {labels[0]} / {labels[1]} |"
    print("\n" + head)
    print("|" + "---:|" * (head.count("|") - 1))
    for depth in args.depths:
        cells, medians, bond = [], [], ""
        for label in labels:
            runs = figures.get((label, depth))
            if not runs:
                cells += ["-", "-"]
                medians.append(None)
                continue
            times = [r[0] for r in runs]
            bond = runs[0][1]
            medians.append(statistics.median(times))
            cells.append(f"{medians[-1]:.3g} [{min(times):.3g}-{max(times):.3g}]")
            cells.append(f"{max(r[2] for r in runs):.0f}")
        line = f"| {depth} | {bond} | " + " | ".join(cells)
        if len(labels) == 2:
            line += " | " + (f"{medians[0] / medians[1]:.1f}" if None not in medians else "-") + " |"
        print(line)


if __name__ == "__main__":
    main()
