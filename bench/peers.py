#!/usr/bin/env python3
"""This library beside the simulators and compilers a user might take instead, path by path.

    taskset -c 6 PEERS/bin/python bench/peers.py [PATH ...] [--peers NAME,...] [--rounds 5] [--calls 5]
                                                 [--sizes 'SIZE;SIZE...'] [--cpu 6]
    /usr/bin/python3 bench/peers.py --self-check

PATH is one of the names --help lists (every path by default); a SIZE is a JSON value, a qubit count or
a list such as [40, 12], as the path's own sizes in its registration below.

PEERS is a venv of Debian's /usr/bin/python3 holding the peers; nothing here installs them (the command is
in bench/README.md). The built modules come from build/python and the C++ paths from
build/bench/peer_paths (--build FOLDER for another tree's build folder).

For each path, peer and size, one process per side builds the same input from the same seed, calls the
path once and keeps its result, then times --calls calls and gives their median; the two sides' first
results must agree (else the script stops with the difference) before any time counts. Rounds alternate
which side goes first. Every process runs on one CPU (--cpu, else the first one the script may use), with
OMP_NUM_THREADS=1 and the peers' own thread counts set to one. The row gives the medians over the rounds
of each side's time, the median of the per-round ratios ours / peer (below 1: ours is faster) with their
range, and the peer's version.

--self-check runs each path's agreement check on a tiny size against a NumPy stand-in for the peer, in
the same kind of child processes, without any peer installed; the compilers' paths have no stand-in, and
their check holds our result alone to its input (gates, coupling edges, outcome probabilities, operator).
"""

import argparse
import importlib.metadata
import json
import os
import pickle
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "build")
ONE_THREAD = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1",
              "RAYON_NUM_THREADS": "1", "QISKIT_PARALLEL": "FALSE", "QISKIT_NUM_PROCS": "1"}
VERSIONS = {"aer": "qiskit-aer", "qulacs": "qulacs", "lightning": "pennylane-lightning", "qutip": "qutip",
            "qiskit": "qiskit", "numpy": "numpy"}


sys.path.insert(0, HERE)
from peer_common import PATHS, cxx  # noqa: E402
import peer_simulators, peer_operators, peer_compilers  # noqa: E402,F401  each registers its paths

# ------------------------------------------------------------------------------------------------ driver

COUNTED = ("transpile", "translate", "shannon", "mcx")  # results (value, two-qubit gates out)


def child(side, name, size, calls, out):
    """One side of one measurement, in a process of its own: first call's result to `out`, median time."""
    import time
    entry = PATHS[name]
    counted = name.startswith(COUNTED)
    if side == "ours":
        made = entry["ours"](size)
        if isinstance(made[0], str):  # a C++ path
            seconds, result, count = cxx(made[0], calls, made[1], made[2])
            with open(out, "wb") as f:
                pickle.dump((result, count) if counted else result, f)
            print(seconds)
            return
    else:
        made = entry["peers"][side](size)
    call, result = made
    call()
    first = result()
    if counted and not isinstance(first, tuple):
        first = (first, None)
    with open(out, "wb") as f:
        pickle.dump(first, f)
    times = []
    for _ in range(calls):
        began = time.perf_counter()
        call()
        times.append(time.perf_counter() - began)
    print(statistics.median(times))


def run_side(side, name, size, calls):
    with tempfile.NamedTemporaryFile(suffix=".pickle", delete=False) as f:
        out = f.name
    env = dict(os.environ, **ONE_THREAD)
    done = subprocess.run([sys.executable, __file__, "--child", side, name, json.dumps(size), str(calls), out],
                          env=env, capture_output=True, text=True)
    if done.returncode:
        raise RuntimeError(f"{side} {name} {size} failed:\n{done.stderr.strip()}")
    printed = done.stdout.split()
    with open(out, "rb") as f:
        result = pickle.load(f)
    os.unlink(out)
    return float(printed[-1]), result


def version(peer):
    try:
        return importlib.metadata.version(VERSIONS[peer])
    except importlib.metadata.PackageNotFoundError:
        return None


def measure(name, peer, size, rounds, calls):
    entry = PATHS[name]
    times = {"ours": [], peer: []}
    results = {}
    for r in range(rounds):
        order = ["ours", peer] if r % 2 == 0 else [peer, "ours"]
        for side in order:
            seconds, result = run_side(side, name, size, calls)
            times[side].append(seconds)
            results.setdefault(side, result)
        if r == 0:
            entry["agree"](results["ours"], results[peer], size)
    ratios = sorted(o / p for o, p in zip(times["ours"], times[peer]))
    count = lambda side: results[side][1] if isinstance(results[side], tuple) and len(results[side]) == 2 and \
        isinstance(results[side][1], str) else None
    return statistics.median(times["ours"]), statistics.median(times[peer]), ratios, count("ours"), count(peer)


def self_check(names):
    """Each path's agreement check at its tiny size, the NumPy stand-in as the peer where there is one."""
    failed = 0
    for name in names:
        entry = PATHS[name]
        size = entry["tiny"]
        try:
            _, ours = run_side("ours", name, size, 1)
            if entry["peers"].get("numpy"):
                _, other = run_side("numpy", name, size, 1)
            else:
                other = None
            entry["agree"](ours, other, size)
            print(f"{name}: agrees")
        except Exception as error:  # report every path, then fail
            failed += 1
            print(f"{name}: {error}")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("paths", nargs="*", help="paths to run (default: all): " + ", ".join(PATHS))
    parser.add_argument("--peers", help="peers to run against (default: every installed one)")
    parser.add_argument("--sizes", help="sizes in place of the path's own, as JSON values separated by ;")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=5)
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--build", default=BUILD)
    parser.add_argument("--self-check", action="store_true")
    args = parser.parse_args()
    os.environ["PEERS_BUILD"] = os.path.abspath(args.build)
    os.environ["PYTHONPATH"] = os.path.join(os.environ["PEERS_BUILD"], "python")
    sys.path.insert(0, os.environ["PYTHONPATH"])  # the checks simulate with brisane
    cpu = args.cpu if args.cpu is not None else min(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    names = args.paths or list(PATHS)
    if args.self_check:
        sys.exit(1 if self_check(names) else 0)
    print("| Path | Size | Peer | ours s | peer s | ours / peer (range) | CNOTs ours / peer |")
    print("|---|---|---|---|---|---|---|")
    for name in names:
        entry = PATHS[name]
        sizes = [json.loads(s) for s in args.sizes.split(";")] if args.sizes else entry["sizes"]
        peers = args.peers.split(",") if args.peers else [p for p in entry["peers"] if p != "numpy"]
        for peer in peers:
            if entry["peers"].get(peer) is None or version(peer) is None:
                continue
            for size in sizes:
                ours, other, ratios, count_ours, count_peer = measure(name, peer, size, args.rounds, args.calls)
                counts = f"{count_ours} / {count_peer}" if count_ours else ""
                print(f"| {name} | {size} | {VERSIONS[peer]} {version(peer)} | {ours:.4g} | {other:.4g} "
                      f"| {statistics.median(ratios):.3g} ({ratios[0]:.3g}-{ratios[-1]:.3g}) | {counts} |", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        side, name, size, calls, out = sys.argv[2:7]
        size = json.loads(size)
        if side == "ours":  # the library loads its OpenBLAS before NumPy does
            import korvo, ambrel, brisane  # noqa: F401
        child(side, name, tuple(size) if isinstance(size, list) else size, int(calls), out)
    else:
        main()
