#!/usr/bin/env python3
"""Basis translation on the three routes, this build beside another, in one run.

    bench/basis_translation_side_by_side.py OTHER_BINARY [--rounds 5] [--cpu 5] [--gates 1000,10000,100000]

OTHER_BINARY is bench/basis_translation_routes.cpp built against the other tree:

    bench/build_against.py /path/to/other/tree bench/basis_translation_routes.cpp /tmp/old_routes

Each round runs both programs once per route, basis and size, alternating which goes first, each
pinned to the same CPU; a round is a process of its own, so each starts from a fresh heap. The table
gives the medians of the route's wall time, of its processor time (user and system) and of the peak
resident memory above the built input, and stops with an error if the two outputs' hashes differ. Its
last two columns are this build's time to copy the output into fresh memory, the least any road that
writes those gates can take, and the other build's time over it: the largest speed-up any road could
show on that row.
"""

import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OURS = os.path.join(HERE, "..", "build", "bench", "basis_translation_routes")
ROUTES = ["decompose", "pass", "device"]
BASES = {"cx_u3": "{CNOT, U3}", "cz_rx_rz": "{CZ, RX, RZ}"}


def run(binary, cpu, route, basis, gates):
    out = subprocess.run(["taskset", "-c", str(cpu), binary, route, basis, str(gates)], check=True,
                         capture_output=True, text=True).stdout.split()
    copy = float(out[5]) if len(out) > 5 else float("nan")
    return float(out[0]), float(out[1]) / 1024, out[3], float(out[4]), copy


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("other")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=5)
    parser.add_argument("--gates", default="1000,10000,100000")
    args = parser.parse_args()
    sizes = [int(g) for g in args.gates.split(",")]
    print("| route | basis | G | other s | ours s | other/ours | other cpu s | ours cpu s | other/ours cpu "
          "| other peak MiB | ours peak MiB | ours copy of the output s | other/copy |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for route in ROUTES:
        for basis in BASES:
            for gates in sizes:
                figures = {"other": [], "ours": []}
                hashes = set()
                for r in range(args.rounds):
                    order = [("other", args.other), ("ours", OURS)]
                    if r % 2:
                        order.reverse()
                    for name, binary in order:
                        seconds, peak, digest, cpu, copy = run(binary, args.cpu, route, basis, gates)
                        figures[name].append((seconds, peak, cpu, copy))
                        hashes.add(digest)
                if len(hashes) != 1:
                    sys.exit(f"outputs differ: {route} {basis} {gates}: {sorted(hashes)}")
                def median(name, k):
                    return statistics.median(f[k] for f in figures[name])
                other_s, ours_s = median("other", 0), median("ours", 0)
                other_c, ours_c = median("other", 2), median("ours", 2)
                print(f"| {route} | {BASES[basis]} | {gates} | {other_s:.4f} | {ours_s:.4f} | {other_s / ours_s:.2f} "
                      f"| {other_c:.4f} | {ours_c:.4f} | {other_c / ours_c:.2f} "
                      f"| {median('other', 1):.1f} | {median('ours', 1):.1f} "
                      f"| {median('ours', 3):.4f} | {other_s / median('ours', 3):.2f} |", flush=True)


if __name__ == "__main__":
    main()
