#!/usr/bin/env python3
"""Noisy expectation values at the sizes where a road's time or memory turns: the time and peak memory of
one call per entry, each in a child interpreter of its own, for builds given as LABEL=FOLDER (the folder
holding the built modules, e.g. build/python), the builds in turn within each round.

    parts
      interrupt  fixed branches drawn shot by shot: 14 qubits, H on every qubit and a CNOT chain,
                 depolarizing 0.3 after each, H = sum Z_q Z_q+1 + 0.5 sum X_q (27 terms), under an
                 address-space cap of what the child maps and 3 GB (no room for the density matrix's 4 GB);
                 Ctrl-C (SIGINT from a thread of the child) --after seconds into the call: how long until
                 KeyboardInterrupt, and the peak memory meanwhile
      walk       branches weighed on the state: amplitude damping 0.05 after every RY of RY on every qubit,
                 a CNOT chain, RY on every qubit; 8 random two-qubit Pauli terms, 1,000 shots a term, one
                 thread (OMP_NUM_THREADS=1)
      walk40     the same walk with 40 damping sites at every size: 4 layers of RY on qubits 0-9 and a
                 CNOT chain over all qubits, damping 0.05 after each RY; --walk40-terms terms
      density    depolarizing 0.01 after every RY and CNOT of 9 layers of RY on every qubit and a CNOT
                 chain, then RY on every qubit (318 sites at 12 qubits); H as in interrupt (2n - 1 terms);
                 10,000 shots a term
      together   --together runs of the walk part at once, each on a thread of its own with a team of one,
                 in one child under an address-space cap of what it maps and --together-cap MB (as runs
                 share a memory cgroup): how many finished, the time until the last ended, the peak

    call s     the call's time (median of the rounds); "> T" where the child was stopped at --timeout; in
               the interrupt part, until the call ended however it did (KeyboardInterrupt, MemoryError)
    finished   together: the runs that finished (others ended in MemoryError), in all rounds
    peak MB    the call's peak resident memory above what the child held before it (VmHWM)
    step       the call's time against the entry of two qubits fewer, per build

    taskset -c 0-3 /usr/bin/python3 bench/noisy_sizes.py old=/work/main/build/python new=build/python --parts walk

Today's figures are in docs/performance.md ("Noise"); how the roads spend time and memory, in
bench/README.md.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys

from small_calls import MEMORY_PROBE

CHILD = MEMORY_PROBE + r'''
import json
import os
import resource
import signal
import sys
import threading
import time

job = json.loads(sys.argv[1])
if job.get("threads"):
    os.environ["OMP_NUM_THREADS"] = str(job["threads"])

import numpy as np
import ambrel, korvo

n = job["qubits"]
model = korvo.NoiseModel()
c = ambrel.Ambrel()
part = job["part"]
chain_h = {f"Z{q} Z{q + 1}": 1.0 for q in range(n - 1)}
chain_h.update({f"X{q}": 0.5 for q in range(n)})
if part == "interrupt":
    model.add_rozudav_error(korvo.depolarizing_error(0.3), "H", [])
    model.add_rozudav_error(korvo.depolarizing_error(0.3), "CNOT", [])
    c.set_Param([1])
    c << korvo.RY(0, c.Param([0]))
    for q in range(n):
        c << korvo.create_gate("H", [q])
    for q in range(n - 1):
        c << korvo.create_gate("CNOT", [q, q + 1])
    values = np.array([0.3])
    h = korvo.Hamiltonian(chain_h)
elif part in ("walk", "walk40"):
    model.add_rozudav_error(korvo.amplitude_damping_error(0.05), "RY", [])
    rotated = list(range(n)) if part == "walk" else list(range(10))
    layers = 2 if part == "walk" else 4
    c.set_Param([layers * len(rotated)])
    k = 0
    for layer in range(layers):
        for q in rotated:
            c << korvo.RY(q, c.Param([k]))
            k += 1
        if part == "walk40" or layer == 0:
            for q in range(n - 1):
                c << korvo.create_gate("CNOT", [q, q + 1])
    values = np.linspace(0.2, 2.9, k)
    rng = np.random.default_rng(7)
    terms = {}
    while len(terms) < job["terms"]:
        pair = sorted(rng.choice(n, 2, replace=False))
        letters = rng.choice(list("XYZ"), 2)
        terms[" ".join(f"{l}{q}" for l, q in zip(letters, pair))] = 1.0
    h = korvo.Hamiltonian(terms)
else:
    model.add_rozudav_error(korvo.depolarizing_error(0.01), "RY", [])
    model.add_rozudav_error(korvo.depolarizing_error(0.01), "CNOT", [])
    c.set_Param([10 * n])
    k = 0
    for layer in range(10):
        for q in range(n):
            c << korvo.RY(q, c.Param([k]))
            k += 1
        if layer < 9:
            for q in range(n - 1):
                c << korvo.create_gate("CNOT", [q, q + 1])
    values = np.linspace(0.1, 1.9, k)
    h = korvo.Hamiltonian(chain_h)
result = c(values)
results = [c(values) for _ in range(job.get("together", 0))]

if job.get("cap_gb"):
    mapped = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    cap = mapped + int(job["cap_gb"] * (1 << 30))
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
signal.signal(signal.SIGINT, signal.default_int_handler)
sent = []
if job.get("after"):
    def interrupt():
        time.sleep(job["after"])
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt, daemon=True).start()

start = start_peak()
began = time.perf_counter()
outcome, ended = None, None
if results:
    finished = []

    def one(r):
        try:
            r.expval_hamiltonian(h, job["shots"], model)
            finished.append(1)
        except MemoryError:
            pass

    threads = [threading.Thread(target=one, args=(r,)) for r in results]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps({"seconds": time.perf_counter() - began, "peak_mb": peak_mb(start),
                      "outcome": f"{len(finished)}", "delay": None}))
    sys.exit(0)
try:
    try:
        result.expval_hamiltonian(h, job["shots"], model)
        outcome = "finished"
    except MemoryError:
        ended = time.perf_counter()
        outcome = "MemoryError"
    ended = ended or time.perf_counter()
    time.sleep(0.2 if job.get("after") else 0)  # an interrupt that the call left pending lands here
except KeyboardInterrupt:
    # Where the call ended in MemoryError, the pending interrupt may land before the handler names it.
    ended = ended or time.perf_counter()
    outcome = outcome or "interrupted"
delay = ended - sent[0] if sent else None
print(json.dumps({"seconds": ended - began, "peak_mb": peak_mb(start), "outcome": outcome, "delay": delay}))
'''


def run(folder, job, timeout):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(folder))
    child = subprocess.Popen([sys.executable, "-c", CHILD, json.dumps(job)], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        return {"seconds": float("inf"), "peak_mb": float("nan"), "outcome": "timeout", "delay": None}
    if child.returncode != 0:
        return {"seconds": float("nan"), "peak_mb": float("nan"), "outcome": f"exit {child.returncode}",
                "delay": None, "error": err[-300:]}
    return json.loads(out)


def seconds_text(value, timeout):
    return f"> {timeout:.0f}" if value == float("inf") else f"{value:.3g}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--parts", default="walk")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds after which a call is stopped")
    parser.add_argument("--walk-sizes", default="12,14,16,18")
    parser.add_argument("--walk40-sizes", default="14,16,18,20")
    parser.add_argument("--walk40-terms", default="4")
    parser.add_argument("--density-sizes", default="10,11,12,13")
    parser.add_argument("--interrupt-shots", default="1000000,3000000")
    parser.add_argument("--after", default="0.3,3", help="seconds into the call of the interrupt part's Ctrl-C")
    parser.add_argument("--together", type=int, default=3, help="runs at once in the together part")
    parser.add_argument("--together-sizes", default="16")
    parser.add_argument("--together-cap", default="600", help="MB beside what the child maps, per size")
    args = parser.parse_args()
    builds = [item.split("=", 1) for item in args.builds]
    labels = [label for label, _ in builds]
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average at start {load}, medians of {args.rounds} rounds")

    for part in args.parts.split(","):
        jobs = []
        if part == "interrupt":
            for shots in args.interrupt_shots.split(","):
                for after in args.after.split(","):
                    jobs.append((f"{shots} shots, Ctrl-C at {after} s",
                                 {"part": part, "qubits": 14, "shots": int(shots), "cap_gb": 3, "after": float(after)}))
        elif part == "walk":
            jobs = [(f"{n} qubits", {"part": part, "qubits": int(n), "terms": 8, "shots": 1000, "threads": 1})
                    for n in args.walk_sizes.split(",")]
        elif part == "walk40":
            jobs = [(f"{n} qubits, {t} terms", {"part": part, "qubits": int(n), "terms": int(t), "shots": 1000,
                                                "threads": 1})
                    for t in args.walk40_terms.split(",") for n in args.walk40_sizes.split(",")]
        elif part == "density":
            jobs = [(f"{n} qubits", {"part": part, "qubits": int(n), "shots": 10000})
                    for n in args.density_sizes.split(",")]
        elif part == "together":
            caps = args.together_cap.split(",")
            jobs = [(f"{args.together} walks of {n} qubits, cap {cap} MB",
                     {"part": "walk", "qubits": int(n), "terms": 8, "shots": 1000, "threads": 1,
                      "together": args.together, "cap_gb": int(cap) / 1024})
                    for n, cap in zip(args.together_sizes.split(","), caps * len(args.together_sizes.split(",")))]
        extra = {"interrupt": ["Ctrl-C to end s"], "together": ["finished"]}.get(part, ["step"])
        header = ["entry"] + [f"{label} {field}" for field in ["call s", "peak MB"] + extra for label in labels]
        print(f"\n{part}\n\n| " + " | ".join(header) + " |\n|---|" + "---:|" * (len(header) - 1), flush=True)
        previous = {}
        for name, job in jobs:
            rounds = {label: [] for label in labels}
            for _ in range(args.rounds):
                for label, folder in builds:
                    rounds[label].append(run(folder, job, args.timeout))
            cells = []
            seconds = {label: statistics.median(r["seconds"] for r in rounds[label]) for label in labels}
            cells += [seconds_text(seconds[label], args.timeout) for label in labels]
            cells += [f"{statistics.median(r['peak_mb'] for r in rounds[label]):.4g}" for label in labels]
            if part == "together":
                for label in labels:
                    done = sum(int(r["outcome"]) for r in rounds[label] if r["outcome"].isdigit())
                    cells.append(f"{done} of {args.together * args.rounds}")
            elif part == "interrupt":
                for label in labels:
                    delays = [r["delay"] for r in rounds[label] if r["outcome"] == "interrupted"]
                    other = sorted({r["outcome"] for r in rounds[label] if r["outcome"] != "interrupted"})
                    cells.append(f"{statistics.median(delays):.3g}" if delays else "not interrupted: " + ", ".join(other))
            else:
                for label in labels:
                    before = previous.get(label)
                    ok = before and before != float("inf") and seconds[label] != float("inf")
                    cells.append(f"{seconds[label] / before:.3g}" if ok else "")
                    previous[label] = seconds[label]
            print(f"| {name} | " + " | ".join(cells) + " |", flush=True)
    print(f"\nload average at end {' '.join(open('/proc/loadavg').read().split()[:3])}")


if __name__ == "__main__":
    main()
