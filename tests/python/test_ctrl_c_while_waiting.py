"""Ctrl-C ends a call that waits for an object another thread's call holds: the waiting call raises what the
SIGINT handler raises (KeyboardInterrupt by default) long before the other call ends, leaves the object to that
call, and the other call goes on to its right result (closed forms of product states)."""

import json

import pytest

from children import run_script

# A case's setup defines make(size), which returns the holder's long call (`hold`), the closed form of its result
# (`reference`), the waiting call (`wait`), and what the object shows afterwards (`after`, `after_reference`);
# the size grows the holder's work in proportion. The child times the holder's call at size UNIT (the second
# one: the first also starts the teams) and sizes it to last some four seconds (at most LARGEST), however fast the machine is at the moment. The holder runs in a daemon
# thread; the main thread's call waits for the same object from half a second after the holder's call began, and
# the process gets SIGINT half a second later. Printed: how the waiting call ended, the times, and the errors
# of the holder's result and of the object afterwards against their closed forms.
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

signal.signal(signal.SIGINT, signal.default_int_handler)
{setup}
make(UNIT)["hold"]()  # the first call also starts the teams
unit_case = make(UNIT)
started = time.monotonic()
unit_case["hold"]()
unit = time.monotonic() - started
del unit_case
case = make(min(LARGEST, max(UNIT, round(UNIT * 4.0 / unit))))
{handler}
times = {{}}
held = []
holding = threading.Event()

def holder():
    times["holder started"] = time.monotonic()
    holding.set()
    held.append(case["hold"]())
    times["holder ended"] = time.monotonic()

def send():
    times["sent"] = time.monotonic()
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=holder, daemon=True).start()
holding.wait()
time.sleep(0.5)
threading.Timer(0.5, send).start()
try:
    case["wait"]()
    ending = "finished"
except BaseException as error:
    ending = type(error).__name__
times["ended"] = time.monotonic()
while "holder ended" not in times or "sent" not in times:
    time.sleep(0.05)
error = lambda got, want: float(np.max(np.abs(np.asarray(got) - np.asarray(want))))
print(json.dumps(dict(ending=ending, delay=times["ended"] - times["sent"],
                      held_for=times["holder ended"] - times["holder started"],
                      holder_went_on=times["holder ended"] - times["ended"],
                      held_error=error(held[0], case["reference"]),
                      object_error=error(case["after"](), case["after_reference"]))))
"""

GRADIENTS = """
n, UNIT, LARGEST = 20, 200, 4000
weights = np.arange(1, n + 1) / n
h = korvo.Hamiltonian({f"Z{q}": weights[q] for q in range(n)})

def gradients(count, waiting):
    c = ry_ambrel(n, count)
    values = np.linspace(0.01, 0.6, count)
    # d/dtheta_k of sum_q w_q cos(A_q), A_q the sum of the angles on qubit q.
    totals = np.bincount(np.arange(count) % n, weights=values, minlength=n)
    reference = [-weights[k % n] * np.sin(totals[k % n]) for k in range(count)]
    return dict(hold=lambda: c.get_gradients(values, h, ambrel.ADJOINT_DIFF).gradients(), reference=reference,
                **waiting(c, values, count))

def unchanged(c, count):
    return dict(after=lambda: [c.mutable_parameter_total(), *c.get_Param_dims()], after_reference=[count, count])
"""

# The waiting call reads the Ambrel's parameter count while get_gradients holds it.
PARAMETER_TOTAL = GRADIENTS + """
make = lambda count: gradients(count, lambda c, values, count: dict(wait=c.mutable_parameter_total,
                                                                    **unchanged(c, count)))
"""

# Each case: the setup, the exception the waiting call must raise, and a handler of its own, installed in place
# of Ctrl-C's.
CASES = {
    "StateVector update waiting on a long update": ("""
UNIT, LARGEST = 200, 4000

def make(layers):
    s = brisane.StateVector(22)
    long = ry_layers(22, 1e-3, layers, ladders=True)
    reference = product([1e-3 * layers] * 22)
    return dict(hold=lambda: s.update_by_evolve(long).ndarray(), reference=reference,
                wait=lambda: s.update_by_evolve(long), after=s.ndarray, after_reference=reference)
""", "KeyboardInterrupt", ""),
    "small DensityMatrix update waiting on a long update": ("""
UNIT, LARGEST = 10000, 150000

def make(layers):
    rho = brisane.DensityMatrix(5)
    long = ry_layers(5, 1e-5, layers)
    reference = np.outer(product([1e-5 * layers] * 5), product([1e-5 * layers] * 5))
    return dict(hold=lambda: rho.update_by_evolve(long).ndarray(), reference=reference,
                wait=lambda: rho.update_by_evolve(korvo.QCircuit() << korvo.create_gate("X", [4])),
                after=rho.ndarray, after_reference=reference)
""", "KeyboardInterrupt", ""),
    "Ambrel.mutable_parameter_total during get_gradients": (PARAMETER_TOTAL, "KeyboardInterrupt", ""),
    "a call of the Ambrel during get_gradients": (GRADIENTS + """
make = lambda count: gradients(count, lambda c, values, count: dict(wait=lambda: c(values), **unchanged(c, count)))
""", "KeyboardInterrupt", ""),
    "appending the Ambrel during get_gradients": (GRADIENTS + """
def appending(c, values, count):
    other = ry_ambrel(1, 1)
    return dict(wait=lambda: other.append(c, []), after_reference=[np.cos(0.3)],
                after=lambda: other(np.array([0.3])).expval_hamiltonian(korvo.Hamiltonian({"Z0": 1.0})))

make = lambda count: gradients(count, appending)
""", "KeyboardInterrupt", ""),
    "VQCResult.expval_at during a long expval_hamiltonian": ("""
n, UNIT, LARGEST = 19, 1000, 36000
angles = np.linspace(0.1, 1.5, n)
factor = {"X": np.sin(angles), "Z": np.cos(angles)}

def make(count):
    result = ry_ambrel(n, n)(angles)
    rng = random.Random(7)
    terms = {}
    while len(terms) < count:
        terms[" ".join(rng.choice("XZ") + str(q) for q in sorted(rng.sample(range(n), 4)))] = rng.uniform(-1, 1)
    h = korvo.Hamiltonian(terms)
    reference = [sum(coef * np.prod([factor[w[0]][int(w[1:])] for w in text.split()]) for text, coef in terms.items())]
    return dict(hold=lambda: result.expval_hamiltonian(h), reference=reference,
                wait=lambda: result.expval_at([0]), after=lambda: result.expval_at([0]), after_reference=reference[0])
""", "KeyboardInterrupt", ""),
    "a SIGINT handler's own exception, during get_gradients": (PARAMETER_TOTAL, "Stop", """
class Stop(Exception):
    pass

def stop(*_):
    raise Stop
signal.signal(signal.SIGINT, stop)
"""),
}


@pytest.mark.parametrize("setup, raised, handler", CASES.values(), ids=CASES.keys())
def test_ctrl_c_ends_a_wait_for_another_threads_call(setup, raised, handler):
    done = run_script(CHILD.format(setup=setup, handler=handler), timeout=180)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.splitlines()[-1])
    assert out["ending"] == raised, out
    # Long before the holder lets go: a wait that ended only then took what was left of the holder's call.
    # Both times stretch alike with the load, so their ratio holds on any machine; no bound in seconds does.
    assert out["delay"] < out["held_for"] / 4, out
    assert out["holder_went_on"] > 0, out
    assert out["held_error"] < 1e-9, out
    assert out["object_error"] < 1e-9, out
