"""Ctrl-C ends long native calls of ambrel and brisane with KeyboardInterrupt, objects unchanged."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

# Each call below runs for tens of seconds on a fast machine when nothing
# stops it, so a call cannot end by itself before the signal arrives.
LAYERED = """
def layered(circuit, n, layers):
    for layer in range(layers):
        for q in range(n):
            circuit << korvo.create_gate("H", [q]) << korvo.create_gate("CNOT", [q, (q + 1 + layer % (n - 1)) % n])
    return circuit
"""

GRADIENTS = """
c = ambrel.Ambrel()
c.set_Param([3000])
for k in range(3000):
    c << korvo.RY(k % 22, c.Param([k])) << korvo.create_gate("CNOT", [k % 22, (k + 7) % 22])
values = np.linspace(0.1, 1.0, 3000)
call = lambda: c.get_gradients(values, korvo.Hamiltonian({"Z0": 1.0, "X3": 0.5}), ambrel.ADJOINT_DIFF)
snapshot = lambda: (c.display_ansatz(), c.get_Param_dims(), c.mutable_parameter_total())
"""

CASES = {
    "ambrel gradients": GRADIENTS,
    "ambrel gradients after asking for the GPU": """
small = ambrel.Ambrel()
small.set_Param([1])
small << korvo.RY(0, small.Param([0]))
try:
    small(np.zeros(1)).expval_hamiltonian(korvo.Hamiltonian({"Z0": 1.0}), [0], 4, "GPU")
except RuntimeError:
    pass
""" + GRADIENTS,
    "ambrel expectation values": LAYERED + """
c = ambrel.Ambrel()
c.set_Param([1])
layered(c, 22, 600) << korvo.RY(0, c.Param([0]))
result = c(np.array([0.3]))
call = lambda: result.expval_hamiltonian(korvo.Hamiltonian({"Z0": 1.0}))
def snapshot():
    try:
        return result.expval_at([0])
    except IndexError as error:
        return str(error)
""",
    "brisane unitary": LAYERED + """
circuit = layered(korvo.QCircuit(), 11, 1600)
call = lambda: brisane.Unitary(circuit)
snapshot = lambda: None
""",
    "brisane evolution": LAYERED + """
circuit = layered(korvo.QCircuit(), 22, 600)
state = brisane.StateVector(22)
call = lambda: state.update_by_evolve(circuit)
snapshot = lambda: hashlib.sha256(state.ndarray().tobytes()).hexdigest()
""",
}

CHILD = """
import hashlib, time
import numpy as np
import ambrel, brisane, korvo
{setup}
before = snapshot()
print("READY", flush=True)
try:
    call()
    print("FINISHED", flush=True)
except KeyboardInterrupt:
    print("INTERRUPTED", flush=True)
print("UNCHANGED", snapshot() == before, flush=True)
"""


def lines_until(child, marker):
    for line in child.stdout:
        if line.startswith(marker):
            return line.strip()
    return None


@pytest.mark.parametrize("setup", CASES.values(), ids=CASES.keys())
def test_ctrl_c_ends_a_long_call(setup):
    code = CHILD.format(setup=textwrap.dedent(setup))
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert lines_until(child, "READY") == "READY"
        time.sleep(1.0)  # well into the call
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        ending = lines_until(child, ("INTERRUPTED", "FINISHED"))
        delay = time.monotonic() - sent
        assert ending == "INTERRUPTED"
        assert delay < 5.0
        assert lines_until(child, "UNCHANGED") == "UNCHANGED True"
        assert child.wait(timeout=60) == 0
    finally:
        child.kill()
        child.wait()
