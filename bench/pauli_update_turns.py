#!/usr/bin/env python3
"""Weighs two builds of pauli_update_turns call by call: both programs stay up with their operands built,
and take one turn each in alternation (which goes first swaps every pair), each turn CALLS updates on fresh
copies, so that the two sides of a pair run a few milliseconds apart under the same neighbours. Prints each
side's median time and page faults a turn, and the median, quartiles and range of the per-pair ratios old / new
(above 1: new faster).

    bench/build_against.py ../old bench/pauli_update_turns.cpp /tmp/old_pauli_update_turns
    taskset -c 5 python3 bench/pauli_update_turns.py /tmp/old_pauli_update_turns \\
        build/bench/pauli_update_turns PAIRS TERMS QUBITS PERCENT SUBTRACT [CALLS]

Any program that answers each line with its milliseconds and page faults is driven alike, its arguments after
PAIRS (bench/program_copy_turns.cpp).
"""

import statistics
import subprocess
import sys


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    old, new, pairs, args = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    sides = {name: subprocess.Popen([binary, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
             for name, binary in (("old", old), ("new", new))}

    def turn(name):
        process = sides[name]
        process.stdin.write("go\n")
        process.stdin.flush()
        ms, faults = process.stdout.readline().split()
        return float(ms), int(faults)

    # The first turns fault in each side's heap; they are not counted.
    for _ in range(3):
        turn("old")
        turn("new")
    times = {"old": [], "new": []}
    for r in range(pairs):
        for name in ("old", "new") if r % 2 == 0 else ("new", "old"):
            times[name].append(turn(name))
    for process in sides.values():
        process.stdin.close()
        process.wait()
    ratios = [o[0] / n[0] for o, n in zip(times["old"], times["new"])]
    low, _, high = statistics.quantiles(ratios, n=4)

    def median(name, k):
        return statistics.median(t[k] for t in times[name])

    print(f"{' '.join(args):20} pairs {pairs}  old {median('old', 0):.3f} ms new {median('new', 0):.3f} ms  "
          f"faults old {median('old', 1):.0f} new {median('new', 1):.0f}  old/new {statistics.median(ratios):.3f} "
          f"(quartiles {low:.3f}-{high:.3f}, range {min(ratios):.3f}-{max(ratios):.3f})", flush=True)


if __name__ == "__main__":
    main()
