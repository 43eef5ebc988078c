"""Objects shared between Python threads: a long call that runs without the
interpreter lock while another thread changes its arguments, or works on the
same objects, neither crashes nor answers other than a single thread would.

Each case runs in a child interpreter (a crash there fails the test instead
of ending pytest): a worker thread repeats a call on shared objects while the
main thread keeps changing them, and every answer the worker gets is checked
against answers computed beforehand by one thread alone."""

import subprocess
import sys
import textwrap

import pytest

CHILD = """
import sys, threading, time
import numpy as np
import ambrel, brisane, korvo

SECONDS = 1.5
sys.setswitchinterval(1e-5)  # the threads take turns often, so the calls overlap the changes often
{case}

failures, calls = [], [0]
stop = threading.Event()

def worker():
    try:
        while not stop.is_set():
            failure = work()
            calls[0] += 1
            if failure:
                failures.append(failure)
                return
    except BaseException as error:
        failures.append(f"worker raised {{error!r}}")

thread = threading.Thread(target=worker)
thread.start()
end = time.monotonic() + SECONDS
step = 0
while time.monotonic() < end and thread.is_alive():
    disturb(step)
    step += 1
stop.set()
thread.join()
print(); print("calls", calls[0], "steps", step, "failures", failures[:3], flush=True)
"""

# The circuit has no RX gate, so the RX errors the main thread keeps adding
# change the model that the evaluation copies, never its value; the circuit
# ends in a basis state and the Hamiltonian is diagonal, so every shot reads
# the same value. A fresh model now and then keeps each copy short.
NOISE_MODEL = """
n = 7
c = ambrel.Ambrel()
c.set_Param([n])
for q in range(n):
    c << korvo.RY(q, c.Param([q])) << korvo.create_gate("CNOT", [q, (q + 1) % n])
r = c(np.array([np.pi, 0.0, np.pi, np.pi, 0.0, 0.0, np.pi]))
h = korvo.Hamiltonian({"Z0 Z1": 0.5, "Z2": 0.25, "Z6": 1.0})
m = korvo.NoiseModel()
expected = r.expval_hamiltonian(h)

def work():
    got = r.expval_hamiltonian(h, 20, m)
    if not np.allclose(got, expected, rtol=0, atol=1e-9):
        return f"noisy value {got} != {expected}"

def disturb(i):
    global m
    if i % 200 == 0:
        m = korvo.NoiseModel()
    m.add_rozudav_error(korvo.depolarizing_error(0.01), "RX", [i % 7])
"""

# The main thread keeps adding X gates to the circuit the worker inserts,
# starting a fresh circuit now and then so that each copy stays short.
INSERTED_CIRCUIT = """
def fresh_circuit():  # evolve takes only a circuit as wide as the state
    return korvo.QCircuit() << korvo.create_gate("X", [1])


qc = fresh_circuit()
one_x = (ambrel.Ambrel() << (korvo.QCircuit() << korvo.create_gate("X", [1]))).display_ansatz()
x_state = brisane.StateVector(2).evolve(korvo.QCircuit() << korvo.create_gate("X", [1]))
zero_state = brisane.StateVector(2)
done = [0]

def work():
    inserted = ambrel.Ambrel() << qc
    done[0] += 1
    if done[0] % 16:
        return None
    text = inserted.display_ansatz()
    if text != one_x * text.count("X"):
        return f"inserted circuit reads {text[:80]!r}"
    state = brisane.StateVector(2).evolve(qc)
    if not (state == x_state or state == zero_state):
        return f"evolved state {state}"

def disturb(i):
    global qc
    if i % 400 == 0:
        qc = fresh_circuit()
    qc << korvo.create_gate("X", [1])
"""

# The worker differentiates while the main thread rewrites the value array
# in place between two settings, and works the circuit's own expression: an
# expression's value and gradient calls reach the Parameter the worker binds,
# and its value is taken at one setting or the other.
GRADIENTS = """
n = 4
c = ambrel.Ambrel()
c.set_Param([n])
angle = c.Param([0]) * 2.0 + c.Param([1])
for q in range(n):
    c << korvo.RY(q, c.Param([q])) << korvo.create_gate("CNOT", [q, (q + 1) % n])
c << korvo.RX(0, angle)
h = korvo.Hamiltonian({"Z0": 1.0, "X1 X2": 0.5, "Y3": 0.25})
settings = [np.linspace(0.1, 0.9, n), np.linspace(1.3, -0.4, n)]
expected = [c.get_gradients(s.copy(), h, ambrel.ADJOINT_DIFF).gradients() for s in settings]
values = settings[0].copy()
# Outside a call the expression takes the values of the last call that ended, never those of one running.
angles = [2.0 * s[0] + s[1] for s in settings]
angle.calculate_expression_val()
assert angle.get_expression_val() == angles[1]

def work():
    got = c.get_gradients(values, h, ambrel.ADJOINT_DIFF).gradients()
    if not any(np.allclose(got, e, rtol=0, atol=1e-12) for e in expected):
        return f"gradients {got} match neither setting"

def disturb(i):
    values[:] = settings[i % 2]
    angle.calculate_gradient_val(1.0)
    angle.calculate_expression_val()
    assert angle.get_expression_val() in angles, angle.get_expression_val()
    str(angle)
"""

CASES = {
    "noise model changed during a noisy expectation value": NOISE_MODEL,
    "circuit changed while inserted and evolved": INSERTED_CIRCUIT,
    "values and expressions used during gradients": GRADIENTS,
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_shared_object_changed_during_a_call(case):
    code = CHILD.format(case=textwrap.dedent(case))
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    summary = [line for line in child.stdout.splitlines() if line.startswith("calls ")]
    assert child.returncode == 0, child.stderr[-2000:]
    assert summary and summary[0].endswith("failures []"), summary or child.stdout[-2000:]
    # The noisy evaluation warns through Python's warnings, which print on the standard error; nothing else
    # may appear there.
    assert [line for line in child.stderr.splitlines() if "KorvoWarning: Warning: There is no measure" not in line] == []
    words = summary[0].split()
    assert int(words[1]) > 0 and int(words[3]) > 0  # calls made, changes made
