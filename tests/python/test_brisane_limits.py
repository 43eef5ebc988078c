"""Module brisane at the edges of what its objects hold: amplitude indices past any state, empty channels, and
values that are not finite, given or produced. Calls that once killed the interpreter run in a child interpreter."""

import json
import math
import re
import subprocess
import sys

import numpy as np
import pytest

import brisane
import korvo

LARGEST = sys.float_info.max
KRAUS_FORMS = ("Choi", "SuperOp", "Chi", "PTM")


def child_outcomes(code):
    """The JSON that `code` prints in a child interpreter, which must end normally."""
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    return json.loads(run.stdout)


OUTCOME = r"""
import json, numpy as np, brisane
def outcome(call):
    try:
        call()
        return ["built", ""]
    except Exception as error:
        return [type(error).__name__, str(error)]
"""


# Indices ----------------------------------------------------------------------------------


@pytest.mark.parametrize("index", [0, 1, 6, 1000, 1024])
def test_an_amplitude_map_takes_the_qubits_of_its_largest_index(index):
    state = brisane.StateVector({index: 2 - 1j})
    expected = np.zeros(2**index.bit_length(), dtype=complex)
    expected[index] = (2 - 1j) / abs(2 - 1j)
    assert np.allclose(state.ndarray(), expected, rtol=0, atol=1e-15)


def test_amplitude_indices_past_any_state_are_refused():
    # Index + 1 once wrapped to 0 for the largest key, and the amplitude was written before the one allocated.
    keys = [2**64 - 1, 2**64 - 2, 2**63, 2**62, 2**58, 2**58 - 1, 2**50]
    out = child_outcomes(OUTCOME + f"""
print(json.dumps([[outcome(lambda: brisane.StateVector({{key: 1.0}})),
                   outcome(lambda: brisane.StateVector({{0: 1.0, key: 0.5j}}))] for key in {keys}]))
""")
    for key, outcomes in zip(keys, out):
        for kind, text in outcomes:
            if key.bit_length() > 58:
                assert kind == "RuntimeError"
                assert text == (f"StateVector: amplitude index {key} needs {key.bit_length()} qubits, more than a "
                                "dense matrix can index")
            else:  # indexable, but no machine holds 2^51 or more amplitudes
                assert kind == "MemoryError"


@pytest.mark.parametrize("call, text", [
    (lambda: brisane.Unitary(korvo.QCircuit() << korvo.create_gate("X", [31])),
     "Unitary: the matrix of 32 qubits needs 2^68 bytes (256 EiB)"),
    (lambda: brisane.Unitary(korvo.QCircuit() << korvo.create_gate("H", [40])),
     "Unitary: the matrix of 41 qubits needs 2^86 bytes (67108864 EiB)"),
    (lambda: brisane.Unitary(korvo.QCircuit() << korvo.create_gate("X", [28])),
     "Unitary: the matrix of 29 qubits needs 2^62 bytes (4 EiB)"),
    (lambda: brisane.StateVector(50), "StateVector: the state of 50 qubits needs 2^54 bytes (16 PiB)"),
    (lambda: brisane.StateVector({2**50: 1.0}), "StateVector: the state of 51 qubits needs 2^55 bytes (32 PiB)"),
    (lambda: brisane.DensityMatrix(40), "DensityMatrix: the density matrix of 40 qubits needs 2^84 bytes (16777216 EiB)"),
    (lambda: brisane.DensityMatrix(27), "DensityMatrix: the density matrix of 27 qubits needs 2^58 bytes (256 PiB)"),
    (lambda: brisane.StateVector(20).get_density_matrix(),
     "StateVector::get_density_matrix: the density matrix of a state of 1048576 amplitudes needs 2^44 bytes (16 TiB)"),
    (lambda: brisane.DensityMatrix(brisane.StateVector(20)),
     "DensityMatrix: the density matrix of a state of 1048576 amplitudes needs 2^44 bytes (16 TiB)"),
])
def test_a_matrix_too_large_for_memory_names_its_size(call, text):
    # 16 bytes per complex element; from 2^63 bytes refused without trying,
    # below that refused for what the process's memory leaves.
    with pytest.raises(MemoryError) as error:
        call()
    assert re.fullmatch(re.escape(text) + r", more than (can be allocated|the [0-9.]+ [KMGTPE]iB \([0-9]+ bytes\) "
                        r"this process may still allocate \(its memory limits and the machine's available memory "
                        r"leave no more\))", str(error.value)), str(error.value)


# Empty channels ---------------------------------------------------------------------------


def empty_text(form):
    return (f"converting Kraus to {form}: the channel is empty (input dimension 0, output dimension 0); a channel "
            "needs operators of at least one row and one column")


def test_no_form_takes_an_empty_channel():
    out = child_outcomes(OUTCOME + """
def cleared():
    k = brisane.Kraus(np.eye(2))
    k.clear()
    return k
sources = {"Kraus()": brisane.Kraus, "Kraus([])": lambda: brisane.Kraus([]),
           "Kraus([], [])": lambda: brisane.Kraus([], []), "cleared": cleared}
out = {}
for name, source in sources.items():
    for form in ("Choi", "SuperOp", "Chi", "PTM"):
        out[f"{form}({name})"] = outcome(lambda: getattr(brisane, form)(source()))
        out[f"Kraus({form}({name}))"] = outcome(lambda: brisane.Kraus(getattr(brisane, form)(source())))
print(json.dumps(out))
""")
    assert len(out) == 32
    for call, (kind, text) in out.items():
        form = call.removeprefix("Kraus(").split("(")[0]
        assert (kind, text) == ("RuntimeError", empty_text(form)), call


def test_an_operator_without_rows_or_columns_is_refused():
    out = child_outcomes(OUTCOME + """
out = []
for shape in [(0, 0), (0, 2), (2, 0)]:
    z = np.zeros(shape, complex)
    calls = [lambda: brisane.Kraus(z), lambda: brisane.Kraus(matrix=z), lambda: brisane.Kraus(brisane.Matrix(z)),
             lambda: brisane.Kraus([z]), lambda: brisane.Kraus([z], [z]), lambda: brisane.Kraus([brisane.Matrix(z)]),
             lambda: brisane.Kraus().left_push_back(z), lambda: brisane.Kraus().right_push_back(brisane.Matrix(z)),
             lambda: brisane.Kraus(brisane.Choi(brisane.Kraus(z)))]
    out.append([shape, [outcome(call) for call in calls]])
print(json.dumps(out))
""")
    for (rows, cols), outcomes in out:
        assert len(outcomes) == 9
        for outcome in outcomes:
            assert outcome == ["RuntimeError", f"Kraus: an operator of {rows} x {cols} has no elements; a channel "
                                               "needs operators of at least one row and one column"]


def test_the_empty_kraus_channel_copies_and_refuses_evolution():
    copy = brisane.Kraus(brisane.Kraus())
    assert (copy.left(), copy.right(), copy.get_input_dim(), copy.get_output_dim()) == ([], [], 0, 0)
    for state in (brisane.DensityMatrix(), brisane.StateVector({0: 1})):
        with pytest.raises(RuntimeError, match="The count of state's qbits should be same"):
            copy.evolve(state)


# Values that are not finite ---------------------------------------------------------------


HUGE = brisane.Kraus(np.eye(2, dtype=complex) * 1e200)
OVERFLOW = "; the values overflow double precision"


@pytest.mark.parametrize("call, head", [
    (lambda: brisane.Choi(HUGE), "converting Kraus to Choi: the result is not finite: element (0, 0) is (inf+0j)"),
    (lambda: brisane.SuperOp(HUGE),
     "converting Kraus to SuperOp: the result is not finite: element (0, 0) is (inf+0j)"),
    (lambda: brisane.Chi(HUGE), "converting Kraus to Chi: the result is not finite: element ("),
    (lambda: brisane.PTM(HUGE), "converting Kraus to PTM: the result is not finite: element ("),
    (lambda: HUGE.evolve(brisane.DensityMatrix(1)), "Kraus::evolve: the result is not finite: element (0, 0) is (inf+0j)"),
    (lambda: HUGE.evolve(brisane.StateVector(1)), "Kraus::evolve: the result is not finite: element (0, 0) is (inf+0j)"),
])
def test_a_result_that_is_not_finite_raises_value_error_naming_the_operation(call, head):
    with pytest.raises(ValueError) as error:
        call()
    assert str(error.value).startswith(head) and str(error.value).endswith(OVERFLOW)


@pytest.mark.parametrize("scale", [1e150, 9e153, 1e154, 1.3e154, 1e155])
def test_channels_near_the_largest_double_give_the_image_or_refuse(scale):
    # s J (J all ones) maps |+><+| to 2 s^2 J, which passes the largest double from s = 1e154 on.
    kraus = brisane.Kraus(np.full((2, 2), scale, dtype=complex))
    image = 2 * scale * scale
    forms = {"Kraus": kraus}
    for name in KRAUS_FORMS:
        try:
            forms[name] = getattr(brisane, name)(kraus)
        except ValueError as error:
            assert str(error).startswith(f"converting Kraus to {name}: the result is not finite")
    if scale <= 1e150:
        assert len(forms) == 5
    plus = brisane.DensityMatrix(np.full((2, 2), 0.5, dtype=complex))
    for name, form in forms.items():
        assert form == type(form)(kraus)
        try:
            out = form.evolve(plus).ndarray()
        except ValueError as error:
            assert str(error).startswith(f"{name}::evolve: the result is not finite")
            continue
        assert image <= LARGEST, name
        assert np.allclose(out, np.full((2, 2), image), rtol=1e-12, atol=0), name


@pytest.mark.parametrize("scale", [1e-150, 1.0, 1e150, 1e154, 1.3e154])
def test_kraus_from_a_choi_matrix_of_any_finite_scale(scale):
    # The Choi matrix of s X has the eigenvalue 2 s^2, past the largest double for s = 1e154, while s X is finite.
    x = np.array([[0, 1], [1, 0]], dtype=complex)
    back = brisane.Kraus(brisane.Choi(brisane.Kraus(scale * x))).left()
    assert len(back) == 1
    op = back[0].ndarray() / scale
    phase = op[0, 1]
    assert np.isclose(abs(phase), 1, rtol=0, atol=1e-12) and np.allclose(op, phase * x, rtol=0, atol=1e-12)


def choi_of(left, right):
    """sum_k vec(A_k) vec(B_k)^dagger, stacking columns."""
    return sum(np.outer(a.flatten("F"), b.flatten("F").conj()) for a, b in zip(left, right))


CP_SCALES = [1e-3, 1.0, 1e3, 1e6, 1e7, 1e10, 1e50, 1e100, 1e150, 1e154]


@pytest.mark.parametrize("scale", CP_SCALES)
def test_completely_positive_maps_of_any_scale_convert_back_to_kraus(scale):
    # Random two-operator maps of Kraus norm `scale`: completely positive by construction, whatever their size.
    rng = np.random.default_rng(int(math.log10(scale)) + 400)
    for _ in range(5):
        units = [rng.normal(size=(2, 2)) + 1j * rng.normal(size=(2, 2)) for _ in range(2)]
        units = [a / np.linalg.norm(a) for a in units]
        expected = choi_of(units, units)
        kraus = brisane.Kraus([scale * a for a in units])
        for name in KRAUS_FORMS:
            try:  # only where a matrix on the way passes the largest double
                form = getattr(brisane, name)(kraus)
                back = brisane.Kraus(form)
            except ValueError as error:
                assert scale >= 1e154, error
                assert str(error).startswith((f"converting Kraus to {name}: the result is not finite",
                                              f"converting {name} to Kraus: the Choi matrix is not finite")), error
                continue
            assert back.right() == [], name
            ops = [m.ndarray() / scale for m in back.left()]
            assert np.linalg.norm(choi_of(ops, ops) - expected) <= 1e-9 * np.linalg.norm(expected), name


E = [[np.zeros((2, 2), complex) for _ in range(2)] for _ in range(2)]
for _row in range(2):
    for _col in range(2):
        E[_row][_col][_row, _col] = 1


@pytest.mark.parametrize("scale", [1e-300, 1e-3, 1.0, 1e7, 1e100, 1e300])
def test_the_transpose_map_of_any_scale_is_refused(scale):
    # s times the transpose map has the Choi matrix s SWAP, with the eigenvalue -s and largest part s.
    root = math.sqrt(scale)
    left = [root * E[low][high] for high in range(2) for low in range(2)]
    right = [root * E[high][low] for high in range(2) for low in range(2)]
    assert np.allclose(choi_of(left, right) / scale, np.eye(4)[[0, 2, 1, 3]], rtol=0, atol=1e-15)
    kraus = brisane.Kraus(left, right)
    limit = "-1e-4" if scale == 1 else f"{-1e-4 * scale:.6g}"
    for name in KRAUS_FORMS:
        with pytest.raises(RuntimeError) as error:
            brisane.Kraus(getattr(brisane, name)(kraus))
        text = str(error.value)
        assert text.startswith("Kraus: the Choi matrix has the eigenvalue -"), (name, text)
        assert text.endswith(f" below {limit}: the map is not completely positive"), (name, text)
        lowest = float(text.split("eigenvalue ")[1].split(" below")[0])
        assert math.isclose(lowest, -scale, rel_tol=1e-5), (name, text)


def images(left, right, inputs):
    """rho -> sum_k A_k rho B_k^dagger on each input."""
    return [sum(a @ x @ b.conj().T for a, b in zip(left, right)) for x in inputs]


@pytest.mark.parametrize("scale", [1e-150, 1e-75, 1e-5, 1.0, 1e5, 1e75, 1e150])
def test_maps_of_any_scale_convert_to_kraus_pairs_that_give_them_back(scale):
    # Operators times `scale`: the Choi matrix of a map with independent left and right lists is not Hermitian at
    # any scale (its decomposition gives pairs), and X rho X - Z rho Z is refused at any scale.
    rng = np.random.default_rng(75)
    inputs = [rng.normal(size=(2, 2)) + 1j * rng.normal(size=(2, 2)) for _ in range(3)]
    x, y, z = (np.array(m, dtype=complex) for m in ([[0, 1], [1, 0]], [[0, -1j], [1j, 0]], [[1, 0], [0, -1]]))
    random = [[rng.normal(size=(2, 2)) + 1j * rng.normal(size=(2, 2)) for _ in range(2)] for _ in range(2)]
    for left, right in [([x], [y]), random]:
        left, right = [scale * a for a in left], [scale * b for b in right]
        expected = images(left, right, inputs)
        for name in KRAUS_FORMS:
            back = brisane.Kraus(getattr(brisane, name)(brisane.Kraus(left, right)))
            assert back.right() != [], name
            found = images([m.ndarray() for m in back.left()], [m.ndarray() for m in back.right()], inputs)
            # Images scale as scale**2 (up to 1e300): their norms are taken at unit scale, where the squares
            # that a norm sums do not overflow to inf and make the check pass whatever the answer.
            for got, want in zip(found, expected):
                got, want = got / scale**2, want / scale**2
                assert np.linalg.norm(got - want) <= 1e-10 * np.linalg.norm(want), name
    for name in KRAUS_FORMS:
        with pytest.raises(RuntimeError, match="the map is not completely positive"):
            brisane.Kraus(getattr(brisane, name)(brisane.Kraus([scale * x, scale * z], [scale * x, -scale * z])))


def test_a_channel_keeps_the_limit_of_minus_1e_4():
    # rho -> (1 - t) rho + t rho^T has the Choi matrix (1 - t) vec(I) vec(I)^dagger + t SWAP, whose parts are at
    # most 1: its eigenvalue -t on the antisymmetric state meets the limit -1e-4 as it stands.
    for t, refused in [(0.9e-4, False), (1.1e-4, True)]:
        identity = [math.sqrt(1 - t) * np.eye(2, dtype=complex)]
        left = identity + [math.sqrt(t) * E[low][high] for high in range(2) for low in range(2)]
        right = identity + [math.sqrt(t) * E[high][low] for high in range(2) for low in range(2)]
        choi = brisane.Choi(brisane.Kraus(left, right))
        if refused:
            with pytest.raises(RuntimeError, match="eigenvalue -0.00011 below -1e-4: the map is not completely"):
                brisane.Kraus(choi)
        else:
            assert brisane.Kraus(choi).right() == []


@pytest.mark.parametrize("data, text", [
    (np.array([[np.nan, 0], [0, 1]], complex), "data: element (0, 0) is (nan+0j)"),
    (np.array([[1, 0], [complex(0, math.inf), 0]]), "data: element (1, 0) is infj"),
    (np.diag([0.5, 0.5, 0, -math.inf]), "data: element (3, 3) is (-inf+0j)"),
    ([[1, 0], [0, -math.inf]], "data: element (1, 1) is (-inf+0j)"),
    ([[0.5, 0.5], [0.5, complex(math.nan, 1)]], "data: element (1, 1) is (nan+1j)"),
    ([[1], [0, math.inf, 0]], "data: element (1, 1) is (inf+0j)"),
])
def test_density_matrices_refuse_values_that_are_not_finite_naming_the_element(data, text):
    with pytest.raises(ValueError) as error:
        brisane.DensityMatrix(data)
    assert str(error.value) == text + "; the values must be finite numbers"


@pytest.mark.parametrize("data", [np.diag([1.5, -0.5]), [[1, 1], [1, 0]], np.full((2, 2), 1e300)])
def test_a_finite_matrix_that_is_no_density_matrix_keeps_its_text(data):
    with pytest.raises(RuntimeError) as error:
        brisane.DensityMatrix(data)
    assert str(error.value) == ("\nError:\n\t<Code Pos> DensityMatrix  DensityMatrix::DensityMatrix\n\t<Problem> The "
                                "density matrix is invalid\n")
