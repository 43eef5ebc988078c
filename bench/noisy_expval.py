#!/usr/bin/env python3
"""Noisy expectation values with calibrated noise models, as Python calls them.

For builds given as LABEL=FOLDER (the folder holding the built modules, e.g.
build/python), each size in a child interpreter of its own, the builds turn
about within each round. The circuit: 6 qubits, RY on qubits 0-4 (one
parameter each) and a CNOT chain, so it meets 5 of the model's entries; the
model: a depolarizing error on RY for each of E qubits (E - 5 of them never
met); the observable: T random Pauli strings on the 6 qubits; S shots.

    parts
      comparison  the circuit of a user's comparison with other simulators: RY
               on every qubit, a CNOT chain, RY on every qubit; depolarizing
               0.01 after every RY and 0.02 after every CNOT (a one-qubit
               error, on each qubit of the pair); H = sum Z_q Z_q+1 + 0.5 sum
               X_q (2N - 1 terms); N and shots a term from --comparison-sizes,
               each team of --teams ("default": OMP_NUM_THREADS unset), with
               --busy busy-loop processes beside the calls (started and ended
               here, by their process ids). Not a part by default.
      shots    the comparison circuit at --shots-qubits qubits (12) against
               shots (--shots, 1k to 100k), per team of --teams, for each
               error set of --shots-errors: "depolarizing" and "damping"
               (amplitude damping) at the comparison's rates on every RY
               and CNOT, "damped-one" (amplitude damping 0.5 after the RY
               of qubit 0 alone); "growth" is a call against the first
               shots' call of its build. The calls of more shots must not
               take more than the shots' share: growth at most shots /
               first shots. Not a part by default.
      terms    1 parameter group, 100 terms, 10 shots
      groups   10 and 40 parameter groups, 10 terms, 10 shots
      pairs    the documented list form, a depolarizing error on CNOT for
               every pair of --pair-qubits qubits (2,000: about two million
               entries), and a 2-gate circuit with 1 term, 10 shots
    call s     one expval_hamiltonian call (median of --repeats calls, or
               the first alone once it takes --long seconds)
    peak MB    the call's peak resident memory above what the process held
               before it (VmHWM, reset just before the call)
    ratio      the call against the same call with a 1-entry model, per
               build (pairs: against the 2-gate call with a 1-pair model)

The values are sampled (10 shots), so they are not compared here; the
noisy-run and noisy expectation tests hold them to the density-matrix
reference on both roads. Pin the run to the timing cores:

    taskset -c 0-3 /usr/bin/python3 bench/noisy_expval.py old=/work/main/build/python new=build/python
    taskset -c 0-3 /usr/bin/python3 bench/noisy_expval.py new=build/python --parts comparison --busy 2
    taskset -c 0-3 /usr/bin/python3 bench/noisy_expval.py old=/work/main/build/python new=build/python --parts shots --teams 1,default

Today's figures of the comparison part are in docs/performance.md ("Noise"); to
set them beside another simulator, run the same circuit and model through its
density-matrix method on the same pinned cores, alternating with this script.
The table below is of the model's reading:

Measured on the 8-core development machine, cores 0-3 shared with other
helpers' builds, medians of 3 rounds ("old": the model copied for every
term's run, every parameter group and every call; "new": read in place
through one lookup per call):

    | part | entries | old call s | new call s | old peak MB | new peak MB | old ratio | new ratio |
    |---|---|---:|---:|---:|---:|---:|---:|
    | terms | 1 | 0.0218 | 0.0191 | 1.11 | 1.07 | 1 | 1 |
    | terms | 1000 | 0.0647 | 0.0202 | 4.05 | 1.07 | 2.98 | 1.06 |
    | terms | 4000 | 0.259 | 0.0191 | 13.3 | 1.08 | 11.9 | 1 |
    | terms | 16000 | 1.24 | 0.0219 | 48 | 0.973 | 56.9 | 1.15 |
    | terms | 64000 | 5.28 | 0.0167 | 187 | 0.961 | 243 | 0.877 |
    | groups 10 | 1 | 0.0171 | 0.0159 | 1.12 | 1.02 | 1 | 1 |
    | groups 10 | 1000 | 0.0575 | 0.0175 | 5.68 | 1.03 | 3.36 | 1.1 |
    | groups 10 | 4000 | 0.191 | 0.0175 | 17.8 | 1.02 | 11.1 | 1.1 |
    | groups 10 | 16000 | 0.776 | 0.0172 | 64 | 0.918 | 45.3 | 1.08 |
    | groups 10 | 64000 | 6.13 | 0.017 | 249 | 0.961 | 358 | 1.07 |
    | groups 40 | 1 | 0.0705 | 0.0648 | 1.09 | 1.03 | 1 | 1 |
    | groups 40 | 1000 | 0.238 | 0.0719 | 5.61 | 1.03 | 3.38 | 1.11 |
    | groups 40 | 4000 | 1.05 | 0.0918 | 17.8 | 1.03 | 14.9 | 1.42 |
    | groups 40 | 16000 | 5.74 | 0.085 | 64 | 0.977 | 81.5 | 1.31 |
    | groups 40 | 64000 | 34.4 | 0.118 | 249 | 0.965 | 488 | 1.83 |
    | pairs | 1 | 0.000134 | 0.00014 | 1.03 | 0.965 | 1 | 1 |
    | pairs | 1999000 | 2.67 | 0.016 | 1840 | 0.965 | 19900 | 114 |

Load average 20-33 during the run. The 40-group row at 64,000 entries is
the load: 15 calls in one process, alternating 1 and 64,000 entries, gave
medians 0.093 / 0.093 s and 0.117 / 0.122 s (minima 0.079-0.084 s each).
What a call still spends on its model is one pass over the tuples that
checks the index against the lists (about 8 ns an entry: 0.5 ms at 64,000
entries, 16 ms for the two million pairs), made once per call however many
terms and parameter groups it has.
"""

import argparse
import os
import statistics
import subprocess
import sys

from small_calls import MEMORY_PROBE, run_json_child

CHILD = MEMORY_PROBE + r'''
import json
import os
import statistics
import sys
import time

job = json.loads(sys.argv[1])
if job.get("threads"):
    os.environ["OMP_NUM_THREADS"] = str(job["threads"])
elif "threads" in job:
    os.environ.pop("OMP_NUM_THREADS", None)

import numpy as np
import ambrel, korvo


error = korvo.depolarizing_error(0.01)
model = korvo.NoiseModel()
c = ambrel.Ambrel()
if job["part"] == "comparison":
    n = job["qubits"]
    errors = job.get("errors", "depolarizing")
    if errors == "damped-one":
        model.add_rozudav_error(korvo.amplitude_damping_error(0.5), "RY", [0])
    else:
        make = korvo.depolarizing_error if errors == "depolarizing" else korvo.amplitude_damping_error
        model.add_rozudav_error(make(0.01), "RY", [])
        model.add_rozudav_error(make(0.02), "CNOT", [])
    c.set_Param([2 * n])
    for q in range(n):
        c << korvo.RY(q, c.Param([q]))
    for q in range(n - 1):
        c << korvo.create_gate("CNOT", [q, q + 1])
    for q in range(n):
        c << korvo.RY(q, c.Param([n + q]))
    terms = {f"Z{q} Z{q + 1}": 1.0 for q in range(n - 1)}
    terms.update({f"X{q}": 0.5 for q in range(n)})
    h = korvo.Hamiltonian(terms)
    values = np.linspace(0.1, 1.9, 2 * n).reshape(1, 2 * n)
elif job["part"] == "pairs":
    model.add_rozudav_error(error, "CNOT", list(range(job["entries"])))
    c.set_Param([1])
    c << korvo.RY(0, c.Param([0])) << korvo.create_gate("CNOT", [0, 1])
    values = np.array([0.3])
    h = korvo.Hamiltonian({"Z0 Z1": 1.0})
else:
    for q in range(job["entries"]):
        model.add_rozudav_error(error, "RY", [q])
    n = 6
    c.set_Param([5])
    for q in range(5):
        c << korvo.RY(q, c.Param([q]))
    for q in range(5):
        c << korvo.create_gate("CNOT", [q, q + 1])
    rng = np.random.default_rng(7)
    terms = {}
    while len(terms) < job["terms"]:
        letters = rng.integers(0, 4, n)
        text = " ".join(f"{'IXYZ'[l]}{q}" for q, l in enumerate(letters) if l)
        if text:
            terms[text] = float(rng.uniform(-1, 1))
    h = korvo.Hamiltonian(terms)
    values = np.linspace(0.2, 1.4, 5 * job["groups"]).reshape(job["groups"], 5)
result = c(values)

times, peaks = [], []
while len(times) < job["repeats"]:
    start = start_peak()
    began = time.perf_counter()
    answer = result.expval_hamiltonian(h, job["shots"], model)
    times.append(time.perf_counter() - began)
    peaks.append(peak_mb(start))
    if times[-1] > job["long"]:
        break
print(json.dumps({"seconds": statistics.median(times), "peak_mb": max(peaks), "value": float(answer[0])}))
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=FOLDER of built modules")
    parser.add_argument("--parts", default="terms,groups,pairs")
    parser.add_argument("--entries", default="1,1000,4000,16000,64000")
    parser.add_argument("--pair-qubits", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--long", type=float, default=2.0, help="seconds from which one call is the entry")
    parser.add_argument("--comparison-sizes", default="3:20000,6:20000,10:4000,14:4000", help="N:shots,...")
    parser.add_argument("--teams", default="1,4,default", help="teams of the comparison part")
    parser.add_argument("--busy", type=int, default=0, help="busy-loop processes beside the comparison part")
    parser.add_argument("--shots-qubits", type=int, default=12)
    parser.add_argument("--shots", default="1000,4000,40000,100000", help="shots of the shots part")
    parser.add_argument("--shots-errors", default="damped-one,damping,depolarizing")
    args = parser.parse_args()
    builds = [item.split("=", 1) for item in args.builds]
    labels = [label for label, _ in builds]
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    print(f"cores {sorted(os.sched_getaffinity(0))}, load average at start {load}, medians of {args.rounds} rounds")

    if "comparison" in args.parts.split(","):
        return comparison_part(args, builds, labels)
    if "shots" in args.parts.split(","):
        return shots_part(args, builds, labels)
    jobs = []
    entries = [int(e) for e in args.entries.split(",") if e]
    for part in args.parts.split(","):
        if part == "terms":
            jobs += [("terms", {"part": part, "entries": e, "terms": 100, "groups": 1, "shots": 10}) for e in entries]
        elif part == "groups":
            jobs += [(f"groups {g}", {"part": part, "entries": e, "terms": 10, "groups": g, "shots": 10})
                     for g in (10, 40) for e in entries]
        elif part == "pairs":
            jobs += [("pairs", {"part": part, "entries": e, "shots": 10}) for e in (2, args.pair_qubits)]

    header = ["part", "entries"] + [f"{label} {field}" for field in ("call s", "peak MB", "ratio") for label in labels]
    print("\n| " + " | ".join(header) + " |\n|" + "---|" * 2 + "---:|" * (len(header) - 2))
    first = {}
    for part, job in jobs:
        job = dict(job, repeats=args.repeats, long=args.long)
        rounds = {label: [] for label in labels}
        for _ in range(args.rounds):
            for label, folder in builds:
                name = f"{part} E={job['entries']}"
                rounds[label].append(run_json_child(CHILD, os.path.abspath(folder), job, name, 3600))
        seconds = {label: statistics.median(r["seconds"] for r in rounds[label]) for label in labels}
        peak = {label: statistics.median(r["peak_mb"] for r in rounds[label]) for label in labels}
        for label in labels:
            first.setdefault((part, label), seconds[label])
        entries_shown = job["entries"] * (job["entries"] - 1) // 2 if part == "pairs" else job["entries"]
        cells = [f"{seconds[label]:.3g}" for label in labels] + [f"{peak[label]:.3g}" for label in labels]
        cells += [f"{seconds[label] / first[(part, label)]:.3g}" for label in labels]
        print(f"| {part} | {entries_shown} | " + " | ".join(cells) + " |", flush=True)


def shots_part(args, builds, labels):
    n = args.shots_qubits
    header = ["errors", "shots", "team"] + [f"{label} s" for label in labels] + [f"{label} growth" for label in labels]
    print(f"shots part, {n} qubits")
    print("\n| " + " | ".join(header) + " |\n|" + "---|" * 3 + "---:|" * (len(header) - 3))
    for errors in args.shots_errors.split(","):
        for team in args.teams.split(","):
            first = {}
            for shots in (int(s) for s in args.shots.split(",")):
                job = {"part": "comparison", "qubits": n, "shots": shots, "errors": errors, "repeats": args.repeats,
                       "long": args.long, "threads": None if team == "default" else int(team)}
                rounds = {label: [] for label in labels}
                for _ in range(args.rounds):
                    for label, folder in builds:
                        rounds[label].append(run_json_child(CHILD, os.path.abspath(folder), job, f"{errors} {shots}", 7200))
                seconds = {label: statistics.median(r["seconds"] for r in rounds[label]) for label in labels}
                for label in labels:
                    first.setdefault(label, seconds[label])
                cells = [f"{seconds[label]:.3g}" for label in labels]
                cells += [f"{seconds[label] / first[label]:.3g}" for label in labels]
                print(f"| {errors} | {shots} | {team} | " + " | ".join(cells) + " |", flush=True)


BUSY_LOOP = "while True: pass"


def comparison_part(args, builds, labels):
    loops = [subprocess.Popen([sys.executable, "-c", BUSY_LOOP]) for _ in range(args.busy)]
    try:
        print(f"comparison part, {args.busy} busy loops beside the calls")
        header = ["N", "shots a term", "team"] + [f"{label} s" for label in labels]
        if len(labels) > 1:
            header += [f"{label} / {labels[0]}" for label in labels[1:]]
        header += [f"{label} peak MB" for label in labels] + [f"{label} value" for label in labels]
        print("\n| " + " | ".join(header) + " |\n|" + "---|" * 3 + "---:|" * (len(header) - 3))
        for size in args.comparison_sizes.split(","):
            n, shots = (int(x) for x in size.split(":"))
            for team in args.teams.split(","):
                job = {"part": "comparison", "qubits": n, "shots": shots, "repeats": args.repeats, "long": args.long,
                       "threads": None if team == "default" else int(team)}
                rounds = {label: [] for label in labels}
                for _ in range(args.rounds):
                    for label, folder in builds:
                        rounds[label].append(run_json_child(CHILD, os.path.abspath(folder), job, f"N={n}", 7200))
                seconds = {label: statistics.median(r["seconds"] for r in rounds[label]) for label in labels}
                cells = [f"{seconds[label]:.3g}" for label in labels]
                cells += [f"{seconds[label] / seconds[labels[0]]:.3g}" for label in labels[1:]]
                cells += [f"{statistics.median(r['peak_mb'] for r in rounds[label]):.3g}" for label in labels]
                cells += [f"{rounds[label][-1]['value']:.4f}" for label in labels]
                print(f"| {n} | {shots} | {team} | " + " | ".join(cells) + " |", flush=True)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()


if __name__ == "__main__":
    main()
