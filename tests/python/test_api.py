"""Module ambrel's API: entry, types, overload resolution, texts and refusals."""

import subprocess
import sys

import numpy as np
import pytest

import ambrel
import korvo

# Without a usable GPU the emulated build finds none, and the CUDA build
# reports the runtime's own text (no driver on the machine, for instance).
GPU_UNAVAILABLE = ("can't find gpu.", "CUDA", "cuda")


def test_import_without_the_companion_module():
    code = ("import sys, ambrel; assert 'korvo' not in sys.modules; "
            "c = ambrel.Ambrel(); c.set_Param([1]); print(c.mutable_parameter_total())\n"
            "try:\n    c.get_gradients([0.1], object(), ambrel.ADJOINT_DIFF)\nexcept TypeError:\n    print('TypeError')")
    try:  # the limit is a hang check
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                             timeout=120).stdout
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"ambrel without korvo hung: no end within {hung.timeout} s\n{hung.stderr}")
    assert out.split() == ["1", "TypeError"]


def test_module_namespace_and_types():
    names = {n for n in dir(ambrel) if not n.startswith("__")}
    assert names == {"Parameter", "ResGradients", "ResNGradients", "DiffMethod", "ResGradientsAndExpectation",
                     "ResNResGradientsAndExpectation", "Ambrel", "VQCResult", "ParamExpression", "ADJOINT_DIFF",
                     "KorvoWarning"}
    assert ambrel.__doc__ is None
    assert ambrel.ADJOINT_DIFF is ambrel.DiffMethod.ADJOINT_DIFF
    assert int(ambrel.ADJOINT_DIFF) == 1 and ambrel.DiffMethod(1) == ambrel.ADJOINT_DIFF
    for type_without_init in (ambrel.Parameter, ambrel.ResGradients, ambrel.ResNGradients):
        with pytest.raises(TypeError):
            type_without_init()
    ambrel.Ambrel(), ambrel.Ambrel(False), ambrel.VQCResult(), ambrel.ParamExpression()
    with pytest.raises(AttributeError):
        ambrel.Ambrel().extra = 1
    assert "companion module" in korvo.__doc__


def small_circuit():
    c = ambrel.Ambrel()
    c.set_Param([2, 3], ["row", "col"])
    c << korvo.create_gate("H", [1]) << korvo.RY(0, c.Param([1, 2], "theta")) << korvo.CRZ(1, 0, c.Param([0, 1]) * 2.0)
    return c


OVERLOAD_H = korvo.Hamiltonian({"Z0": 1.0, "X1": 0.5})
OVERLOAD_VALUES = np.linspace(0.1, 0.6, 6)


# (call, what it must return): each row picks one form of an overloaded method.
@pytest.mark.parametrize("call, check", [
    (lambda c, r: r.expval_hamiltonian(OVERLOAD_H, 100), lambda v: isinstance(v, list) and len(v) == 1),
    (lambda c, r: r.expval_hamiltonian(OVERLOAD_H, [0]), lambda v: isinstance(v, float)),
    (lambda c, r: r.expval_hamiltonian(OVERLOAD_H, [0], 1000, korvo.NoiseModel()), lambda v: isinstance(v, float)),
    (lambda c, r: r.expval_hamiltonian(OVERLOAD_H, 1, korvo.NoiseModel()),
     lambda v: v == pytest.approx(small_circuit()(OVERLOAD_VALUES.reshape(2, 3)).expval_hamiltonian(OVERLOAD_H))),
    (lambda c, r: r.expval_pauli_operator(korvo.PauliOperator({"Z0": 1.0}), [0], 2, "CPU"),
     lambda v: isinstance(v, float)),
    (lambda c, r: c.get_gradients(OVERLOAD_VALUES, OVERLOAD_H, ambrel.ADJOINT_DIFF),
     lambda v: isinstance(v, ambrel.ResGradients)),
    (lambda c, r: c.get_gradients(np.tile(OVERLOAD_VALUES, 3), OVERLOAD_H, 3, ambrel.ADJOINT_DIFF),
     lambda v: isinstance(v, ambrel.ResNGradients) and len(v) == 3),
    (lambda c, r: c.get_gradients_and_expectation(OVERLOAD_VALUES, OVERLOAD_H, 1, ambrel.ADJOINT_DIFF),
     lambda v: isinstance(v, ambrel.ResNResGradientsAndExpectation)),
    (lambda c, r: c.Param("theta"), lambda v: str(v) == "theta"),
    (lambda c, r: c.Param([0, 2]), lambda v: str(v) == "Param([0,2])"),
    (lambda c, r: c.Param([1, 1], "x"), lambda v: str(v) == "x"),
    (lambda c, r: 2.0 * c.Param([0, 0]), lambda v: str(v) == "2*Param([0,0])"),
    (lambda c, r: 1.5 + c.Param([0, 0]), lambda v: str(v) == "(Param([0,0])+1.5)"),
    (lambda c, r: c.get_gradients(OVERLOAD_VALUES, OVERLOAD_H, ambrel.ADJOINT_DIFF).at([1, 2]),
     lambda v: v == small_circuit().get_gradients(OVERLOAD_VALUES, OVERLOAD_H, ambrel.ADJOINT_DIFF).at(5)),
])
def test_overload_resolution(call, check):
    c = small_circuit()
    assert check(call(c, c(OVERLOAD_VALUES.reshape(2, 3))))


@pytest.mark.parametrize("call", [
    lambda c, r: r.expval_hamiltonian(OVERLOAD_H, shots=10),
    lambda c, r: c.Param([0, 0]) - 1.0,
    lambda c, r: c.Param([0, 0]).calculate_gradient_val(g=1.0),
    lambda c, r: c.get_gradients(OVERLOAD_VALUES, OVERLOAD_H, diff_method=1),
])
def test_calls_matching_no_form(call):
    c = small_circuit()
    with pytest.raises(TypeError):
        call(c, c(OVERLOAD_VALUES.reshape(2, 3)))


def test_insertions_return_a_sharing_copy():
    c = small_circuit()
    c2 = c << korvo.create_gate("X", [0])
    assert c2 is not c
    c << korvo.create_gate("Z", [1])
    assert c2.display_ansatz() == c.display_ansatz()


def test_layered_appends_return_a_sharing_copy_and_refusals_change_nothing(capfd):
    layer = ambrel.Ambrel()
    layer.set_Param([2])
    layer << korvo.RY(0, layer.Param([0])) << korvo.create_gate("CNOT", [0, 1]) << korvo.RZ(1, layer.Param([1]) * 2.0)
    built = ambrel.Ambrel()
    built.set_Param([3])
    c = built
    for k in range(40):
        pairs = [(layer.Param([0]), c.Param([k % 3])), (layer.Param([1]), c.Param([(k + 1) % 3]))]
        appended = c.append(layer, pairs)
        assert appended is not c
        c = appended
    plain = ambrel.Ambrel()
    plain.set_Param([3])
    for k in range(40):
        plain << korvo.RY(0, plain.Param([k % 3])) << korvo.create_gate("CNOT", [0, 1])
        plain << korvo.RZ(1, plain.Param([(k + 1) % 3]) * 2.0)
    values, h = np.array([0.3, -0.7, 1.1]), korvo.Hamiltonian({"Z0": 1.0, "X1": 0.5})
    assert c.get_gradients(values, h, ambrel.ADJOINT_DIFF).gradients() == \
        plain.get_gradients(values, h, ambrel.ADJOINT_DIFF).gradients()
    built.display_ansatz()  # the first object shares the template the appends grew
    shared = capfd.readouterr().out
    c.display_ansatz()
    assert capfd.readouterr().out == shared and shared.count("\n") >= 120

    before = c.get_gradients_and_expectation(values, h, ambrel.ADJOINT_DIFF)
    c.display_ansatz()
    text = capfd.readouterr().out
    other = ambrel.Ambrel()
    other.set_Param([1])
    for refused in (lambda: c.append(layer, [(layer.Param([0]), c.Param([0]))]),
                    lambda: c.append(layer, [(c.Param([0]), layer.Param([0])), (layer.Param([1]), c.Param([1]))]),
                    lambda: c.append(layer, [(layer.Param([0]), other.Param([0])), (layer.Param([1]), c.Param([1]))])):
        with pytest.raises(RuntimeError):
            refused()
        c.display_ansatz()
        assert capfd.readouterr().out == text
        after = c.get_gradients_and_expectation(values, h, ambrel.ADJOINT_DIFF)
        assert (after.gradients(), after.expectation_val()) == (before.gradients(), before.expectation_val())


@pytest.mark.parametrize("text, make", [
    ("Param([1,0])", lambda c: c.Param([1, 0])),
    ("theta", lambda c: c.Param("theta")),
    ("2*(theta+0.5)", lambda c: (c.Param("theta") + 0.5) * 2.0),
    ("(Param([0,1])*theta+1)", lambda c: c.Param([0, 1]) * c.Param("theta") + 1.0),
    ("1.23457e+06*Param([0,0])", lambda c: c.Param([0, 0]) * 1234567.0),
])
def test_param_texts(text, make):
    assert str(make(small_circuit())) == text


def test_result_texts():
    c = small_circuit()
    h = korvo.Hamiltonian({"Z0": 1.0})
    values = np.linspace(0.1, 0.6, 6)
    grads = c.get_gradients(values, h, ambrel.ADJOINT_DIFF)
    labels = ["[0,0]", "[0,1]", "[0,2]", "[1,0]", "[1,1]", "[1,2]"]
    body = ",".join(f"Parameter.at({l}):{g:g}" for l, g in zip(labels, grads.gradients()))
    assert str(grads) == "{gradient(double):{" + body + "}}"
    both = c.get_gradients_and_expectation(values, h, ambrel.ADJOINT_DIFF)
    assert str(both) == ('(gradient and expectation){"expectation":' + f"{both.expectation_val():g}"
                         + ',"gradients":{' + body + "}}")
    assert both.data() == (both.expectation_val(), both.gradients())
    groups = c.get_gradients(np.tile(values, 2), h, 2, ambrel.ADJOINT_DIFF)
    assert str(groups) == "(gradient(double)):[{" + body + "},{" + body + "}]"
    with pytest.raises(IndexError, match=r"ResN<ResGradients>::at : group 2 is out of range for size 2"):
        groups.at(2)
    assert len(grads) == 6 and len(groups) == 2


def test_display_ansatz_writes_to_the_process_output(capfd):
    text = small_circuit().display_ansatz()
    assert text == "H q[1]\nRY q[0],(theta)\nCONTROL q[1]\nRZ q[0],(2*Param([0,1]))\nENDCONTROL\n"
    assert capfd.readouterr().out == text


def test_expressions_take_the_values_of_the_last_call():
    c = small_circuit()
    theta, doubled = c.Param("theta"), c.Param([0, 1]) * 2.0
    combined = theta * doubled + 0.5 * theta + 3.0
    no_call = "NdArray: No data is bound: the expression takes the values of the last call of its circuit"
    for expression in (theta, combined):
        with pytest.raises(RuntimeError, match=no_call):
            expression.calculate_expression_val()
    rng = np.random.default_rng(5)
    calls = [
        lambda values: c(values.reshape(2, 3)),
        lambda values: c.get_gradients(values, korvo.Hamiltonian({"Z0": 1.0}), ambrel.ADJOINT_DIFF),
        lambda values: c.get_gradients_and_expectation(values, korvo.Hamiltonian({"X1": 1.0}), ambrel.ADJOINT_DIFF),
    ]
    for call in calls:
        values = rng.normal(size=6)
        call(values.copy())
        t, d = values[5], 2.0 * values[1]  # theta is element [1, 2], the other [0, 1]
        for expression, expected in ((theta, t), (doubled, d), (combined, t * d + 0.5 * t + 3.0)):
            expression.calculate_expression_val()
            assert expression.get_expression_val() == pytest.approx(expected, rel=1e-15, abs=0)
    # Several value sets in one call: the last set.
    sets = rng.normal(size=(3, 6))
    c.get_gradients(sets.copy().ravel(), korvo.Hamiltonian({"Z0": 1.0}), 3, ambrel.ADJOINT_DIFF)
    theta.calculate_expression_val()
    assert theta.get_expression_val() == sets[2, 5]
    # A new shape forgets them.
    fresh = ambrel.Ambrel()
    fresh.set_Param([2])
    fresh << korvo.create_gate("H", [0])
    fresh([0.25, 0.75])
    element = fresh.Param([1])
    element.calculate_expression_val()
    assert element.get_expression_val() == 0.75
    del element  # while an expression refers to an element the shape cannot change
    fresh.set_Param([3])
    with pytest.raises(RuntimeError, match=no_call):
        fresh.Param([1]).calculate_expression_val()


def test_bindings_end_with_the_call():
    c = small_circuit()
    c(np.zeros((2, 3)))
    for use in (lambda e: e.calculate_expression_val(), lambda e: str(e), lambda e: e + 1.0,
                lambda e: e.calculate_gradient_val(1.0)):
        with pytest.raises(RuntimeError):
            use(ambrel.ParamExpression())


H = korvo.Hamiltonian({"Z0": 1.0})
VALUES = np.linspace(0.1, 0.6, 6)


@pytest.mark.parametrize("call, error, text", [
    (lambda c: c.get_gradients(VALUES[:5], H, ambrel.ADJOINT_DIFF), RuntimeError,
     "Ambrel.get_gradients : total of params should be same with total of parameter which self used."),
    (lambda c: c.get_gradients_and_expectation(VALUES, H, 2, ambrel.ADJOINT_DIFF), RuntimeError,
     "Ambrel.get_gradients_and_expectation : total of params should be same with total of parameter which self "
     "used."),
    (lambda c: c.get_gradients(VALUES, H, 2**62, ambrel.ADJOINT_DIFF), RuntimeError, "total of params"),
    (lambda c: c.get_gradients(["a"] * 6, H, ambrel.ADJOINT_DIFF), TypeError, None),
    (lambda c: c.get_gradients(None, H, ambrel.ADJOINT_DIFF), TypeError, None),
    (lambda c: c.get_gradients(VALUES, None, ambrel.ADJOINT_DIFF), TypeError, None),
    (lambda c: c.get_gradients(VALUES, korvo.PauliOperator({"Z0": 1.0}), ambrel.ADJOINT_DIFF), TypeError, None),
    (lambda c: c.get_gradients(VALUES, H, 1), TypeError, None),
    (lambda c: c(np.zeros(12).reshape(2, 6)), ValueError, None),
    (lambda c: c(None), TypeError, None),
    (lambda c: c.get_gradients(np.where(VALUES > 0.5, np.nan, VALUES), H, ambrel.ADJOINT_DIFF), ValueError,
     "params: value 5 is nan"),
    (lambda c: c.get_gradients_and_expectation(np.where(VALUES > 0.3, np.inf, VALUES), H, ambrel.ADJOINT_DIFF),
     ValueError, "params: value 2 is inf"),
    (lambda c: c.get_gradients(np.tile(-np.inf, 12), H, 2, ambrel.ADJOINT_DIFF), ValueError, "params: value 0 is -inf"),
    (lambda c: c(np.full((2, 3), np.nan)), ValueError, "params: value 0 is nan"),
    (lambda c: c.get_gradients([None] * 6, H, ambrel.ADJOINT_DIFF), ValueError, "params: value 0 is nan"),
    (lambda c: c.get_gradients(VALUES + 1j, H, ambrel.ADJOINT_DIFF), ValueError,
     "params: value 0 is not real: its imaginary part is 1.0"),
    (lambda c: c(VALUES.reshape(2, 3) + np.array([0, 0, 0, 0, 0, np.nan * 1j]).reshape(2, 3)), ValueError,
     "params: value 5 is not real: its imaginary part is nan"),
    (lambda c: ambrel.DiffMethod(99), ValueError, "DiffMethod: value 99 names no differentiation method"),
    (lambda c: c.Param([]), RuntimeError, "Error. Ambrel.Param : idxs shouldn't be without data."),
    (lambda c: c.Param([0]), RuntimeError, "Error. Ambrel.Param : the dims of idxs should be same with the parameter."),
    (lambda c: c.Param([0, 5]), RuntimeError,
     "Error. Ambrel.Param : the 1th idx out of the range of the parameter's 1th dim .Please check."),
    (lambda c: c.Param([2, 5]), RuntimeError,
     "Error. Ambrel.Param : the 0th idx out of the range of the parameter's 0th dim .Please check."),
    (lambda c: c.Param([0, 0], ""), RuntimeError,
     "Error. Ambrel.Param : Can't set '' as label to a data element in the parameter"),
    (lambda c: c.Param("nope"), RuntimeError, "Error. Ambrel.Param : not found a data with label 'nope' in the parameter"),
    (lambda c: c.Param([-1, 0]), TypeError, None),
    (lambda c: c.set_Param([3]), RuntimeError, None),
    (lambda c: c(VALUES.reshape(2, 3)).at([1]), IndexError, "entry 0 of the index list, index 1 is out of range for size 1"),
    (lambda c: c(np.tile(VALUES, 4).reshape(4, 2, 3)).at([4]), IndexError, "index 4 is out of range for size 4"),
    (lambda c: c(np.tile(VALUES, 4).reshape(4, 2, 3)).expval_hamiltonian(H, [7]), IndexError,
     "index 7 is out of range for size 4"),
    (lambda c: c(VALUES), IndexError, None),
    (lambda c: c(VALUES.reshape(2, 3)).at([0, 0]), IndexError, "the index list has 2 entries for 1 dimensions"),
    (lambda c: c(VALUES.reshape(2, 3)).expval_at([0]), IndexError, "expectation value 0 is out of range for size 0"),
    (lambda c: c(VALUES.reshape(2, 3)).expval_hamiltonian(H, [1]), IndexError, "index 1 is out of range for size 1"),
    (lambda c: c.get_gradients(VALUES, H, ambrel.ADJOINT_DIFF).at(6), IndexError, "gradient 6 is out of range for size 6"),
    (lambda c: c.get_gradients(VALUES, H, ambrel.ADJOINT_DIFF).at([0, 3]), IndexError,
     "entry 1 of the index list, index 3 is out of range for size 3"),
    (lambda c: c.get_gradients(np.tile(VALUES, 2), H, 2, ambrel.ADJOINT_DIFF).at(2), IndexError,
     "group 2 is out of range for size 2"),
    (lambda c: ambrel.Ambrel().set_Param([2**62]), ValueError, "the dims hold 4611686018427387904 elements"),
    (lambda c: c(VALUES.reshape(2, 3)).expval_hamiltonian(H, 4, "GPU"), RuntimeError, GPU_UNAVAILABLE),
    (lambda c: c(VALUES.reshape(2, 3)).expval_hamiltonian(H, 4, "cpu"), ValueError, None),
    (lambda c: korvo.CRX(1, 1, c.Param([0, 0])), ValueError, None),
])
def test_bad_arguments(call, error, text):
    c = small_circuit()
    with pytest.raises(error) as raised:
        call(c)
    if isinstance(text, tuple):
        assert any(t in str(raised.value) for t in text)
    elif text is not None:
        assert text in str(raised.value)
    assert c.mutable_parameter_total() == 6  # the interpreter and the circuit live on
    assert c.get_Param_dims() == [2, 3]


@pytest.mark.parametrize("make", [
    lambda v: np.asfortranarray(v.reshape(2, 3)),
    lambda v: np.repeat(v, 2)[::2],
    lambda v: v.astype(np.float32),
    lambda v: list(v),
    lambda v: v + 0j,
])
def test_arrays_are_read_as_their_c_contiguous_copy(make):
    c = small_circuit()
    values = np.linspace(0.1, 0.6, 6)
    expected = c.get_gradients(values, H, ambrel.ADJOINT_DIFF).gradients()
    converted = make(values)
    if isinstance(converted, np.ndarray) and converted.ndim > 1:
        with pytest.warns(UserWarning):
            got = c.get_gradients(converted, H, ambrel.ADJOINT_DIFF).gradients()
        expected = c.get_gradients(np.ascontiguousarray(converted).ravel(), H, ambrel.ADJOINT_DIFF).gradients()
    else:
        got = c.get_gradients(converted, H, ambrel.ADJOINT_DIFF).gradients()
        if converted is not None and getattr(converted, "dtype", None) == np.float32:
            expected = c.get_gradients(converted.astype(np.float64), H, ambrel.ADJOINT_DIFF).gradients()
    assert got == expected


@pytest.mark.parametrize("kind, make", [
    ("U3", lambda q, p: korvo.U3(q, p, 0.1, 0.2)),
    ("U3", lambda q, p: korvo.U3(q, 0.3, p, 0.2)),
    ("U2", lambda q, p: korvo.U2(q, 0.5, p)),
    ("RPHI", lambda q, p: korvo.RPHI(q, 0.7, p)),
    ("U4", lambda q, p: korvo.U4(q, 0.1, 0.2, 0.3, p)),
    ("CU", lambda q, p: korvo.CU(q, q + 1, 0.3, 0.2, 0.1, p)),
])
def test_gradients_refuse_kinds_without_a_derivative_whatever_their_fixed_angles(kind, make, capfd):
    c = ambrel.Ambrel()
    c.set_Param([2])
    c << korvo.RY(0, c.Param([0])) << make(0, c.Param([1]))
    c.display_ansatz()
    before = capfd.readouterr().out
    h = korvo.Hamiltonian({"Z0": 1.0})
    for call in (lambda: c.get_gradients([0.3, 0.4], h, ambrel.ADJOINT_DIFF),
                 lambda: c.get_gradients_and_expectation([0.3, 0.4], h, ambrel.ADJOINT_DIFF)):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == "Cannot implement gradient for GateType:" + kind
    c.display_ansatz()
    assert capfd.readouterr().out == before
    # The circuit still evaluates as it did: the refusal changed nothing.
    assert len(c(np.array([0.3, 0.4])).at([0]).gate_operations()) == 2
