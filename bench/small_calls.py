#!/usr/bin/env python3
"""Small calls of the Python modules from several Python threads.

Every route that lets the interpreter lock go for long calls keeps it for
small ones (bindings/common/SmallCalls.h). This script times, for builds
given as LABEL=FOLDER (the folder holding the built modules, e.g.
build/python), each in a child interpreter of its own, turn about:

    single    per route, the cost of one small call on one thread (us), and
              the median over the rounds of each round's ratio to the first
              build, measured in the same window.
    ratios    per route, 20,000 small calls made by one thread, then by 8
              threads (2,500 each), on objects of their own and on one shared
              object: the ratio 8 threads / 1 thread, and the cost of one
              call on one thread (us). NumPy's small calls, which keep the
              lock, are timed alike for reference.
    counting  the rate of a Python thread that only counts while the main
              thread makes one long call (a 22-qubit evolution), as a share
              of its rate alone.
    sweep     per route, the same ratio (own objects) at growing sizes,
              calls limited to about 0.3 s a measurement: with a build that
              lets the lock go at every size, the size where 8 threads stop
              costing more than one is the crossover that the route's limit
              follows.

Each measurement is the median of --repeats runs; each table gives, per
build, the median over --rounds rounds. Pin the whole run to four cores with
`taskset -c 0-3` (or --cores): the ratios compare times taken on the same
cores in the same window.

    taskset -c 0-3 bench/small_calls.py old=../build-old/python new=build/python \
        new-numpy2=build/python@build/venv-numpy2/bin/python

Measured on the 8-core development machine, 4 cores, load average 10-20
from other work; "old" let the lock go for every call. 8 threads / 1
thread, own objects and one shared object, medians of 3 rounds:

    route                            old own/shared    new own/shared
    StateVector.update_by_evolve     1.21 / 1.39       1.15 / 1.11
    StateVector.evolve               1.25 / 1.22       1.07 / 1.04
    DensityMatrix.update_by_evolve   0.96 / 1.33       1.08 / 1.06
    DensityMatrix.evolve             0.90 / 0.91       1.10 / 1.07
    Unitary(circuit)                 1.44 / 1.25       1.06 / 0.93
    Choi(Kraus)                      1.50 / 1.47       1.03 / 1.05
    SuperOp.evolve                   1.19 / 1.84       1.01 / 0.93
    VQCResult.expval_hamiltonian     1.87 / 1.63       1.05 / 1.03
    Ambrel.get_gradients             1.23 / 1.02       1.03 / 1.10
    Ambrel(values)                   2.18 / 1.46       0.98 / 1.06
    NumPy a @ b (reference)          1.08 / 1.07       1.02 / 1.02

One thread, new / old per call, median of 5 rounds: 0.87 (update_by_evolve
of a 2-qubit state, 12.4 -> 10.7 us) to 1.03. The counting thread kept
0.73-0.91 of its rate beside a 22-qubit evolution in both builds.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

CHILD = r'''
import json
import sys
import threading
import time

import numpy as np
import korvo, ambrel, brisane


def one_gate(n):
    return korvo.QCircuit() << korvo.create_gate("H", [n - 1])


def build_circuit(gates):
    c = korvo.QCircuit()
    for gate in gates:
        c << gate
    return c


def kraus(n):
    z = np.diag([(-1.0) ** bin(i).count("1") for i in range(2 ** n)])
    return brisane.Kraus([np.sqrt(0.9) * np.eye(2 ** n), np.sqrt(0.1) * z])


def rotations(n):
    """n RY gates on one parameter: the size of a call of the circuit."""
    c = ambrel.Ambrel()
    c.set_Param([1])
    for _ in range(n):
        c << korvo.RY(0, c.Param([0]))
    return c


def ansatz(n):
    c = ambrel.Ambrel()
    c.set_Param([1])
    c << korvo.RY(0, c.Param([0])) << korvo.create_gate("H", [n - 1])
    return c


HAMILTONIAN = korvo.Hamiltonian({"Z0": 1.0})
VALUES = np.array([0.3])


def state_update(kind):
    def make(n):
        return kind(n), one_gate(n)
    return make, lambda o: o[0].update_by_evolve(o[1])


def state_evolve(kind):
    def make(n):
        return kind(n), one_gate(n)
    return make, lambda o: o[0].evolve(o[1])


def mixed_state(n):
    """A full-rank density matrix of n qubits, as an array."""
    a = np.arange(4 ** n).reshape(2 ** n, 2 ** n) % 7 + 1j * (np.arange(4 ** n).reshape(2 ** n, 2 ** n) % 5)
    rho = a @ a.conj().T
    return rho / np.trace(rho).real


# route: (make an object of size n, one call on it); sizes n are qubits.
ROUTES = {
    "StateVector.update_by_evolve": state_update(brisane.StateVector),
    "StateVector.evolve": state_evolve(brisane.StateVector),
    "DensityMatrix.update_by_evolve": state_update(brisane.DensityMatrix),
    "DensityMatrix.evolve": state_evolve(brisane.DensityMatrix),
    "DensityMatrix(data)": (mixed_state, lambda a: brisane.DensityMatrix(a)),
    "StateVector.ndarray": (lambda n: brisane.StateVector(n), lambda s: s.ndarray()),
    "Matrix(data)": (mixed_state, lambda a: brisane.Matrix(a)),
    "StateVector(array)": (lambda n: np.full(2 ** n, 0.5, dtype=complex), lambda a: brisane.StateVector(a)),
    "StateVector(list)": (lambda n: [0.5] * 2 ** n, lambda a: brisane.StateVector(a)),
    "QCircuit << 10 gates": (lambda n: [korvo.create_gate("CNOT", [q % n, (q + 1) % n]) for q in range(10)],
                             build_circuit),
    "DensityMatrix.is_valid": (lambda n: brisane.DensityMatrix(mixed_state(n)), lambda d: d.is_valid()),
    "DensityMatrix.to_statevector": (lambda n: brisane.DensityMatrix(mixed_state(n)), lambda d: d.to_statevector()),
    "Matrix.L2": (lambda n: brisane.Matrix(mixed_state(n)), lambda m: m.L2()),
    "Unitary(circuit)": (one_gate, lambda c: brisane.Unitary(c)),
    "Choi(Kraus)": (kraus, lambda k: brisane.Choi(k)),
    "Kraus(Chi)": (lambda n: brisane.Chi(kraus(n)), lambda c: brisane.Kraus(c)),
    "SuperOp.evolve": (lambda n: (brisane.SuperOp(kraus(n)), brisane.DensityMatrix(n)),
                       lambda o: o[0].evolve(o[1])),
    "VQCResult.expval_hamiltonian": (lambda n: ansatz(n)(VALUES), lambda r: r.expval_hamiltonian(HAMILTONIAN)),
    "Ambrel.get_gradients": (ansatz, lambda c: c.get_gradients(VALUES, HAMILTONIAN, ambrel.ADJOINT_DIFF)),
    "Ambrel(values)": (ansatz, lambda c: c(VALUES)),
    "exact value, Ambrel(values).expval_hamiltonian": (ansatz, lambda c: c(VALUES).expval_hamiltonian(HAMILTONIAN)),
    "Ambrel(values), n gates": (rotations, lambda c: c(VALUES)),
    "numpy a @ b (reference)": (lambda n: (np.ones((2 ** n, 2 ** n)), np.ones((2 ** n, 2 ** n))),
                                lambda o: o[0] @ o[1]),
}


def run_threads(threads, calls, objects, call):
    """Seconds for `threads` threads making `calls` calls between them, thread i on objects[i]."""
    each = calls // threads
    start = threading.Barrier(threads + 1)
    def work(obj):
        start.wait()
        for _ in range(each):
            call(obj)
    pool = [threading.Thread(target=work, args=(objects[i],)) for i in range(threads)]
    for t in pool:
        t.start()
    start.wait()
    began = time.perf_counter()
    for t in pool:
        t.join()
    return time.perf_counter() - began


def ratio(route, n, calls, repeats, shared):
    make, call = ROUTES[route]
    objects = [make(n) for _ in range(8)]
    if shared:
        objects = [objects[0]] * 8
    call(objects[0])
    ones, eights = [], []
    for _ in range(repeats):
        ones.append(run_threads(1, calls, objects, call))
        eights.append(run_threads(8, calls, objects, call))
    one, eight = sorted(ones)[repeats // 2], sorted(eights)[repeats // 2]
    return {"one": one, "eight": eight, "ratio": eight / one, "us": 1e6 * one / calls}


def calls_for(route, n, budget):
    make, call = ROUTES[route]
    obj = make(n)
    call(obj)
    began = time.perf_counter()
    done = 0
    while time.perf_counter() - began < 0.02:
        call(obj)
        done += 1
    per = (time.perf_counter() - began) / done
    return max(64, min(20000, int(budget / per) // 8 * 8))


def counting(repeats):
    """Share of a counting thread's rate kept during one long call."""
    from workloads_small import long_circuit
    stop = [False]
    counts = [0]
    def count():
        while not stop[0]:
            counts[0] += 1
    def rate(during):
        counts[0] = 0
        stop[0] = False
        t = threading.Thread(target=count)
        t.start()
        began = time.perf_counter()
        during()
        elapsed = time.perf_counter() - began
        stop[0] = True
        t.join()
        return counts[0] / elapsed
    state = brisane.StateVector(22)
    circuit = long_circuit(22)
    shares = []
    for _ in range(repeats):
        alone = rate(lambda: time.sleep(0.5))
        busy = rate(lambda: state.update_by_evolve(circuit))
        shares.append(busy / alone)
    return sorted(shares)[repeats // 2]


def small_size(route):
    """Qubits of the small calls timed: one for channels, two for the rest."""
    return 1 if route.startswith(("Choi", "Kraus", "SuperOp")) else 2


def single(route, n, calls, repeats):
    """Microseconds a call, median of `repeats` runs of `calls` calls on the main thread."""
    make, call = ROUTES[route]
    obj = make(n)
    call(obj)
    times = []
    for _ in range(repeats):
        began = time.perf_counter()
        for _ in range(calls):
            call(obj)
        times.append(time.perf_counter() - began)
    return 1e6 * sorted(times)[repeats // 2] / calls


job = json.loads(sys.argv[1])
out = {}
if job["kind"] == "single":
    for route in ROUTES:
        if not route.endswith("n gates"):
            out[route] = single(route, small_size(route), job["calls"], job["repeats"])
elif job["kind"] == "ratios":
    for route in ROUTES:
        if route.endswith("n gates"):
            continue
        for shared in (False, True):
            out[f"{route}|{'shared' if shared else 'own'}"] = ratio(route, small_size(route), job["calls"],
                                                                    job["repeats"], shared)
elif job["kind"] == "counting":
    out["counting"] = counting(job["repeats"])
elif job["kind"] == "sweep":
    for route, sizes in job["sizes"].items():
        for n in sizes:
            out[f"{route}|{n}"] = ratio(route, n, calls_for(route, n, 0.3), job["repeats"], False)
print(json.dumps(out))
'''

WORKLOADS = '''
import korvo


def long_circuit(n):
    """H and CNOT layers on n qubits: about a second at 22 qubits."""
    c = korvo.QCircuit()
    for layer in range(6):
        for q in range(n):
            c << korvo.create_gate("H", [q])
        for q in range(n - 1):
            c << korvo.create_gate("CNOT", [q, q + 1])
    return c
'''

# Sizes in qubits (gates for "n gates") on both sides of each route's limit.
SWEEP = {
    "StateVector.update_by_evolve": [2, 6, 9, 10, 11, 12, 13, 14],
    "DensityMatrix.update_by_evolve": [1, 3, 4, 5, 6, 7],
    "DensityMatrix(data)": [1, 2, 3, 4, 5],
    "DensityMatrix.is_valid": [1, 2, 3, 4, 5],
    "DensityMatrix.to_statevector": [1, 2, 3, 4, 5],
    "Matrix.L2": [1, 2, 3, 4, 5],
    "Unitary(circuit)": [2, 4, 5, 6, 7, 8],
    "Choi(Kraus)": [1, 2, 3],
    "Kraus(Chi)": [1, 2, 3],
    "SuperOp.evolve": [1, 2, 3, 4],
    "VQCResult.expval_hamiltonian": [2, 6, 8, 10, 11, 12, 13],
    "Ambrel.get_gradients": [2, 6, 8, 10, 11, 12, 13],
    "Ambrel(values), n gates": [2, 16, 32, 64, 128, 256],
}


# Put before a child's code: the child's own memory figures, from /proc/self/status.
MEMORY_PROBE = r'''
def status_kb(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])


def start_peak():
    """Starts VmHWM again from VmRSS; returns VmRSS in kB."""
    open("/proc/self/clear_refs", "w").write("5")
    return status_kb("VmRSS")


def peak_mb(start):
    """The peak resident memory above `start` (kB) since start_peak(), in MB."""
    return (status_kb("VmHWM") - start) / 1024
'''


def run_json_child(code, pythonpath, job, name, timeout, python=None):
    """What `code`, run with `job` as its JSON argument by a child interpreter in a session of its own, printed as
    JSON; past `timeout` seconds the child and all it started are killed. `name` names the job in errors. The
    child is `python`, by default this interpreter."""
    env = dict(os.environ, PYTHONPATH=pythonpath)
    child = subprocess.Popen([python or sys.executable, "-c", code, json.dumps(job)], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        raise SystemExit(f"{pythonpath}: {name} took more than {timeout} s")
    if child.returncode != 0:
        raise SystemExit(f"{pythonpath}: {name} failed: {err[-2000:]}")
    return json.loads(out)


def run_child(build, job, scratch):
    """`build` is FOLDER or FOLDER@PYTHON (the interpreter of that build's children, e.g. a venv's)."""
    folder, _, python = build.partition("@")
    return run_json_child(CHILD, os.pathsep.join([os.path.abspath(folder), scratch]), job, job["kind"], 1800,
                          python or None)


def medians(rounds):
    """Per key, the median of each field over the rounds."""
    keys = rounds[0].keys()
    return {k: ({f: statistics.median(r[k][f] for r in rounds) for f in rounds[0][k]}
                if isinstance(rounds[0][k], dict) else statistics.median(r[k] for r in rounds)) for k in keys}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules, or LABEL=FOLDER@PYTHON to run "
                        "that build's children with another interpreter (a venv's, for another NumPy)")
    parser.add_argument("--parts", default="single,ratios,counting",
                        help="single, ratios, counting, sweep (comma-separated)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--calls", type=int, default=20000)
    parser.add_argument("--cores", help="taskset core list for the children (default: as this process)")
    args = parser.parse_args()
    if args.cores:
        os.sched_setaffinity(0, {int(c) for part in args.cores.split(",") for c in
                                 (range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1))})
    builds = [item.split("=", 1) if "=" in item else (item, item) for item in args.builds]
    parts = args.parts.split(",")
    jobs = {"single": {"kind": "single", "calls": args.calls, "repeats": args.repeats},
            "ratios": {"kind": "ratios", "calls": args.calls, "repeats": args.repeats},
            "counting": {"kind": "counting", "repeats": args.repeats},
            "sweep": {"kind": "sweep", "sizes": SWEEP, "repeats": args.repeats}}
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average at start {load}, "
          f"medians of {args.rounds} rounds of {args.repeats} repeats")
    with tempfile.TemporaryDirectory() as scratch:
        Path(scratch, "workloads_small.py").write_text(WORKLOADS)
        for part in parts:
            results = {label: [] for label, _ in builds}
            for _ in range(args.rounds):
                for label, folder in builds:
                    results[label].append(run_child(folder, jobs[part], scratch))
            table = {label: medians(rounds) for label, rounds in results.items()}
            if part == "single":
                print_single(builds, results, table)
            else:
                print_part(part, builds, table)


def print_single(builds, results, table):
    """Medians of the rounds, and the median of each round's ratio to the first build."""
    labels = [label for label, _ in builds]
    first = labels[0]
    print("\n## one thread: us a call (median of the rounds), and the median of each round's ratio to "
          f"{first}\n")
    print("| route | " + " | ".join(labels) + " | " + " | ".join(f"{l} / {first} | range" for l in labels[1:]) + " |")
    print("|---|" + "---:|" * len(labels) + "---:|---|" * (len(labels) - 1))
    for key in table[first]:
        cells = [f"{table[label][key]:.2f}" for label in labels]
        for label in labels[1:]:
            ratios = [r[key] / f[key] for r, f in zip(results[label], results[first])]
            cells += [f"{statistics.median(ratios):.3f}", f"{min(ratios):.3f}-{max(ratios):.3f}"]
        print(f"| {key} | " + " | ".join(cells) + " |")
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    print(f"\nload average at the end {load}")
    sys.stdout.flush()


def print_part(part, builds, table):
    labels = [label for label, _ in builds]
    if part == "counting":
        print("\n## counting thread's rate during a 22-qubit update_by_evolve, share of its rate alone\n")
        for label in labels:
            print(f"- {label}: {table[label]['counting']:.2f}")
        return
    print(f"\n## {part}: 8 threads / 1 thread, and one call on one thread (us)\n")
    print("| route | " + " | ".join(f"{l} 8/1 | {l} us" for l in labels) + " |")
    print("|---|" + "---:|---:|" * len(labels))
    for key in table[labels[0]]:
        row = f"| {key.replace('|', ', ')} |"
        for label in labels:
            entry = table[label][key]
            row += f" {entry['ratio']:.2f} | {entry['us']:.2f} |"
        print(row)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
