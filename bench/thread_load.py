#!/usr/bin/env python3
"""Times the workloads of thread_load_bench with OMP_NUM_THREADS=1 and 4, first
on the machine as it is ("idle"), then while as many busy-loop child processes
as the machine has cores keep every core taken ("busy"). The busy processes are
started and ended by this script, by their process ids.

Each program given is timed in the same window, turn about, so that programs
built from different trees can be compared under the same conditions:

    bench/thread_load.py build/bench/thread_load_bench [LABEL=PATH ...]

Prints, per condition and program, the median of 5 repetitions of every
workload at 1 and 4 threads and the ratio 4 threads / 1 thread, with the load
average seen at the start of each condition. Workloads run one at a time, the
programs and thread counts in turn; one whose repetitions take too long (a
minute on one thread; on four, --timeout seconds or ten times the one-thread
time, whichever is longer) is stopped and shown as "> limit".
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import time

THREADS = (1, 4)
limits = {}  # seconds allowed, by (program, threads, workload)


def workloads(path, bench_filter):
    command = [path, "--benchmark_list_tests=true", f"--benchmark_filter={bench_filter}"]
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()


def run_workload(path, name, threads, repetitions, timeout):
    """Median real time in milliseconds, or None when the repetitions took
    longer than `timeout` seconds altogether."""
    env = dict(os.environ)
    env["OMP_NUM_THREADS"] = str(threads)
    # What the user gets with the default OpenMP settings.
    for variable in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_PROC_BIND", "OMP_PLACES"):
        env.pop(variable, None)
    command = [path, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
               "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.1",
               f"--benchmark_filter=^{name}$"]
    try:
        output = subprocess.run(command, env=env, check=True, capture_output=True, text=True,
                                timeout=timeout).stdout
    except subprocess.TimeoutExpired:
        return None
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            return entry["real_time"]
    return None


def start_busy_loops(count):
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def stop_busy_loops(children):
    for child in children:
        os.kill(child.pid, signal.SIGKILL)
    for child in children:
        child.wait()


def measure(programs, names, repetitions, timeout):
    """Medians by (program, threads) and workload. One thread gets a minute;
    a team gets `timeout` seconds or ten times the one-thread time of the same
    program, whichever is longer: enough to tell a loss of more than 10x."""
    table = {}
    for name in names:
        for threads in THREADS:
            for label, path in programs:
                one = table.get((label, 1), {}).get(name)
                allowed = 60.0 if threads == 1 else max(timeout, 10 * repetitions * (one or 1000.0) / 1000.0)
                table.setdefault((label, threads), {})[name] = run_workload(path, name, threads, repetitions,
                                                                            allowed)
                limits[(label, threads, name)] = allowed
    return table


def print_table(condition, load, programs, names, table):
    print(f"\n## {condition} (load average at start: {load})\n")
    header = "| workload |"
    rule = "|---|"
    for label, _ in programs:
        header += f" {label} 1 thr (ms) | {label} 4 thr (ms) | {label} 4/1 |"
        rule += "---:|---:|---:|"
    print(header)
    print(rule)
    for name in names:
        row = f"| {name.replace('BM_', '')} |"
        for label, _ in programs:
            one = table[(label, 1)].get(name)
            four = table[(label, 4)].get(name)
            text = [f"{value:.3f}" if value is not None else f"> {limits[(label, threads, name)]:.0f} s"
                    for threads, value in zip(THREADS, (one, four))]
            ratio = f"{four / one:.2f}" if one is not None and four is not None else "-"
            row += f" {text[0]} | {text[1]} | {ratio} |"
        print(row)
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+", help="PATH or LABEL=PATH of thread_load_bench programs")
    parser.add_argument("--filter", default="^BM_(PlainWalk|Evolve|Expval|Gradient)/",
                        help="benchmark filter (regular expression; default: the 1- and 4-thread workloads)")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=10.0,
                        help="least seconds allowed for the repetitions of one workload with a team (default 10)")
    args = parser.parse_args()
    programs = []
    for item in args.programs:
        label, _, path = item.rpartition("=")
        programs.append((label or os.path.basename(os.path.dirname(os.path.dirname(os.path.abspath(path)))), path))

    names = workloads(programs[0][1], args.filter)
    idle_load = " ".join(open("/proc/loadavg").read().split()[:3])
    print_table("idle", idle_load, programs, names, measure(programs, names, args.repetitions, args.timeout))

    # Ended by a signal, the script still ends its busy loops.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    cores = os.cpu_count() or 1
    children = start_busy_loops(cores)
    try:
        time.sleep(1.0)
        busy_load = " ".join(open("/proc/loadavg").read().split()[:3])
        table = measure(programs, names, args.repetitions, args.timeout)
    finally:
        stop_busy_loops(children)
    print_table(f"busy, {cores} busy-loop processes", busy_load, programs, names, table)


if __name__ == "__main__":
    main()
