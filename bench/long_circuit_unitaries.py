#!/usr/bin/env python3
"""Unitaries of long circuits, and density matrices evolved by them, as Python calls them.

For builds given as LABEL=FOLDER (the folder holding the built modules, e.g.
build/python), each size in a child interpreter of its own, the builds turn
about within each round. The circuit: 10 qubits, G random gates, RY and RZ of
random angles on random qubits and CNOT on random pairs, a third each (seeded).

    unitary s        brisane.Unitary(circuit) (QCircuit::matrix() takes the
                     same road: the engine on blocks of columns of the
                     identity)
    unitary MB       its peak resident memory above what the process held
                     before it (VmHWM, reset just before the call); the
                     result alone is 16 MB
    states s         1,024 StateVector.update_by_evolve of the same circuit
                     (one basis state each): as many columns as the unitary,
                     evolved one at a time; --states of them are timed (basis
                     states spread over the 1,024) and scaled to 1,024
    unitary / states the two times' ratio
    density s, MB    DensityMatrix(10).update_by_evolve(circuit)
    same             whether every build gave the same unitary and density
                     matrix to the last bit

Each child may map --cap-mb beyond what it mapped after the imports; a call
refused for want of memory shows as MemoryError. --parts runs only some of
the three (the others show as 0). Pin the run:

    taskset -c 0-3 /usr/bin/python3 bench/long_circuit_unitaries.py old=/work/main/build/python new=build/python

Measured on the 8-core development machine, pinned to cores 0-3 while other
work kept the load average at 25-64 (so the engine's workers were often cut
to one or two), one round, --states 8; "old" gave every worker its own
engine, which counted the gates by copying them, copied them into a program
and fused them again for every block of 64 columns:

    | G | old unitary s | new unitary s | old unitary MB | new unitary MB | old states s | new states s | old unitary / states | new unitary / states | old density s | new density s | old density MB | new density MB | same |
    |---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|
    | 100000 | 66 | 57.6 | 225 | 175 | 263 | 223 | 0.251 | 0.259 | 160 | 123 | 140 | 102 | yes |
    | 400000 | 299 | 178 | 698 | 648 | 1.31e+03 | 876 | 0.228 | 0.203 | 520 | 508 | 434 | 386 | yes |

Then the fused blocks were made and applied a piece of 1,024 at a time
(one fusion per call had held all of them: 80 MB of 11,675 blocks at
100,000 gates). Same machine, one round, cores 4-7 (--parts unitary) and
0-3 (--parts density), load average 25-32, "old" the road above:

    | G | old unitary s | new unitary s | old unitary MB | new unitary MB | same |
    |---:|---:|---:|---:|---:|---:|
    | 100000 | 73 | 68 | 175 | 81.9 | yes |
    | 200000 | 145 | 152 | 333 | 147 | yes |
    | 400000 | 287 | 280 | 648 | 261 | yes |

and DensityMatrix.update_by_evolve at 100,000 gates: 137 / 178 s, 175 /
114 MB, the same matrix. What remains grows as the circuit: the binding's
copy of it and the engine's list of its gates (30 MB each at 100,000
gates), the partition into blocks, the result and a 1 MiB block per worker.
"""

import argparse
import os
import statistics

from small_calls import MEMORY_PROBE, run_json_child

CHILD = MEMORY_PROBE + r'''
import hashlib
import json
import random
import resource
import sys
import time

import numpy as np
import brisane, korvo

job = json.loads(sys.argv[1])
n, gates = 10, job["gates"]


def measured(call):
    start = start_peak()
    began = time.perf_counter()
    try:
        value = call()
    except MemoryError:
        value = "MemoryError"
    seconds = time.perf_counter() - began
    try:
        return value, seconds, peak_mb(start)
    except MemoryError:
        return value, seconds, job["cap_mb"]


def digest(value):
    if value is None or isinstance(value, str):
        return value
    return hashlib.sha256(np.ascontiguousarray(value).tobytes()).hexdigest()


rng = random.Random(68)
circuit = korvo.QCircuit()
for g in range(gates):
    kind = g % 3
    if kind == 2:
        a, b = rng.sample(range(n), 2)
        circuit << korvo.create_gate("CNOT", [a, b])
    else:
        circuit << korvo.create_gate("RY" if kind == 0 else "RZ", [rng.randrange(n)], [rng.uniform(-3.2, 3.2)])
if job["cap_mb"]:
    resource.setrlimit(resource.RLIMIT_AS, ((status_kb("VmSize") + 1024 * job["cap_mb"]) * 1024,) * 2)

skipped = (None, 0.0, 0.0)
unitary, unitary_s, unitary_mb = (measured(lambda: brisane.Unitary(circuit).ndarray()) if "unitary" in job["parts"]
                                  else skipped)


def states():
    for j in range(0, 1 << n, (1 << n) // job["states"]):
        amplitudes = np.zeros(1 << n, dtype=complex)
        amplitudes[j] = 1
        brisane.StateVector(amplitudes).update_by_evolve(circuit)


_, states_s, _ = measured(states) if "states" in job["parts"] else skipped
states_s *= (1 << n) / job["states"]
density, density_s, density_mb = (measured(lambda: brisane.DensityMatrix(n).update_by_evolve(circuit).ndarray())
                                  if "density" in job["parts"] else skipped)
print(json.dumps({"unitary_s": unitary_s, "unitary_mb": unitary_mb, "states_s": states_s, "density_s": density_s,
                  "density_mb": density_mb, "unitary": digest(unitary), "density": digest(density)}))
'''

FIELDS = ["unitary_s", "unitary_mb", "states_s", "density_s", "density_mb"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--gates", default="100000,400000")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--states", type=int, default=32, help="state evolutions timed, a power of two up to 1024")
    parser.add_argument("--parts", default="unitary,states,density",
                        help="what to run, of unitary, states, density (comma-separated; the others show as 0)")
    parser.add_argument("--cap-mb", type=int, default=6144,
                        help="address space each child may map beyond what it mapped after the imports (0: no cap)")
    args = parser.parse_args()
    builds = [item.split("=", 1) for item in args.builds]
    labels = [label for label, _ in builds]
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average at start {load}, medians of {args.rounds} rounds")
    header = ["G"] + [f"{label} {field}" for field in ("unitary s", "unitary MB", "states s", "unitary / states",
                                                        "density s", "density MB") for label in labels] + ["same"]
    print("\n| " + " | ".join(header) + " |\n|" + "---:|" * len(header))
    for gates in [int(g) for g in args.gates.split(",") if g]:
        job = {"gates": gates, "cap_mb": args.cap_mb, "states": args.states, "parts": args.parts.split(",")}
        rounds = {label: [] for label in labels}
        for _ in range(args.rounds):
            for label, folder in builds:
                rounds[label].append(run_json_child(CHILD, os.path.abspath(folder), job, f"G={gates}", 3600))
        row = {label: {f: statistics.median(r[f] for r in rounds[label]) for f in FIELDS} for label in labels}
        same = len({(r["unitary"], r["density"]) for label in labels for r in rounds[label]}) == 1
        failed = {label for label in labels if any("MemoryError" in (r["unitary"], r["density"]) for r in rounds[label])}
        cells = [f"{row[l]['unitary_s']:.3g}" + (" MemoryError" if l in failed else "") for l in labels]
        cells += [f"{row[l]['unitary_mb']:.3g}" for l in labels]
        cells += [f"{row[l]['states_s']:.3g}" for l in labels]
        cells += [f"{row[l]['unitary_s'] / row[l]['states_s']:.3g}" if row[l]["states_s"] else "-" for l in labels]
        cells += [f"{row[l]['density_s']:.3g}" for l in labels]
        cells += [f"{row[l]['density_mb']:.3g}" for l in labels]
        print(f"| {gates} | " + " | ".join(cells) + f" | {'yes' if same else 'NO'} |", flush=True)


if __name__ == "__main__":
    main()
