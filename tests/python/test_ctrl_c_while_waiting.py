"""Ctrl-C ends a call that waits for an object another thread's call holds: the waiting call raises what the
SIGINT handler raises (KeyboardInterrupt by default) long before the other call ends, leaves the object to that
call, and the other call goes on to its right result (closed forms of product states)."""

import json

import pytest

from children import run_script

# The holder's long call runs in a daemon thread for a few seconds; the main thread's call waits for the same
# object from half a second in, and the process gets SIGINT half a second later. Printed: how the waiting call
# ended, the times, the error of the holder's result and of the object afterwards against their closed forms.
CHILD = """
import json, os, random, signal, threading, time
import numpy as np
import ambrel, brisane, korvo

def ry_layers(n, angle, layers, ladders=False):
    # With ladders, each layer adds a CNOT ladder and its reverse, which undo each other.
    layer = korvo.QCircuit()
    for q in range(n):
        layer << korvo.create_gate("RY", [q], [angle])
    for q in [*range(n - 1), *reversed(range(n - 1))] if ladders else []:
        layer << korvo.create_gate("CNOT", [q, q + 1])
    circuit = korvo.QCircuit()
    for _ in range(layers):
        circuit << layer
    return circuit

def product(angles):
    # RY(a)|0> on qubit q for each angle a; bit q of an index is qubit q.
    state = np.ones(1)
    for a in angles:
        state = np.kron([np.cos(a / 2), np.sin(a / 2)], state)
    return state

def ry_ambrel(n, count):
    c = ambrel.Ambrel()
    c.set_Param([count])
    for k in range(count):
        c << korvo.RY(k % n, c.Param([k]))
    return c

def gradients_of_weighted_z(n, values, weights):
    # d/dtheta_k of sum_q w_q cos(A_q), A_q the sum of the angles on qubit q.
    totals = np.bincount(np.arange(len(values)) % n, weights=values, minlength=n)
    return np.array([-weights[k % n] * np.sin(totals[k % n]) for k in range(len(values))])

signal.signal(signal.SIGINT, signal.default_int_handler)
{setup}
{handler}
times = {{}}
held = []

def holder():
    times["holder started"] = time.monotonic()
    held.append(hold())
    times["holder ended"] = time.monotonic()

def send():
    times["sent"] = time.monotonic()
    os.kill(os.getpid(), signal.SIGINT)

thread = threading.Thread(target=holder, daemon=True)
thread.start()
time.sleep(0.5)
threading.Timer(0.5, send).start()
try:
    wait()
    ending = "finished"
except BaseException as error:
    ending = type(error).__name__
times["ended"] = time.monotonic()
thread.join()
error = lambda got, want: float(np.max(np.abs(np.asarray(got) - np.asarray(want))))
print(json.dumps(dict(ending=ending, delay=times["ended"] - times["sent"],
                      held_for=times["holder ended"] - times["holder started"],
                      holder_went_on=times["holder ended"] - times["ended"],
                      held_error=error(held[0], reference), object_error=error(after(), after_reference))))
"""

GRADIENTS = """
n, count = 20, 480
c = ry_ambrel(n, count)
values = np.linspace(0.01, 0.6, count)
weights = np.arange(1, n + 1) / n
h = korvo.Hamiltonian({f"Z{q}": weights[q] for q in range(n)})
hold = lambda: c.get_gradients(values, h, ambrel.ADJOINT_DIFF).gradients()
reference = gradients_of_weighted_z(n, values, weights)
"""

# Each case: the setup (hold, reference, wait, after, after_reference) and the exception the waiting call must
# raise; a case with a handler of its own installs it in place of Ctrl-C's.
CASES = {
    "StateVector update waiting on a long update": ("""
s = brisane.StateVector(22)
long = ry_layers(22, 4e-4, 2500, ladders=True)
hold = lambda: s.update_by_evolve(long).ndarray()
reference = product([1.0] * 22)
wait = lambda: s.update_by_evolve(long)
after, after_reference = s.ndarray, reference
""", "", "KeyboardInterrupt"),
    "small DensityMatrix update waiting on a long update": ("""
rho = brisane.DensityMatrix(5)
long = ry_layers(5, 1e-5, 140000)
hold = lambda: rho.update_by_evolve(long).ndarray()
reference = np.outer(product([1.4] * 5), product([1.4] * 5))
wait = lambda: rho.update_by_evolve(korvo.QCircuit() << korvo.create_gate("X", [4]))
after, after_reference = rho.ndarray, reference
""", "", "KeyboardInterrupt"),
    "Ambrel.mutable_parameter_total during get_gradients": (GRADIENTS + """
wait = c.mutable_parameter_total
after, after_reference = lambda: [c.mutable_parameter_total(), *c.get_Param_dims()], [count, count]
""", "", "KeyboardInterrupt"),
    "a call of the Ambrel during get_gradients": (GRADIENTS + """
wait = lambda: c(values)
after, after_reference = lambda: [c.mutable_parameter_total(), *c.get_Param_dims()], [count, count]
""", "", "KeyboardInterrupt"),
    "appending the Ambrel during get_gradients": (GRADIENTS + """
other = ry_ambrel(1, 1)
wait = lambda: other.append(c, [])
after = lambda: other(np.array([0.3])).expval_hamiltonian(korvo.Hamiltonian({"Z0": 1.0}))
after_reference = [np.cos(0.3)]
""", "", "KeyboardInterrupt"),
    "VQCResult.expval_at during expval_hamiltonian of 20,000 terms": ("""
n = 17
angles = np.linspace(0.1, 1.5, n)
result = ry_ambrel(n, n)(angles)
rng = random.Random(7)
terms = {}
while len(terms) < 20000:
    terms[" ".join(rng.choice("XZ") + str(q) for q in sorted(rng.sample(range(n), 4)))] = rng.uniform(-1, 1)
h = korvo.Hamiltonian(terms)
hold = lambda: result.expval_hamiltonian(h)
factor = {"X": np.sin(angles), "Z": np.cos(angles)}
reference = [sum(coef * np.prod([factor[w[0]][int(w[1:])] for w in text.split()]) for text, coef in terms.items())]
wait = lambda: result.expval_at([0])
after, after_reference = lambda: result.expval_at([0]), reference[0]
""", "", "KeyboardInterrupt"),
    "a SIGINT handler's own exception, during get_gradients": (GRADIENTS + """
wait = c.mutable_parameter_total
after, after_reference = lambda: [c.mutable_parameter_total(), *c.get_Param_dims()], [count, count]
""", """
class Stop(Exception):
    pass

def stop(*_):
    raise Stop
signal.signal(signal.SIGINT, stop)
""", "Stop"),
}


@pytest.mark.parametrize("setup, handler, raised", CASES.values(), ids=CASES.keys())
def test_ctrl_c_ends_a_wait_for_another_threads_call(setup, handler, raised):
    done = run_script(CHILD.format(setup=setup, handler=handler), timeout=120)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.splitlines()[-1])
    assert out["ending"] == raised
    # Long before the holder lets go: a wait that ended only then took what was left of the holder's call.
    assert out["delay"] < min(5.0, out["held_for"] / 4), out
    assert out["holder_went_on"] > 0, out
    assert out["held_error"] < 1e-9, out
    assert out["object_error"] < 1e-9, out
