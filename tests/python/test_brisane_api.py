"""Module brisane's API: entry, registration order, texts, overload resolution and refusals."""

import math
import subprocess
import sys

import numpy as np
import pytest

import brisane
import korvo


def run_python(code):
    try:  # the limit is a hang check
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=120)
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"a child interpreter hung: no end within {hung.timeout} s\n{code}\n{hung.stderr}")
    return run.stdout.split("\n")


def test_import_without_the_companion_module():
    code = (
        "import sys, brisane\n"
        "assert 'korvo' not in sys.modules\n"
        "print(brisane.StateVector(2).dim())\n"
        "for circuit in (None, object()):\n"
        "    try:\n        brisane.Unitary(circuit)\n    except TypeError:\n        print('TypeError')\n"
        "try:\n    brisane.StateVector().evolve(None)\nexcept TypeError:\n    print('TypeError')\n"
        "import korvo\n"
        "u = brisane.Unitary(korvo.QCircuit() << korvo.create_gate('X', [0]))\n"
        "print(u.ndarray()[0, 1].real)\n"
        "print(brisane.Unitary.__init__.__doc__.splitlines()[0])\n")
    out = run_python(code)
    assert out[:5] == ["4", "TypeError", "TypeError", "TypeError", "1.0"]
    # Imported after brisane, the companion's class is named by its core type.
    assert "qcircuit: Korvo3::QCircuit" in out[5]


def test_module_namespace():
    names = {n for n in dir(brisane) if not n.startswith("__")}
    assert names == {"hellinger_distance", "hellinger_fidelity", "KL_divergence", "Matrix", "RozudavChannel", "Chi",
                     "Choi", "SuperOp", "PTM", "Kraus", "StateSystemType", "Unitary", "DensityMatrix", "StateVector",
                     "KorvoWarning"}
    assert brisane.__doc__ is None
    with pytest.raises(AttributeError):
        brisane.Q2Q1Q0
    for cls in (brisane.Matrix, brisane.Unitary, brisane.DensityMatrix, brisane.StateVector):
        assert cls.__module__ == "brisane"
        assert cls.__hash__ is None
        assert cls.__bases__ != (brisane.Matrix,)
    with pytest.raises(AttributeError):
        brisane.Matrix().extra = 1


def test_state_system_type():
    kind = brisane.StateSystemType
    assert kind(1) == kind.Q2Q1Q0 and kind.Q2Q1Q0.value == 1 and int(kind.Q2Q1Q0) == 1
    assert kind.Q2Q1Q0 != 1 and not kind.Q2Q1Q0 == 1
    assert repr(kind.Q2Q1Q0) == "<StateSystemType.Q2Q1Q0: 1>" and str(kind.Q2Q1Q0) == "StateSystemType.Q2Q1Q0"
    assert list(kind.__members__) == ["Q2Q1Q0"]
    assert kind.__doc__ == ("Members:\n\n  Q2Q1Q0 : if '10' is a quantum state,the qubit 1 will be '1', "
                            "and the qubit 0 will be '0")
    # A number that names no system type is refused where it is made; one that is no 32-bit unsigned is no match.
    for bad in (0, 5, 99, 2**32 - 1):
        with pytest.raises(ValueError, match=f"^StateSystemType: value {bad} names no system type; the only one is "
                                             "Q2Q1Q0 = 1$"):
            kind(bad)
    for bad in (-1, 2**32):
        with pytest.raises(TypeError):
            kind(bad)


def test_registration_order_in_signatures():
    # Every class of the module exists before any member is added, so a class registered later is named too.
    init = brisane.DensityMatrix.__init__.__doc__
    assert "6. __init__(self: brisane.DensityMatrix, other: brisane.StateVector) -> None" in init
    assert "2. __init__(self: brisane.DensityMatrix, other: brisane.DensityMatrix) -> None" in init
    assert brisane.StateVector.get_density_matrix.__doc__.startswith(
        "get_density_matrix(self: brisane.StateVector) -> brisane.Matrix\n")
    # The circuit's class is named as the import order allows; the enumeration came first.
    assert brisane.Unitary.__init__.__doc__.splitlines()[0].endswith(
        "system_type: brisane.StateSystemType = <StateSystemType.Q2Q1Q0: 1>) -> None")


def test_docstrings_of_one_and_of_several_overloads():
    assert brisane.Unitary.ndarray.__doc__ == (
        "ndarray(self: brisane.Unitary) -> numpy.ndarray[numpy.complex128]\n\n"
        "\n@brief Generate a numpy.ndarray object using data in self\n\n@return  a numpy.ndarray object\n"
        "            \n")
    entry = "\n\n\n@brief Construct Matrix using data.\n            \n"
    assert brisane.Matrix.__init__.__doc__ == (
        "__init__(*args, **kwargs)\nOverloaded function.\n\n"
        "1. __init__(self: brisane.Matrix) -> None" + entry + "\n"
        "2. __init__(self: brisane.Matrix, data: numpy.ndarray[numpy.complex128[m, n]]) -> None" + entry)
    assert brisane.Matrix.__str__.__doc__ == "__str__(self: brisane.Matrix) -> str\n"


X_CIRCUIT = korvo.QCircuit() << korvo.create_gate("X", [0])
COMPLEX_2x2 = np.array([[0.5, 0.5j], [-0.5j, 0.5]])


# (call, what it must give): each row picks one form of an overloaded name.
@pytest.mark.parametrize("call, check", [
    (lambda: brisane.Matrix(), lambda m: (m.row_total(), m.col_total()) == (0, 0)),
    (lambda: brisane.Matrix(COMPLEX_2x2), lambda m: m.at(0, 1) == 0.5j),
    (lambda: brisane.Matrix([[1, 2], [3, 4]]), lambda m: m.at(1, 0) == 3 and m.col_total() == 2),
    (lambda: brisane.Matrix(np.arange(3.0)), lambda m: (m.row_total(), m.col_total()) == (3, 1)),
    (lambda: brisane.Matrix(np.asfortranarray(np.arange(6.0).reshape(2, 3))), lambda m: m.at(0, 2) == 2),
    (lambda: brisane.Matrix(np.arange(12.0).reshape(3, 4)[::2, ::3]), lambda m: m.at(1, 1) == 11),
    (lambda: brisane.StateVector(), lambda s: list(s.ndarray()) == [1, 0]),
    (lambda: brisane.StateVector(3), lambda s: s.dim() == 8),
    (lambda: brisane.StateVector({0: 1, 3: 1}), lambda s: np.allclose(s.ndarray(), np.array([1, 0, 0, 1]) / 2**.5)),
    (lambda: brisane.StateVector([1, 1j]), lambda s: np.allclose(s.ndarray(), np.array([1, 1j]) / 2**.5)),
    (lambda: brisane.StateVector(np.array([[0.6], [0.8]])), lambda s: np.allclose(s.ndarray(), [0.6, 0.8])),
    (lambda: brisane.StateVector(np.array([0, 1, 0])), lambda s: np.allclose(s.ndarray(), [0, 1, 0, 0])),
    (lambda: brisane.StateVector(brisane.StateVector(2)), lambda s: s == brisane.StateVector(2)),
    (lambda: brisane.DensityMatrix(), lambda d: np.allclose(d.ndarray(), [[1, 0], [0, 0]])),
    (lambda: brisane.DensityMatrix(2), lambda d: d.dim() == 4),
    (lambda: brisane.DensityMatrix([[0.5, 0.5j], [-0.5j, 0.5]]), lambda d: d.at(0, 1) == 0.5j),
    (lambda: brisane.DensityMatrix(COMPLEX_2x2), lambda d: d.at(1, 0) == -0.5j),
    (lambda: brisane.DensityMatrix(brisane.StateVector()), lambda d: d == brisane.DensityMatrix()),
    (lambda: brisane.Unitary(X_CIRCUIT, brisane.StateSystemType.Q2Q1Q0), lambda u: u == brisane.Unitary(X_CIRCUIT)),
    (lambda: brisane.Unitary(qcircuit=X_CIRCUIT), lambda u: u == brisane.Unitary(X_CIRCUIT)),
])
def test_overload_resolution(call, check):
    assert check(call())


X = np.array([[0, 1], [1, 0]], dtype=complex)
Z = np.diag([1.0, -1.0]).astype(complex)
TWO = np.array([[1, 2], [3, 4]], dtype=complex)


def non_cp_choi():
    # rho -> X rho X - Z rho Z: Hermitian-preserving, not completely positive.
    return brisane.Choi(brisane.Kraus(left=[X, Z], right=[X, -Z]))


def raising(x):
    raise ValueError("raised by the density function")


# (call, exception, text it must contain): every refusal reaches Python as its exception.
@pytest.mark.parametrize("call, exception, text", [
    (lambda: brisane.Unitary(None), TypeError, "__init__(): incompatible constructor arguments"),
    (lambda: brisane.Unitary(5), TypeError, "Invoked with: 5"),
    (lambda: brisane.Unitary(X_CIRCUIT, 1), TypeError, "brisane.StateSystemType"),
    (lambda: brisane.Matrix(np.zeros((2, 2, 2))), TypeError, "1. brisane.Matrix()"),
    (lambda: brisane.Matrix("ab"), TypeError, "incompatible constructor"),
    (lambda: brisane.Matrix(None), TypeError, "incompatible constructor"),
    (lambda: brisane.Matrix(np.eye(2)).at(-1, 0), TypeError, "incompatible function arguments"),
    (lambda: brisane.Matrix(np.array([[1, math.nan]])), ValueError,
     "data: element (0, 1) is (nan+0j); the values must be finite numbers"),
    (lambda: brisane.Matrix(np.diag([1, -math.inf])), ValueError, "data: element (1, 1) is (-inf+0j)"),
    (lambda: brisane.Matrix(np.array([[1], [complex(0, math.inf)]])), ValueError, "data: element (1, 0) is infj"),
    (lambda: brisane.Matrix(np.array([[None, 1]])), ValueError, "data: element (0, 0) is (nan+nanj)"),
    (lambda: brisane.Matrix(np.eye(2)).at(0.5, 0), TypeError, "at(): incompatible function arguments"),
    (lambda: brisane.StateVector("ab"), TypeError, "6. brisane.StateVector(qbit_total: int)"),
    (lambda: brisane.StateVector(-1), TypeError, "incompatible constructor"),
    (lambda: brisane.StateVector({-1: 1}), TypeError, "incompatible constructor"),
    (lambda: brisane.StateVector(np.zeros((2, 2))), TypeError, "incompatible constructor"),
    (lambda: brisane.StateVector(brisane.DensityMatrix()), TypeError, "incompatible constructor"),
    (lambda: brisane.StateVector([math.nan, 1]), ValueError, "data: element 0 is (nan+0j)"),
    (lambda: brisane.StateVector([1, math.inf]), ValueError, "data: element 1 is (inf+0j)"),
    (lambda: brisane.StateVector(np.array([None, 1])), ValueError, "data: element 0 is (nan+nanj)"),
    (lambda: brisane.StateVector(np.array([1, complex(0, -math.inf)])), ValueError, "data: element 1 is -infj"),
    (lambda: brisane.StateVector({0: 1, 3: math.nan}), ValueError, "data: the amplitude of 3 is (nan+0j)"),
    (lambda: brisane.StateVector([0, 0]), RuntimeError, ""),
    (lambda: brisane.StateVector([]), RuntimeError, ""),
    (lambda: brisane.StateVector(2).at(4), IndexError, "StateVector.at: index 4 lies outside the 4 amplitudes"),
    (lambda: brisane.StateVector(3).at(2**63), IndexError, "index 9223372036854775808 lies outside the 8 amplitudes"),
    (lambda: brisane.StateVector([1]).at(1), IndexError, "index 1 lies outside the 1 amplitudes"),
    (lambda: brisane.StateVector().evolve(None), TypeError, "evolve(): incompatible function arguments"),
    (lambda: brisane.StateVector().update_by_evolve(5), TypeError, "incompatible function arguments"),
    (lambda: brisane.DensityMatrix().evolve(None), TypeError, "incompatible function arguments"),
    (lambda: brisane.DensityMatrix(None), TypeError, "incompatible constructor"),
    (lambda: brisane.DensityMatrix(np.zeros((2, 2, 2))), TypeError, "incompatible constructor"),
    (lambda: brisane.DensityMatrix([[1, 1], [0, 0]]), RuntimeError, ""),
    (lambda: brisane.DensityMatrix(np.diag([1.5, -0.5])), RuntimeError, ""),
    (lambda: brisane.DensityMatrix([[]]), RuntimeError, ""),
    (lambda: brisane.StateVector(2).evolve(X_CIRCUIT), RuntimeError,
     "the circuit spans 1 qubit but the state has 2 qubits"),
    (lambda: brisane.Unitary(korvo.QCircuit() << korvo.create_gate("X", [40])), MemoryError, ""),
    (lambda: brisane.DensityMatrix(40), MemoryError, ""),
    (lambda: brisane.StateVector(64), RuntimeError, "64 qubits"),
    (lambda: brisane.DensityMatrix(2).evolve(X_CIRCUIT), RuntimeError,
     "the circuit spans 1 qubit but the density matrix has 2 qubits"),
    (lambda: brisane.RozudavChannel(), TypeError, "brisane.RozudavChannel: No constructor defined!"),
    (lambda: brisane.Chi(None), TypeError, "incompatible constructor arguments"),
    (lambda: brisane.Choi(X), TypeError, "incompatible constructor arguments"),
    (lambda: brisane.Kraus(None), TypeError, "12. brisane.Kraus(other: brisane.Kraus)"),
    (lambda: brisane.Kraus("ab"), TypeError, "incompatible constructor arguments"),
    (lambda: brisane.Kraus(np.zeros((2, 2, 2, 2))), TypeError, "incompatible constructor arguments"),
    (lambda: brisane.Kraus([TWO, np.eye(4)]), RuntimeError, "Dim of input"),
    (lambda: brisane.Kraus([[[math.nan, 0], [0, 1]]]), ValueError, "left[0]: element (0, 0) is (nan+0j)"),
    (lambda: brisane.Kraus([X], [X, np.diag([1, math.inf])]), ValueError, "right[1]: element (1, 1) is (inf+0j)"),
    (lambda: brisane.Kraus([brisane.Matrix(X)], [brisane.Matrix(X - math.inf)]), ValueError,
     "data: element (0, 0) is (-inf+0j)"),
    (lambda: brisane.Kraus(np.diag([1, math.inf])), ValueError, "matrix: element (1, 1) is (inf+0j)"),
    (lambda: brisane.Kraus(brisane.Matrix(np.diag([1, math.nan]))), ValueError, "data: element (1, 1) is"),
    (lambda: brisane.Kraus(left=[TWO, TWO], right=[TWO]), RuntimeError, ""),
    (lambda: brisane.Kraus().evolve(brisane.DensityMatrix()), RuntimeError, ""),
    (lambda: brisane.Kraus(X).evolve(brisane.DensityMatrix(2)), RuntimeError, "\nError: "),
    (lambda: brisane.PTM(brisane.Kraus(X)).evolve(brisane.StateVector(2)), RuntimeError, "\nError: "),
    (lambda: brisane.Kraus(np.eye(4)).evolve(brisane.StateVector()), RuntimeError, "\nError: "),
    (lambda: brisane.Chi(brisane.Kraus(X)).evolve(None), TypeError, "incompatible function arguments"),
    (lambda: brisane.Kraus(X).left_push_back(None), TypeError, "incompatible function arguments"),
    (lambda: brisane.Kraus(non_cp_choi()), RuntimeError, "not completely positive"),
    # Operators of 1e200 give a Choi matrix of infinities: the conversion refuses it before any decomposition.
    (lambda: brisane.Kraus(brisane.Choi(brisane.Kraus([1e200 * X]))), ValueError,
     "converting Kraus to Choi: the result is not finite: element (1, 1) is (inf+0j)"),
    (lambda: brisane.hellinger_distance({}, {}), RuntimeError,
     "\t<Problem> Here, the probability values'sum of p is not 1 using +- 1e-6 as tolerance \n"),
    (lambda: brisane.hellinger_distance([0.5], [0.5]), TypeError, "    2. (p: dict[str, float]"),
    (lambda: brisane.hellinger_distance({0: 1, "a": 0}, {0: 1}), TypeError, "incompatible function arguments"),
    (lambda: brisane.hellinger_fidelity({0.5: 1}, {0: 1}), TypeError, "incompatible function arguments"),
    (lambda: brisane.hellinger_fidelity({0: -0.5, 1: 1.5}, {0: 1}), RuntimeError, "no negative"),
    (lambda: brisane.KL_divergence([-0.1, 1.1], [0.5, 0.5]), RuntimeError,
     "\t<Problem> Here, the 0th probability value of p is negative\n"),
    (lambda: brisane.KL_divergence([0.5, 0.5], [1.0]), RuntimeError, ""),
    (lambda: brisane.KL_divergence(None, lambda x: 1.0, 0.0, 1.0), TypeError, "incompatible function arguments"),
    (lambda: brisane.KL_divergence(lambda x: 1.0, None, 0.0, 1.0), TypeError, "incompatible function arguments"),
    (lambda: brisane.KL_divergence("p", "q", 0.0, 1.0), TypeError, "incompatible function arguments"),
    (lambda: brisane.KL_divergence(lambda x: 1.0, lambda x: 1.0, 0.0, 1.0, 0.0), RuntimeError, ""),
    (lambda: brisane.KL_divergence(lambda x: 1.0, lambda x: 1.0, 0.0, math.inf), RuntimeError, ""),
    (lambda: brisane.KL_divergence(lambda x: 1.0, lambda x: 1.0, 2.0**53 - 10, 2.0**53 + 10, 1.0), RuntimeError,
     "the step is too small for the interval: x + dx rounds back to x near x = 9007199254741002, where doubles lie "
     "2 apart (dx = 1)"),
    (lambda: brisane.KL_divergence(lambda x: 1.0, lambda x: 1.0, -1e300, 0.0, 1e270), RuntimeError,
     "x + dx rounds back to x near x = -1e+300, where doubles lie 1.487016908477783e+284 apart"),
    (lambda: brisane.KL_divergence(lambda x: 1.0, lambda x: 1.0, 0.0, 1.0, 1e-13), RuntimeError,
     "the step is too small for the interval: it takes 1e+13 steps, more than the limit of 1e12"),
    (lambda: brisane.KL_divergence(raising, lambda x: 1.0, 0.0, 1.0), ValueError, "raised by the density function"),
    (lambda: brisane.KL_divergence(lambda x: 1.0, lambda x: "q", 0.0, 1.0), RuntimeError,
     "Unable to cast Python instance of type"),
    (lambda: brisane.KL_divergence(lambda x: -1.0, lambda x: 1.0, 0.0, 1.0), RuntimeError,
     "generate a negative probability value by probability density function p"),
    # A density value that is not finite would make the sum inf or nan.
    (lambda: brisane.KL_divergence(lambda x: math.inf, lambda x: math.inf, 0, 1, 0.01), RuntimeError,
     "\t<Request> Probability values should be finite\n\t<Problem> Here, generate the value inf by probability "
     "density function p at x = 0 \n"),
    (lambda: brisane.KL_divergence(lambda x: 1.0, lambda x: math.nan if x >= 0.5 else 1.0, 0, 1, 0.25), RuntimeError,
     "generate the value nan by probability density function q at x = 0.5 \n"),
    (lambda: brisane.KL_divergence(lambda x: 1.0, lambda x: -math.inf, 0, 1, 0.25), RuntimeError,
     "generate a negative probability value by probability density function q"),
])
def test_refusals(call, exception, text):
    with pytest.raises(exception) as error:
        call()
    assert text in str(error.value)


# A circuit spans qubit 0 up to its highest qubit, whether it touches the lower ones or not.
@pytest.mark.parametrize("state_class, owner, noun", [
    (brisane.StateVector, "StateVector", "state"),
    (brisane.DensityMatrix, "DensityMatrix", "density matrix"),
])
@pytest.mark.parametrize("method", ["evolve", "update_by_evolve"])
@pytest.mark.parametrize("circuit, span, remedy", [
    (X_CIRCUIT, "1 qubit", "put an I gate on qubit 1 to widen the circuit to the {noun}"),
    (korvo.QCircuit() << korvo.create_gate("X", [2]), "3 qubits",
     "keep the circuit's qubits below 2, or make the {noun} of 3 qubits"),
    (korvo.QCircuit(), "0 qubits", "put an I gate on qubit 1 to widen the circuit to the {noun}"),
])
def test_a_circuit_of_another_width_is_refused_naming_both(state_class, owner, noun, method, circuit, span, remedy):
    state = state_class(2)
    with pytest.raises(RuntimeError) as error:
        getattr(state, method)(circuit)
    assert str(error.value) == (
        f"{owner}::update_by_evolve: the circuit spans {span} but the {noun} has 2 qubits; "
        f"a circuit spans qubit 0 up to its highest qubit, and that span must equal the {noun}'s qubit count: "
        + remedy.format(noun=noun))
    assert state == state_class(2)


def test_comparisons_give_way_to_other_types():
    for value in (brisane.Matrix(), brisane.StateVector(), brisane.DensityMatrix(), brisane.Unitary(X_CIRCUIT)):
        assert not value == 1 and value != None and not value == "x"  # noqa: E711
        with pytest.raises(TypeError):
            hash(value)
    assert brisane.StateVector() != brisane.DensityMatrix()


@pytest.mark.parametrize("push", [
    lambda k: k.left_push_back(np.diag([1, math.nan])),
    lambda k: k.right_push_back(np.diag([math.inf, 1])),
    lambda k: k.left_push_back(brisane.Matrix(np.diag([1, math.nan]))),
    lambda k: k.right_push_back(brisane.Matrix(np.diag([1, -math.inf]))),
])
def test_kraus_refuses_a_non_finite_operator_and_keeps_its_lists(push):
    kraus = brisane.Kraus([X], [X])
    # A Matrix refuses the value itself; an array reaches the push, which refuses it.
    with pytest.raises(ValueError, match="^(val|data): element"):
        push(kraus)
    assert kraus == brisane.Kraus([X], [X])
    assert len(kraus.left()) == 1 and len(kraus.right()) == 1


def test_failed_update_leaves_the_state_unchanged():
    state = brisane.StateVector([0.6, 0.8j])
    before = state.ndarray()
    with pytest.raises(RuntimeError):
        state.update_by_evolve(korvo.QCircuit() << korvo.create_gate("H", [1]))
    assert np.array_equal(state.ndarray(), before)
