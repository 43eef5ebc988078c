"""Parameter expressions from Python: shared subexpressions, their texts, and
angles or gradients that are not finite numbers."""

import math
import re
import subprocess
import sys

import numpy as np
import pytest

import ambrel
import korvo

ADJOINT = ambrel.ADJOINT_DIFF


def one_row(size):
    c = ambrel.Ambrel()
    c.set_Param([size])
    return c


def refusal(gate, value, source=""):
    return re.escape(f"VariationalRozudavGate: gate {gate} given the parameter {value}{source}, not a finite number")


@pytest.mark.parametrize("make, text", [
    (lambda x: korvo.RY(0, x * math.nan), refusal("RY on q[0]", "nan", " in its expression")),
    (lambda x: korvo.RY(0, x + math.inf), refusal("RY on q[0]", "inf", " in its expression")),
    (lambda x: korvo.CRZ(1, 0, -math.inf * x), refusal("RZ on q[0] controlled by q[1]", "-inf", " in its expression")),
    (lambda x: korvo.RX(0, math.inf), refusal("RX on q[0]", "inf")),
    (lambda x: korvo.U3(2, 0.1, x, math.nan), refusal("U3 on q[2]", "nan")),
])
def test_written_non_finite_angles_are_refused(make, text):
    with pytest.raises(ValueError, match=text):
        make(one_row(1).Param([0]))


# x * 1e308 passes the largest number at x = 10; at x = 3e-308 the same
# circuit, H then RY(theta) on |0>, gives <Z> = -sin(theta).
@pytest.mark.parametrize("call", [
    lambda c, v: c(v),
    lambda c, v: c.get_gradients(v, korvo.Hamiltonian({"Z0": 1.0}), ADJOINT),
    lambda c, v: c.get_gradients_and_expectation(v, korvo.Hamiltonian({"Z0": 1.0}), ADJOINT),
])
@pytest.mark.parametrize("scale, value_text", [(1e308, "inf"), (-1e308, "-inf")])
def test_evaluated_non_finite_angles_are_refused(call, scale, value_text):
    c = one_row(1)
    c << korvo.create_gate("H", [0]) << korvo.RY(0, c.Param([0]) * scale)
    with pytest.raises(ValueError, match=refusal("RY on q[0]", value_text, " by its expression")):
        call(c, np.array([10.0]))
    x = 3e-308
    theta = x * scale
    result = c.get_gradients_and_expectation(np.array([x]), korvo.Hamiltonian({"Z0": 1.0}), ADJOINT)
    assert result.expectation_val() == pytest.approx(-math.sin(theta), abs=1e-12)
    assert result.gradients()[0] / scale == pytest.approx(-math.cos(theta), abs=1e-12)


def test_gradients_past_the_largest_number_are_refused():
    # The angle x * y is 2 at (4e-308, 5e307); d<8 Z>/dx = -8 sin(2) * 5e307 overflows.
    c = one_row(2)
    c << korvo.RY(0, c.Param([0]) * c.Param([1]))
    values = np.array([4e-308, 5e307])
    with pytest.raises(ValueError, match=re.escape(
            "Ambrel gradient: gate RY on q[0] brings the gradient of Param([0]) to -inf, not a finite number")):
        c.get_gradients(values, korvo.Hamiltonian({"Z0": 8.0}), ADJOINT)
    gradients = c.get_gradients(values, korvo.Hamiltonian({"Z0": 1.0}), ADJOINT).gradients()
    assert gradients[0] / values[1] == pytest.approx(-math.sin(2.0), abs=1e-12)


def test_forty_doublings_give_value_gradient_and_a_refused_text():
    c = one_row(1)
    e = c.Param([0])
    for _ in range(40):
        e = e + e
    c << korvo.RY(0, e)
    x = 0.3
    theta = 2.0**40 * x
    result = c.get_gradients_and_expectation(np.array([x]), korvo.Hamiltonian({"Z0": 1.0}), ADJOINT)
    assert result.expectation_val() == pytest.approx(math.cos(theta), abs=1e-9)
    assert result.gradients()[0] == pytest.approx(-math.sin(theta) * 2.0**40, rel=1e-9)
    limit = "the text would be longer than 1000000 characters"
    for text_of in (str, lambda e: str(korvo.RY(0, e))):
        with pytest.raises(ValueError, match=limit):
            text_of(e)


def shared_sum_square(x, y):
    s = x * y + 1.0
    return s * s + s


def doubled_square(x, y):
    s = (x + y) * 0.5
    t = s + s
    return t * t


# (text, expression of x and y); the same builders run on floats for the checks.
SMALL = [
    ("(Param([0])+Param([1]))", lambda x, y: x + y),
    ("2*(Param([0])+0.5)", lambda x, y: (x + 0.5) * 2.0),
    ("Param([0])*Param([1])*Param([0])", lambda x, y: x * y * x),
    ("((Param([0])*Param([1])+1)*(Param([0])*Param([1])+1)+(Param([0])*Param([1])+1))", shared_sum_square),
    ("(0.5*(Param([0])+Param([1]))+0.5*(Param([0])+Param([1])))*(0.5*(Param([0])+Param([1]))+0.5*(Param([0])+"
     "Param([1])))", doubled_square),
]


@pytest.mark.parametrize("text, build", SMALL)
def test_small_expressions_keep_texts_values_and_gradients(text, build):
    c = one_row(2)
    e = build(c.Param([0]), c.Param([1]))
    assert str(e) == text
    c << korvo.RY(0, e)
    values = np.array([0.7, -1.3])
    theta = build(*values)
    result = c.get_gradients_and_expectation(values, korvo.Hamiltonian({"Z0": 1.0}), ADJOINT)
    assert result.expectation_val() == pytest.approx(math.cos(theta), abs=1e-12)
    step = 1e-6
    for i in range(2):
        up, down = values.copy(), values.copy()
        up[i] += step
        down[i] -= step
        numeric = -math.sin(theta) * (build(*up) - build(*down)) / (2 * step)
        assert result.gradients()[i] == pytest.approx(numeric, abs=1e-7)



# Chains of a million steps built from Python, then freed on their own, held
# by a gate, and in a second thread. A child interpreter runs them: freeing
# node after node through nested destructors overflows the stack and kills
# the process.
LONG_CHAINS = """
import threading
import ambrel, korvo

c = ambrel.Ambrel()
c.set_Param([2])
x, y = c.Param([0]), c.Param([1])
sums = lambda e, i: e + 1.0 if i % 2 else e + x
products = lambda e, i: e * 1.000001 if i % 2 else e * y
mixed = lambda e, i: sums(e, i // 2) if i % 2 else products(e, i // 2)

def chain(step):
    e = x
    for i in range(1000000):
        e = step(e, i)
    return e

for step in (sums, products, mixed):
    e = chain(step)
    del e
gate = korvo.RY(0, chain(mixed))
del gate
held = [chain(mixed)]
thread = threading.Thread(target=held.clear)
thread.start()
thread.join()
print("freed")
"""


def test_million_step_expressions_are_freed():
    child = subprocess.run([sys.executable, "-c", LONG_CHAINS], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.split() == ["freed"]


# Expressions over thousands of distinct elements. One recipe is followed on
# expressions, on dual numbers (value and NumPy derivative by every element)
# and on texts written by the documented rules; RY(theta) on |0> gives <Z> = cos(theta) and d<Z>/dx = -sin(theta) dtheta/dx.
class Dual:
    def __init__(self, value, derivative):
        self.value, self.derivative = value, derivative

    def __add__(self, other):
        if isinstance(other, Dual):
            return Dual(self.value + other.value, self.derivative + other.derivative)
        return Dual(self.value + other, self.derivative)

    def __mul__(self, other):
        if isinstance(other, Dual):
            return Dual(self.value * other.value, other.value * self.derivative + self.value * other.derivative)
        return Dual(self.value * other, other * self.derivative)


class Text:
    def __init__(self, text):
        self.text = text

    def __add__(self, other):
        other = other if isinstance(other, Text) else Text(f"{other:g}")
        return Text(f"({self.text}+{other.text})")

    def __mul__(self, other):
        if isinstance(other, Text):
            return Text(f"{self.text}*{other.text}")
        return Text(f"{other:g}*{self.text}")


# Steps: "+e" and "*e" take the next element, "+n" and "*n" a number; the
# numbers' logarithms average zero, so long products stay in range.
def recipe(elements, kinds, seed):
    rng = np.random.default_rng(seed)
    steps, taken = [], 1
    while taken < elements:
        kind = kinds[rng.integers(len(kinds))]
        taken += kind.endswith("e")
        steps.append((kind, float(rng.choice([0.8, 1.25, -1.0, 2.5, 0.4]))))
    return steps


def fold(elements, steps):
    e, next_element = elements[0], 1
    for kind, number in steps:
        operand = number
        if kind.endswith("e"):
            operand, next_element = elements[next_element], next_element + 1
        e = e + operand if kind.startswith("+") else e * operand
    return e


@pytest.mark.parametrize("kinds", [["+e"], ["*e"], ["+e", "*e"], ["+e", "*e", "+n", "*n"]])
def test_expressions_over_many_distinct_elements_match_the_references(kinds):
    n = 2000
    c = one_row(n)
    values = np.random.default_rng(5).uniform(0.9, 1.1, n)
    steps = recipe(n, kinds, len(kinds))
    e = fold([c.Param([i]) for i in range(n)], steps)
    assert str(e) == fold([Text(f"Param([{i}])") for i in range(n)], steps).text
    expected = fold([Dual(values[i], np.eye(1, n, i)[0]) for i in range(n)], steps)
    c << korvo.RY(0, e)
    result = c.get_gradients_and_expectation(values, korvo.Hamiltonian({"Z0": 1.0}), ADJOINT)
    assert result.expectation_val() == pytest.approx(math.cos(expected.value), abs=1e-12)
    reference = -math.sin(expected.value) * expected.derivative
    np.testing.assert_allclose(result.gradients(), reference, rtol=1e-10, atol=1e-12)


# Built as a Python loop builds it, a sum of 64,000 distinct elements once
# held 64,000^2/2 variables; now it takes a few tens of megabytes. The child
# may map at most 2 GiB beyond what it mapped after the imports.
LONG_SUM = """
import resource
import numpy as np
import ambrel, korvo

def status_kb(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])

extra = 2 << 30
resource.setrlimit(resource.RLIMIT_AS, (status_kb("VmSize") * 1024 + extra,) * 2)
n = 64000
c = ambrel.Ambrel()
c.set_Param([n])
open("/proc/self/clear_refs", "w").write("5")
start = status_kb("VmRSS")
e = c.Param([0])
for i in range(1, n):
    e = e + c.Param([i])
grown = status_kb("VmHWM") - start
c << korvo.RY(0, e)
values = np.full(n, 1e-5)
result = c.get_gradients_and_expectation(values, korvo.Hamiltonian({"Z0": 1.0}), ambrel.ADJOINT_DIFF)
print(grown, result.expectation_val(), min(result.gradients()), max(result.gradients()))
"""


def test_a_sum_of_many_distinct_elements_takes_linear_memory():
    child = subprocess.run([sys.executable, "-c", LONG_SUM], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    grown_kb, expectation, low, high = map(float, child.stdout.split())
    assert grown_kb < 200 * 1024
    theta = 64000 * 1e-5
    assert expectation == pytest.approx(math.cos(theta), abs=1e-12)
    assert low == pytest.approx(-math.sin(theta), abs=1e-12)
    assert high == pytest.approx(-math.sin(theta), abs=1e-12)
