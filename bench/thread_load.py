#!/usr/bin/env python3
"""Times the workloads of thread_load_bench with OMP_NUM_THREADS=1 and 4, first
on the machine as it is ("quiet"), then while as many busy-loop child processes
as the machine has cores keep every core taken ("busy"), then while three
busy loops a core are pinned to the cores outside the four that the cores4
setting uses ("elsewhere": others pinned elsewhere, which take nothing from
those four). The busy processes are started and ended by this script, by
their process ids; only those of "elsewhere" are pinned.

Each workload runs under every setting asked for (--settings):

    free       the default OpenMP settings, on every core the script may use
    bound      OMP_PROC_BIND=close OMP_PLACES=cores
    cores4     on four of those cores only (taskset)
    watchoff   the load watch off (KORVO_BENCH_WATCH_LOAD=0): teams take every
               thread asked for, whatever else runs

Each program given is timed in the same window, turn about, so that programs
built from different trees can be compared under the same conditions:

    bench/thread_load.py build/bench/thread_load_bench [LABEL=PATH ...]
        [--kernels build/bench/cpu_engine_bench]

Prints, per condition, program and setting, the median of 5 repetitions of
every workload at 1 and 4 threads, the ratio 4 threads / 1 thread and the
ratio of the setting's 4-thread time to the free 4-thread time, with the load
average seen at the start of each condition. With --kernels it also times
one-gate kernels at 24 qubits on 4 threads, 10 rounds a setting, and prints
their median, the ratio to free, the ratio to the same setting on the quiet
machine, the round-to-round spread: the coefficient of variation (cv) and
(slowest - fastest) / median (range), and the mean team the kernel's loops got
in each round (median, and lowest-highest over the rounds: a team that swings
from round to round shows there). A workload whose repetitions take too long (a
minute on one thread; on four, --timeout seconds or ten times the one-thread
time, whichever is longer) is stopped and shown as "> limit".

The "quota" condition runs the programs inside a cgroup with a CPU quota of
two cores (as `docker run --cpus=2` sets), which the script creates under the
cgroup v2 or v1 `cpu` controller and removes at the end; it needs root and a
writable controller, and says why it skipped otherwise. There each gradient
workload (--quota-filter) and, with --kernels, HLow/24 and Cnot/24 run with
OMP_NUM_THREADS=1, 2 and unset (the default team), one after the other in
each of --quota-rounds rounds; the table gives the median times and the
medians of each round's ratios default / 2 threads and default / 1 thread.

The "workers" condition times multiprocessing workers of the Python modules
(--workers LABEL=FOLDER, the folder a build puts them in, e.g. build/python;
may be given more than once) on four cores (as cores4): a parent that has
run a 20-qubit evolution on its team starts a pool of --worker-pool workers
by fork, then one by spawn, in turn for --worker-rounds rounds; each worker
evolves a 22-qubit state through two layers of H, RZ and a CNOT ladder and
takes the adjoint gradient of 22 RY rotations and a CNOT ladder, each twice,
timing the second. The table gives the median times and the median of each
round's ratio forked / spawned. Measured on the 8-core development machine
(load average 4-14 from other work), 22 qubits, medians of 5 rounds:

    runtime                        evolve forked/spawned   gradient forked/spawned
    GNU's, forked child serial     1.95 (826 / 413 ms)     1.75 (1514 / 870 ms)
    LLVM's, forked child teams     1.00 (321 / 326 ms)     1.01 (708 / 693 ms)
    GNU's, pool let go at fork     0.93 (451 / 540 ms)     0.78 (797 / 1039 ms)

With a pool of two workers on the same four cores (3 rounds): GNU's 1.36
and 2.05, LLVM's 0.85 and 0.95. The last row is of a later session (load
average 10-20, medians of 3 rounds), where LLVM's runtime gave 1.15 and
0.88 beside it, and with a pool of two GNU's 1.06 and 0.85, LLVM's 1.09 and
0.91.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

THREADS = (1, 4)
KERNELS = ("HLow/24/real_time", "Cnot/24/real_time", "RZ/24/real_time", "DenseTwoQubit/24/real_time")
limits = {}  # seconds allowed, by (program, setting, threads, workload)


def four_cores():
    cores = sorted(os.sched_getaffinity(0))
    return ",".join(str(c) for c in cores[:4])


def setting(name):
    """Environment additions and command prefix of a setting."""
    if name == "free":
        return {}, []
    if name == "bound":
        return {"OMP_PROC_BIND": "close", "OMP_PLACES": "cores"}, []
    if name == "cores4":
        return {}, ["taskset", "-c", four_cores()]
    if name == "watchoff":
        return {"KORVO_BENCH_WATCH_LOAD": "0"}, []
    raise SystemExit(f"unknown setting {name!r}: expected free, bound, cores4 or watchoff")


def workloads(path, bench_filter):
    command = [path, "--benchmark_list_tests=true", f"--benchmark_filter={bench_filter}"]
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()


def run_rounds(path, name, threads, setting_name, repetitions, timeout, teams=None, cgroup=None):
    """Real times in milliseconds of each repetition, or None when the
    repetitions took longer than `timeout` seconds altogether. The mean team
    of each repetition, where the program reports it, is added to `teams`.
    `threads` None leaves OMP_NUM_THREADS unset; a `cgroup` folder is
    joined before the program starts."""
    env = dict(os.environ)
    env.pop("OMP_NUM_THREADS", None)
    if threads is not None:
        env["OMP_NUM_THREADS"] = str(threads)
    # What the user gets with the default OpenMP settings, but for the setting's own.
    for variable in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_PROC_BIND", "OMP_PLACES", "KORVO_BENCH_WATCH_LOAD"):
        env.pop(variable, None)
    additions, prefix = setting(setting_name)
    env.update(additions)
    command = prefix + [path, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                        "--benchmark_min_time=0.1", f"--benchmark_filter=^{name}$"]
    join = (lambda: (cgroup / "cgroup.procs").write_text(str(os.getpid()))) if cgroup else None
    try:
        output = subprocess.run(command, env=env, check=True, capture_output=True, text=True,
                                timeout=timeout, preexec_fn=join).stdout
    except subprocess.TimeoutExpired:
        return None
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    entries = [entry for entry in json.loads(output)["benchmarks"] if entry.get("run_type") == "iteration"]
    if teams is not None:
        teams.extend(entry["team"] for entry in entries if "team" in entry)
    return [entry["real_time"] * scale[entry.get("time_unit", "ns")] for entry in entries] or None


def measure(programs, names, settings, repetitions, timeout):
    """Medians by (program, setting, threads) and workload. One thread gets a
    minute; a team gets `timeout` seconds or ten times the one-thread time of
    the same program and setting, whichever is longer."""
    table = {}
    for name in names:
        for setting_name in settings:
            for threads in THREADS:
                for label, path in programs:
                    one = table.get((label, setting_name, 1), {}).get(name)
                    allowed = 60.0 if threads == 1 else max(timeout, 10 * repetitions * (one or 1000.0) / 1000.0)
                    rounds = run_rounds(path, name, threads, setting_name, repetitions, allowed)
                    table.setdefault((label, setting_name, threads), {})[name] = (
                        statistics.median(rounds) if rounds else None)
                    limits[(label, setting_name, threads, name)] = allowed
    return table


def ratio(numerator, denominator):
    return f"{numerator / denominator:.2f}" if numerator is not None and denominator else "-"


def print_table(condition, load, programs, names, settings, table):
    print(f"\n## {condition} (load average at start: {load})")
    for label, _ in programs:
        print(f"\n### {label}\n")
        header, rule = "| workload |", "|---|"
        for s in settings:
            header += f" {s} 1 thr (ms) | {s} 4 thr (ms) | {s} 4/1 |" + (f" {s} 4 thr / free |" if s != "free" else "")
            rule += "---:|---:|---:|" + ("---:|" if s != "free" else "")
        print(header)
        print(rule)
        for name in names:
            row = f"| {name.replace('BM_', '')} |"
            free_four = table.get((label, "free", 4), {}).get(name)
            for s in settings:
                one = table[(label, s, 1)].get(name)
                four = table[(label, s, 4)].get(name)
                text = [f"{value:.3f}" if value is not None else f"> {limits[(label, s, threads, name)]:.0f} s"
                        for threads, value in zip(THREADS, (one, four))]
                row += f" {text[0]} | {text[1]} | {ratio(four, one)} |"
                if s != "free":
                    row += f" {ratio(four, free_four)} |"
            print(row)
    sys.stdout.flush()


def print_kernels(condition, path, settings, rounds, quiet, is_quiet):
    """One-gate kernels on 4 threads: median, ratios to free and to quiet,
    round-to-round spread, teams. Medians are recorded in `quiet` on the quiet
    machine (`is_quiet`) and compared with it otherwise."""
    print(f"\n### kernels, 4 threads, {rounds} rounds ({condition})\n")
    print("| kernel | " + " | ".join(f"{s} (ms) | {s} / free | {s} / quiet | {s} cv | {s} range | {s} team"
                                     for s in settings) + " |")
    print("|---|" + "---:|---:|---:|---:|---:|---:|" * len(settings))
    for name in KERNELS:
        row = f"| {name.replace('/real_time', '')} |"
        free = None
        for s in settings:
            teams = []
            times = run_rounds(path, name, 4, s, rounds, 600.0, teams)
            if not times:
                row += " - | - | - | - | - | - |"
                continue
            median = statistics.median(times)
            if s == "free":
                free = median
            if is_quiet:
                quiet[(name, s)] = median
            cv = statistics.stdev(times) / statistics.mean(times) if len(times) > 1 else 0.0
            team = (f"{statistics.median(teams):.2f} ({min(teams):.2f}-{max(teams):.2f})" if teams else "-")
            row += (f" {median:.2f} | {ratio(median, free)} | {'-' if is_quiet else ratio(median, quiet.get((name, s)))} |"
                    f" {100 * cv:.1f}% | {100 * (max(times) - min(times)) / median:.0f}% | {team} |")
        print(row)
    sys.stdout.flush()


QUOTA_CORES = 2
QUOTA_PERIOD_US = 100000
QUOTA_KERNELS = ("HLow/24/real_time", "Cnot/24/real_time")
QUOTA_THREADS = (1, 2, None)  # None: OMP_NUM_THREADS unset, the default team


def cpu_controller():
    """The cgroup hierarchy that holds the cpu controller, as ("v2" or "v1",
    mount point), v2 first; None where neither is mounted."""
    mounts = []
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        fields = line.split()
        if "-" not in fields[6:]:
            continue
        dash = fields.index("-", 6)
        point = Path(fields[4].replace("\\040", " "))
        if fields[dash + 1] == "cgroup2":
            controllers = point / "cgroup.controllers"
            if controllers.exists() and "cpu" in controllers.read_text().split():
                mounts.insert(0, ("v2", point))
        elif fields[dash + 1] == "cgroup" and "cpu" in fields[dash + 3].split(","):
            mounts.append(("v1", point))
    return mounts[0] if mounts else None


def make_quota_cgroup():
    """A new cgroup with a quota of QUOTA_CORES cores, as (folder, what was
    written), or (None, why it cannot be made here)."""
    if os.geteuid() != 0:
        return None, "not root: creating a cgroup needs root"
    found = cpu_controller()
    if not found:
        return None, "no cgroup hierarchy with the cpu controller is mounted"
    version, mount = found
    folder = mount / f"korvo-thread-load-{os.getpid()}"
    try:
        if version == "v2":
            (mount / "cgroup.subtree_control").write_text("+cpu")
        folder.mkdir()
    except OSError as error:
        return None, f"cannot create a cgroup under {mount} ({version}): {error}"
    quota = QUOTA_CORES * QUOTA_PERIOD_US
    try:
        if version == "v2":
            (folder / "cpu.max").write_text(f"{quota} {QUOTA_PERIOD_US}")
            written = f"cgroup v2 cpu.max \"{quota} {QUOTA_PERIOD_US}\""
        else:
            (folder / "cpu.cfs_period_us").write_text(str(QUOTA_PERIOD_US))
            (folder / "cpu.cfs_quota_us").write_text(str(quota))
            written = f"cgroup v1 cpu.cfs_quota_us={quota} over cpu.cfs_period_us={QUOTA_PERIOD_US}"
    except OSError as error:
        folder.rmdir()
        return None, f"cannot set a quota on {folder} ({version}): {error}"
    return folder, f"{written} at {folder}"


def remove_cgroup(folder):
    """Removes the cgroup once the programs that ran in it have left it."""
    for _ in range(50):
        try:
            folder.rmdir()
            return
        except OSError:
            time.sleep(0.1)
    print(f"\ncould not remove the cgroup {folder}", file=sys.stderr)


def quota_ratios(path, names, folder, rounds, repetitions):
    """Per workload: median times at QUOTA_THREADS and the medians of each
    round's ratios default / 2 threads and default / 1 thread. Every round runs
    the three settings one after the other, so each ratio compares times taken
    under the same conditions."""
    rows = {}
    for name in names:
        times = {threads: [] for threads in QUOTA_THREADS}
        to_two, to_one = [], []
        for _ in range(rounds):
            medians = {}
            for threads in QUOTA_THREADS:
                measured = run_rounds(path, name, threads, "free", repetitions, 600.0, cgroup=folder)
                medians[threads] = statistics.median(measured) if measured else None
                if medians[threads] is not None:
                    times[threads].append(medians[threads])
            if None not in medians.values():
                to_two.append(medians[None] / medians[2])
                to_one.append(medians[None] / medians[1])
        rows[name] = ([statistics.median(times[t]) if times[t] else None for t in QUOTA_THREADS],
                      statistics.median(to_two) if to_two else None, statistics.median(to_one) if to_one else None)
    return rows


def print_quota_rows(title, rows):
    print(f"\n### {title}\n")
    print("| workload | 1 thr (ms) | 2 thr (ms) | default (ms) | default / 2 thr | default / 1 thr |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, (times, to_two, to_one) in rows.items():
        cells = " | ".join(f"{t:.3f}" if t is not None else "-" for t in times)
        ratios = " | ".join(f"{r:.2f}" if r is not None else "-" for r in (to_two, to_one))
        print(f"| {name.replace('BM_', '').replace('/real_time', '')} | {cells} | {ratios} |")
    sys.stdout.flush()


def run_quota_condition(programs, kernels, quota_filter, rounds, repetitions):
    folder, what = make_quota_cgroup()
    if folder is None:
        print(f"\n## quota: skipped, {what}")
        return
    try:
        load = " ".join(open("/proc/loadavg").read().split()[:3])
        print(f"\n## quota, {QUOTA_CORES} cores: {what} (load average at start: {load}; "
              f"medians of {rounds} rounds, each of {repetitions} repetitions)")
        if kernels:
            print_quota_rows(f"kernels ({kernels})", quota_ratios(kernels, QUOTA_KERNELS, folder, rounds, repetitions))
        for label, path in programs:
            names = workloads(path, quota_filter)
            if names:
                print_quota_rows(label, quota_ratios(path, names, folder, rounds, repetitions))
    finally:
        remove_cgroup(folder)


WORKER_JOB = """
import multiprocessing as mp
import statistics
import sys
import time
import numpy as np
import ambrel, brisane, korvo


def layers(n, count):
    circuit = korvo.QCircuit()
    for layer in range(count):
        for q in range(n):
            circuit << korvo.create_gate("H", [q]) << korvo.create_gate("RZ", [q], [0.1 * q + layer])
        for q in range(n - 1):
            circuit << korvo.create_gate("CNOT", [q, q + 1])
    return circuit


def evolve_ms(n):
    start = time.perf_counter()
    brisane.StateVector(n).evolve(layers(n, 2))
    return 1e3 * (time.perf_counter() - start)


def gradient_ms(n):
    c = ambrel.Ambrel()
    c.set_Param([n])
    for q in range(n):
        c << korvo.RY(q, c.Param([q]))
    for q in range(n - 1):
        c << korvo.create_gate("CNOT", [q, q + 1])
    h = korvo.Hamiltonian({"Z0 Z1": 0.5, "X3": 0.25, "Y7 Y8": 1.0})
    start = time.perf_counter()
    c.get_gradients(np.linspace(0.1, 1.5, n), h, ambrel.ADJOINT_DIFF)
    return 1e3 * (time.perf_counter() - start)


def job(n):
    evolve_ms(n)
    evolve = evolve_ms(n)
    gradient_ms(n)
    return evolve, gradient_ms(n)


if __name__ == "__main__":
    workers, rounds = int(sys.argv[1]), int(sys.argv[2])
    evolve_ms(20)  # the parent's own team runs first
    for _ in range(rounds):
        for method in ("fork", "spawn"):
            with mp.get_context(method).Pool(workers) as pool:
                times = pool.map(job, [22] * workers)
            print(method, statistics.median(t[0] for t in times), statistics.median(t[1] for t in times), flush=True)
"""


def run_workers(folders, pool, rounds):
    """Per label: median evolve and gradient times of forked and spawned
    workers, and the medians of each round's ratio forked / spawned."""
    print(f"\n## workers: {pool} worker(s) a pool on cores {four_cores()}, {rounds} rounds "
          f"(load average at start: {' '.join(open('/proc/loadavg').read().split()[:3])})\n")
    print("| build | evolve forked (ms) | evolve spawned (ms) | forked / spawned | "
          "gradient forked (ms) | gradient spawned (ms) | forked / spawned |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as folder:
        script = Path(folder) / "worker_job.py"
        script.write_text(WORKER_JOB)
        for label, path in folders:
            env = {k: v for k, v in os.environ.items() if k not in ("OMP_NUM_THREADS", "OMP_WAIT_POLICY",
                                                                    "GOMP_SPINCOUNT", "KMP_BLOCKTIME")}
            env["PYTHONPATH"] = os.path.abspath(path)
            command = ["taskset", "-c", four_cores(), sys.executable, str(script), str(pool), str(rounds)]
            child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     start_new_session=True)
            try:
                out, err = child.communicate(timeout=120 * rounds)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.communicate()
                print(f"| {label} | > {120 * rounds} s | | | | | |")
                continue
            times = {"fork": [], "spawn": []}
            for line in out.splitlines():
                method, evolve, gradient = line.split()
                times[method].append((float(evolve), float(gradient)))
            if child.returncode != 0 or not times["fork"] or not times["spawn"]:
                print(f"| {label} | failed: {err.strip().splitlines()[-1:] or child.returncode} | | | | | |")
                continue
            cells = []
            for which in (0, 1):
                forked = [t[which] for t in times["fork"]]
                spawned = [t[which] for t in times["spawn"]]
                ratios = [f / s for f, s in zip(forked, spawned)]
                cells += [f"{statistics.median(forked):.0f}", f"{statistics.median(spawned):.0f}",
                          f"{statistics.median(ratios):.2f}"]
            print(f"| {label} | " + " | ".join(cells) + " |")
            sys.stdout.flush()


def start_busy_loops(count, cores=None):
    """`count` busy loops, pinned to `cores` (spread over them in turn) when given."""
    loop = [sys.executable, "-c", "while True: pass"]
    if not cores:
        return [subprocess.Popen(loop) for _ in range(count)]
    return [subprocess.Popen(["taskset", "-c", str(cores[i % len(cores)])] + loop) for i in range(count)]


def stop_busy_loops(children):
    for child in children:
        os.kill(child.pid, signal.SIGKILL)
    for child in children:
        child.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+", help="PATH or LABEL=PATH of thread_load_bench programs")
    parser.add_argument("--filter", default="^BM_(PlainWalk|Evolve|Expval|Gradient)/",
                        help="benchmark filter (regular expression; default: the 1- and 4-thread workloads)")
    parser.add_argument("--settings", default="free,bound,cores4,watchoff",
                        help="comma-separated settings (default: free,bound,cores4,watchoff)")
    parser.add_argument("--kernels", metavar="PATH", help="cpu_engine_bench program for the kernel rounds")
    parser.add_argument("--kernel-rounds", type=int, default=10)
    parser.add_argument("--conditions", default="quiet,busy,elsewhere,quota,workers",
                        help="comma-separated conditions: quiet, busy, elsewhere, quota, workers (default: all; "
                             "workers only with --workers)")
    parser.add_argument("--quota-filter", default="^BM_Gradient/",
                        help="benchmark filter of the workloads timed under the quota (default: the gradients)")
    parser.add_argument("--quota-rounds", type=int, default=5)
    parser.add_argument("--workers", action="append", default=[], metavar="LABEL=FOLDER",
                        help="folder of a build's Python modules, for the workers condition")
    parser.add_argument("--worker-pool", type=int, default=1, help="workers a pool (default 1)")
    parser.add_argument("--worker-rounds", type=int, default=5)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=10.0,
                        help="least seconds allowed for the repetitions of one workload with a team (default 10)")
    args = parser.parse_args()
    settings = args.settings.split(",")
    for name in settings:
        setting(name)
    if "free" not in settings:
        settings.insert(0, "free")
    programs = []
    for item in args.programs:
        label, _, path = item.rpartition("=")
        programs.append((label or os.path.basename(os.path.dirname(os.path.dirname(os.path.abspath(path)))), path))
    names = workloads(programs[0][1], args.filter)
    conditions = args.conditions.split(",")

    quiet = {}

    def run_condition(condition, is_quiet=False):
        load = " ".join(open("/proc/loadavg").read().split()[:3])
        if args.kernels:
            print_kernels(f"{condition}, load average at start: {load}", args.kernels, settings, args.kernel_rounds,
                          quiet, is_quiet)
        if names:
            print_table(condition, load, programs, names, settings,
                        measure(programs, names, settings, args.repetitions, args.timeout))

    if "quiet" in conditions:
        run_condition("quiet", is_quiet=True)
    # Ended by a signal, the script still ends its busy loops.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if "busy" in conditions:
        cores = os.cpu_count() or 1
        children = start_busy_loops(cores)
        try:
            time.sleep(1.0)
            run_condition(f"busy, {cores} busy-loop processes")
        finally:
            stop_busy_loops(children)
    if "elsewhere" in conditions:
        mine = {int(c) for c in four_cores().split(",")}
        others = sorted(set(os.sched_getaffinity(0)) - mine)
        if not others:
            print("\n## elsewhere: skipped, no cores outside the four of cores4")
        else:
            children = start_busy_loops(3 * len(others), others)
            try:
                time.sleep(1.0)
                run_condition(f"elsewhere, {len(children)} busy loops pinned to cores "
                              f"{','.join(map(str, others))}")
            finally:
                stop_busy_loops(children)
    if "quota" in conditions:
        run_quota_condition(programs, args.kernels, args.quota_filter, args.quota_rounds, args.repetitions)
    if "workers" in conditions and args.workers:
        run_workers([item.rpartition("=")[::2] if "=" in item else (item, item) for item in args.workers],
                    args.worker_pool, args.worker_rounds)


if __name__ == "__main__":
    main()
