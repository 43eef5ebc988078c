"""Circuits nested the way a user nests them (c = QCircuit() << gate << c.dagger(), level after level) on a
Python thread with a small stack: building, evolving, the unitary, the ElvanIR text, dagger and control give
what the flattened gates give. Each case runs in a child interpreter, where a walk that took stack per level
would end the process."""

import pytest

from children import run_script

CHILD = """
import sys, threading
import numpy as np
import brisane, korvo

levels, stack = int(sys.argv[1]), int(sys.argv[2])
answers = []

def gate(level):
    if level % 2:
        return korvo.create_gate("RY", [level % 4 // 2], [0.1 + 0.01 * (level % 7)])
    return korvo.create_gate("CNOT", [level % 4 // 2, 1 - level % 4 // 2])

def flattened(circuit):
    flat = korvo.QCircuit()
    for g in circuit.gate_operations():
        flat << g
    return flat

def work():
    c = korvo.QCircuit() << korvo.create_gate("RX", [0], [0.3])
    for level in range(1, levels):
        c = korvo.QCircuit() << gate(level) << c.dagger()
        if level == levels // 2:
            c = c.control([2])
    flat = flattened(c)
    answers.append(len(flat.gate_operations()) == levels)
    walked = brisane.StateVector(3).update_by_evolve(c).ndarray()
    answers.append(np.allclose(walked, brisane.StateVector(3).update_by_evolve(flat).ndarray(), atol=1e-9))
    answers.append(np.allclose(brisane.Unitary(c).ndarray(), brisane.Unitary(flat).ndarray(), atol=1e-9))
    answers.append(str(c).startswith("QINIT 3\\n") and str(c).count("ENDDAGGER") == levels - 1)
    answers.append(str(flattened(c.dagger())) == str(flattened(flat.dagger())))
    answers.append(str(flattened(c.control([3]))) == str(flattened(flat.control([3]))))
    del c  # destroyed here, on the small stack

threading.stack_size(stack)
thread = threading.Thread(target=work)
thread.start()
thread.join()
print(answers)
"""


# 2,000 levels took some 2 MiB of stack per walk when walks recursed; 256 KiB holds the
# interpreter's own frames.
@pytest.mark.parametrize("levels", [2, 2000])
def test_nested_circuits_on_a_small_thread_stack(levels):
    child = run_script(CHILD, str(levels), str(256 << 10), timeout=240)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == str([True] * 6)
