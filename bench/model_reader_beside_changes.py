#!/usr/bin/env python3
"""A noise model's reader while other threads change models without a break.

For builds given as LABEL=FOLDER (the folder holding the built modules, e.g.
build/python), each case in a child interpreter of its own, the builds turn
about within each round. One thread calls R.expval_hamiltonian(h, 1, A) on a
small result (a 4-qubit ansatz under amplitude damping) for a fixed time;
`changers` threads meanwhile change the model without a break: with
--change wide (the default), each adds an error on T gates on 18 qubits, a
change that lets the interpreter lock go and waits for the model's reads,
and that the model then refuses (its last qubit is out of range), so that
the model keeps its size: changes that add entries make the model's lists
grow, and their copies, made while the model is marked changed, would
weigh on the reads of A alone; with --change readout,
an identity read-out error, a small change made holding the interpreter lock
where no call reads the model:

    reads on A      the reader's calls while the changers change A, the model it reads
    reads on B      the same while they change another model B (the control)
    ratio           reads on B / reads on A: a reader that starves behind the changes
                    shows a large ratio; one that gets its turn, close to 1

    taskset -c 0-3 /usr/bin/python3 bench/model_reader_beside_changes.py \\
        old=/work/main/build/python new=build/python --seconds 5 --rounds 3

With --busy N, N busy loops run beside every case, on the cores the bench may use (loaded cores).

Measured figures: docs/threads-internals.md, "A model's reader beside its changes".
"""

import argparse
import statistics
import subprocess
import sys

from small_calls import run_json_child

CHILD = r'''
import json
import sys
import threading
import time

import numpy as np
import ambrel, korvo

job = json.loads(sys.argv[1])
n = 4
c = ambrel.Ambrel()
c.set_Param([1])
for q in range(n):
    c << korvo.RY(q, c.Param([0]))
for q in range(n - 1):
    c << korvo.create_gate("CNOT", [q, q + 1])
h = korvo.Hamiltonian({"Z0": 1.0})
a, b = korvo.NoiseModel(), korvo.NoiseModel()
for model in (a, b):
    model.add_rozudav_error(korvo.amplitude_damping_error(0.1), "CNOT", [])
result = c(np.array([0.7]))
changed = a if job["changed"] == "A" else b
stop = threading.Event()
changes = [0] * job["changers"]


def change(k):
    identity = [[1.0, 0.0], [0.0, 1.0]]
    flip = korvo.pauli_x_error(0.5)
    refused = list(range(17)) + [1 << 40]
    while not stop.is_set():
        if job["change"] == "readout":
            changed.add_read_out_error(identity, k % n)
        else:
            try:
                changed.add_rozudav_error(flip, "T", refused)
            except ValueError:
                pass
        changes[k] += 1


changers = [threading.Thread(target=change, args=(k,)) for k in range(job["changers"])]
for t in changers:
    t.start()
reads = 0
end = time.perf_counter() + job["seconds"]
while time.perf_counter() < end:
    result.expval_hamiltonian(h, 1, a)
    reads += 1
stop.set()
for t in changers:
    t.join()
print(json.dumps({"reads": reads, "changes": sum(changes)}))
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--changers", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--change", choices=["wide", "readout"], default="wide")
    parser.add_argument("--busy", type=int, default=0, help="busy loops beside the cases")
    args = parser.parse_args()
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.busy)]
    try:
        run(args)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()


def run(args):
    builds = [b.split("=", 1) for b in args.builds]
    figures = {(label, model): [] for label, _ in builds for model in "AB"}
    for r in range(args.rounds):
        order = builds if r % 2 == 0 else builds[::-1]
        for label, folder in order:
            for model in "AB":
                job = {"changed": model, "changers": args.changers, "seconds": args.seconds, "change": args.change}
                out = run_json_child(CHILD, folder, job, f"{label} {model}", 20 * args.seconds + 60)
                figures[(label, model)].append(out["reads"])
    print(f"{args.changers} changers ({args.change}), {args.busy} busy loops, {args.seconds:g} s a case, "
          f"medians of {args.rounds} rounds\n")
    print("| build | reads on A | reads on B | ratio |")
    print("|---|---:|---:|---:|")
    for label, _ in builds:
        on_a = statistics.median(figures[(label, "A")])
        on_b = statistics.median(figures[(label, "B")])
        print(f"| {label} | {on_a:g} | {on_b:g} | {on_b / max(on_a, 1):.2f} |")


if __name__ == "__main__":
    main()
