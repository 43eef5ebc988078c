#!/usr/bin/env python3
"""Dense complex products of the library beside NumPy's matmul.

Each measurement is a child process of its own, ours and NumPy's turning
about within each round, so that both see the same neighbours:

    matrix N   ours: Matrix::matrix_multply_on_left of two random complex
               matrices of side N (build/bench/dense_product_bench);
               NumPy: a @ b of the same side
    kraus N    ours: Kraus.evolve of two random N x N operators on a density
               matrix of side N; NumPy: the same four products
               (sum of K @ rho @ K^dagger)

on OMP_NUM_THREADS (ours) and OPENBLAS_NUM_THREADS (NumPy's) of each count
of --threads, beside each count of --loops busy loops (processes that spin,
started and ended here by their ids; they inherit this script's CPUs). The
entry of a measurement is the median of --calls calls; the table gives the
median over --rounds rounds of each side's entry and of the ratios ours /
NumPy (with their range), and the machine's load average (one minute) as
the case ended.

NumPy runs in the interpreter given by --numpy-python (default: this one,
Debian's NumPy on Debian's OpenBLAS; a virtual environment with NumPy from
the package index runs it on that package's own OpenBLAS). With --eigen,
ours also runs with the products on Eigen (as where the system's BLAS is
missing). With --other-build FOLDER, the same bench of another build
(an older commit's, say) runs in the same rounds, its time and its ratio to
NumPy beside ours. OPENBLAS_CORETYPE in the environment caps the kernels of ours
(and of a NumPy on Debian's OpenBLAS): Haswell for AVX2, Sandybridge for
AVX, Prescott for SSE3.

Pin it to the cores to time:

    taskset -c 4-7 /usr/bin/python3 bench/products_beside_numpy.py \\
        --numpy-python /path/to/venv/bin/python --sides 256,1024,2048 --kraus 1024
"""

import argparse
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

NUMPY = r"""
import sys, time
import numpy as np
kind, n, calls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(n)
def cn(*s): return rng.standard_normal(s) + 1j * rng.standard_normal(s)
if kind == "matrix":
    a, b = cn(n, n), cn(n, n)
    call = lambda: a @ b
else:
    ks = [cn(n, n), cn(n, n)]
    g = cn(n, n); rho = g @ g.conj().T; rho /= np.trace(rho)
    call = lambda: sum(k @ rho @ k.conj().T for k in ks)
call()
times = []
for _ in range(calls):
    t = time.perf_counter(); call(); times.append(time.perf_counter() - t)
print(sorted(times)[len(times) // 2])
"""


def ours(kind, side, calls, threads, eigen, build):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    command = [os.path.join(build, "bench", "dense_product_bench"), "--kind", kind, "--side", str(side),
               "--calls", str(calls)] + (["--eigen"] if eigen else [])
    seconds, kernels = subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout.split()
    return float(seconds), kernels


def numpy(kind, side, calls, threads, python):
    env = dict(os.environ, OPENBLAS_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
    out = subprocess.run([python, "-c", NUMPY, kind, str(side), str(calls)], env=env, check=True,
                         capture_output=True, text=True).stdout
    return float(out)


def busy(count):
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def stop(loops):
    for loop in loops:
        loop.kill()
    for loop in loops:
        loop.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sides", default="256,512,1024,2048,4096")
    parser.add_argument("--kraus", default="1024", help="sides of Kraus.evolve, empty for none")
    parser.add_argument("--threads", default="1,4")
    parser.add_argument("--loops", default="0,3")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=3)
    parser.add_argument("--numpy-python", default=sys.executable)
    parser.add_argument("--eigen", action="store_true")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--other-build", help="a build folder whose bench runs beside ours")
    args = parser.parse_args()
    cases = [("matrix", int(s)) for s in args.sides.split(",") if s]
    cases += [("kraus", int(s)) for s in args.kraus.split(",") if s]
    threads = [int(t) for t in args.threads.split(",")]
    loops = [int(k) for k in args.loops.split(",")]
    print(f"{'case':<12} {'threads':>7} {'loops':>5} {'ours s':>9} {'NumPy s':>9} {'ours/NumPy':>22}"
          + (f" {'Eigen s':>9} {'ours/Eigen':>10}" if args.eigen else "")
          + (f" {'other s':>9} {'other/NumPy':>22}" if args.other_build else "") + "  kernels", flush=True)
    for count in loops:
        running = busy(count)
        try:
            for kind, side in cases:
                for t in threads:
                    rows = {"ours": [], "numpy": [], "eigen": [], "ratio": [], "other": [], "other ratio": []}
                    kernels = ""
                    calls = 1 if side >= 4096 or (kind == "kraus" and side >= 2048) else args.calls
                    for _ in range(args.rounds):
                        seconds, kernels = ours(kind, side, calls, t, False, args.build)
                        theirs = numpy(kind, side, calls, t, args.numpy_python)
                        rows["ours"].append(seconds)
                        rows["numpy"].append(theirs)
                        rows["ratio"].append(seconds / theirs)
                        if args.eigen:
                            rows["eigen"].append(ours(kind, side, calls, t, True, args.build)[0])
                        if args.other_build:
                            rows["other"].append(ours(kind, side, calls, t, False, args.other_build)[0])
                            rows["other ratio"].append(rows["other"][-1] / theirs)
                    med = statistics.median

                    def spread(values):
                        return f"{med(values):.2f} ({min(values):.2f}-{max(values):.2f})"

                    ratio = spread(rows["ratio"])
                    line = (f"{kind + ' ' + str(side):<12} {t:>7} {count:>5} {med(rows['ours']):>9.4f} "
                            f"{med(rows['numpy']):>9.4f} {ratio:>22}")
                    if args.eigen:
                        line += f" {med(rows['eigen']):>9.4f} {med(rows['ours']) / med(rows['eigen']):>10.2f}"
                    if args.other_build:
                        line += f" {med(rows['other']):>9.4f} {spread(rows['other ratio']):>22}"
                    print(line + f"  {kernels}, load {os.getloadavg()[0]:.1f}", flush=True)
        finally:
            stop(running)


if __name__ == "__main__":
    main()
