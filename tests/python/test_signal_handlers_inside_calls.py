"""A Python signal handler runs inside a long call (at its checkpoints, on the calling thread). Using the
object that call holds raises RuntimeError in the handler instead of waiting for itself; any other object
works. The handler's exception, if it lets one go, ends the outer call as Ctrl-C would."""

import pytest

from children import run_script

SETUP = """
import signal
import numpy as np
import ambrel, brisane, korvo

from workloads import chain

H = korvo.QCircuit() << korvo.create_gate("H", [0])
seen = []

def on_alarm(*uses):
    def handler(*_):
        for use in uses:
            try:
                use()
                seen.append("ok")
            except RuntimeError as error:
                seen.append(str(error))
        raise KeyboardInterrupt  # ends the long call early, as Ctrl-C does
    signal.signal(signal.SIGALRM, handler)

# The timer starts only once the long call's inputs are built: on a slow machine, building them in Python can
# take longer than the timer, and the handler would then run before the call holds anything.
def outcome(call):
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        call()
        return "finished"
    except KeyboardInterrupt:
        return "interrupted"
"""

# Each long call below runs for tens of seconds unless the handler ends it.
CASES = {
    "the same StateVector": ("""
s = brisane.StateVector(22)
before = s.ndarray().copy()
long = chain(22, 60)
on_alarm(lambda: s.update_by_evolve(H))
print(outcome(lambda: s.update_by_evolve(long)))
assert np.array_equal(s.ndarray(), before)
s.update_by_evolve(korvo.QCircuit() << korvo.create_gate("X", [21]))  # free again
assert s.ndarray()[1 << 21] == 1
""", "this StateVector"),
    "the same DensityMatrix": ("""
rho = brisane.DensityMatrix(11)
long = chain(11, 3000)
on_alarm(lambda: rho.update_by_evolve(korvo.QCircuit() << korvo.create_gate("H", [0])))
print(outcome(lambda: rho.update_by_evolve(long)))
""", "this DensityMatrix"),
    "the running Ambrel": ("""
c = ambrel.Ambrel()
c.set_Param([3000])
for k in range(3000):
    c << korvo.RY(k % 22, c.Param([k])) << korvo.create_gate("CNOT", [k % 22, (k + 7) % 22])
on_alarm(lambda: c << korvo.create_gate("H", [0]))
print(outcome(lambda: c.get_gradients(np.linspace(0.1, 1, 3000), korvo.Hamiltonian({"Z0": 1.0}), ambrel.ADJOINT_DIFF)))
assert c.mutable_parameter_total() == 3000
""", "this Ambrel"),
    "a ParamExpression of the running Ambrel": ("""
c = ambrel.Ambrel()
c.set_Param([3000])
for k in range(3000):
    c << korvo.RY(k % 22, c.Param([k])) << korvo.create_gate("CNOT", [k % 22, (k + 7) % 22])
expression = c.Param([0])
on_alarm(lambda: str(expression))
print(outcome(lambda: c.get_gradients(np.linspace(0.1, 1, 3000), korvo.Hamiltonian({"Z0": 1.0}), ambrel.ADJOINT_DIFF)))
""", "the Ambrel of this ParamExpression"),
    "a gate of the running Ambrel, and appending it to another": ("""
c = ambrel.Ambrel()
c.set_Param([3000])
for k in range(3000):
    c << korvo.RY(k % 22, c.Param([k])) << korvo.create_gate("CNOT", [k % 22, (k + 7) % 22])
gate = korvo.RY(0, c.Param([1]))
other = ambrel.Ambrel()
other.set_Param([1])
on_alarm(lambda: str(gate), lambda: other.append(c, []))
print(outcome(lambda: c.get_gradients(np.linspace(0.1, 1, 3000), korvo.Hamiltonian({"Z0": 1.0}), ambrel.ADJOINT_DIFF)))
""", ["the Ambrel of this gate", "this Ambrel"]),
    "the VQCResult being evaluated": ("""
c = ambrel.Ambrel()
c.set_Param([1])
chain(22, 600, c) << korvo.RY(0, c.Param([0]))
result = c(np.array([0.3]))
on_alarm(lambda: result.expval_at([0]))
print(outcome(lambda: result.expval_hamiltonian(korvo.Hamiltonian({"Z0": 1.0}))))
""", "this VQCResult"),
    "forty other StateVectors": ("""
others = [brisane.StateVector(1) for _ in range(40)]
def touch_all():
    for other in others:
        other.update_by_evolve(H)
s = brisane.StateVector(22)
long = chain(22, 60)
on_alarm(touch_all)
print(outcome(lambda: s.update_by_evolve(long)))
assert all(np.allclose(o.ndarray(), [0.5 ** 0.5, 0.5 ** 0.5]) for o in others)
""", None),
}


@pytest.mark.parametrize("case", CASES)
def test_a_handler_is_refused_only_the_object_its_call_holds(case):
    code, holders = CASES[case]
    child = run_script(SETUP + code + "\nprint(seen)\n", timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    lines = child.stdout.splitlines()
    assert lines[0] == "interrupted", child.stdout
    expected = ["ok" if holder is None else (f"{holder} is in use by a call on this thread; a signal handler "
                                             "cannot use it until the call it interrupted returns")
                for holder in (holders if isinstance(holders, list) else [holders])]
    assert lines[1] == repr(expected), child.stdout


def test_a_handler_that_lets_the_error_go_ends_the_outer_call_with_it():
    code = """
s = brisane.StateVector(22)
long = chain(22, 60)
signal.signal(signal.SIGALRM, lambda *_: s.update_by_evolve(H))
signal.setitimer(signal.ITIMER_REAL, 0.3)
try:
    s.update_by_evolve(long)
except RuntimeError as error:
    print(error)
s.update_by_evolve(korvo.QCircuit() << korvo.create_gate("H", [21]))
print(round(abs(s.ndarray()[1 << 21]) ** 2, 9))
"""
    child = run_script(SETUP + code, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.splitlines() == [
        "this StateVector is in use by a call on this thread; a signal handler cannot use it until the call it "
        "interrupted returns", "0.5"]
