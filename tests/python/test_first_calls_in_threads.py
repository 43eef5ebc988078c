"""Threads whose first calls pass arrays, made before anything imported NumPy, all finish: the binding
library looks NumPy up once, and two threads doing that at once must not wait for each other. Each
program runs in a fresh child interpreter, where NumPy is not yet loaded."""

import subprocess

import pytest

from children import run_script

CHILD = """
import sys, threading
if "numpy" in sys.modules:
    sys.exit("numpy was loaded before the first calls")
import ambrel, brisane, korvo

c = ambrel.Ambrel()
c.set_Param([2])
c << korvo.RY(0, c.Param([0])) << korvo.RY(1, c.Param([1])) << korvo.create_gate("CNOT", [0, 1])
h = korvo.Hamiltonian({{"Z0 Z1": 1.0}})
first_calls = {{
    "StateVector": lambda: brisane.StateVector(2),
    "DensityMatrix": lambda: brisane.DensityMatrix(2),
    "gradients of a list": lambda: c.get_gradients([0.3, 0.4], h, ambrel.ADJOINT_DIFF),
}}
calls = [first_calls[name] for name in {names!r}]
start = threading.Barrier(len(calls))
done = []

def first(call):
    start.wait()
    call()
    done.append(1)

threads = [threading.Thread(target=first, args=(call,)) for call in calls]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("finished", len(done), "of", len(calls))
"""

CASES = {
    "StateVector": ["StateVector"] * 4,
    "DensityMatrix": ["DensityMatrix"] * 4,
    "gradients of a list": ["gradients of a list"] * 4,
    "mixed": ["StateVector", "DensityMatrix", "gradients of a list", "StateVector"],
}


@pytest.mark.parametrize("names", CASES.values(), ids=CASES.keys())
def test_first_calls_from_several_threads_finish(names):
    # One fresh interpreter gives one first lookup; before the modules took it at import, every
    # child of this kind stopped for good.
    # The limit is a hang check: far past what the child takes on a loaded machine.
    for _ in range(3):
        try:
            child = run_script(CHILD.format(names=names), timeout=120)
        except subprocess.TimeoutExpired as hung:
            pytest.fail(f"the first calls hung: no end within {hung.timeout} s\n{hung.stderr}")
        assert child.returncode == 0, child.stderr
        assert child.stdout.split() == ["finished", str(len(names)), "of", str(len(names))]
