"""Arrays into and out of the modules under the NumPy of this interpreter (the suite runs under NumPy 1 and 2):
arguments in every layout and dtype NumPy makes, results as fresh C-ordered complex arrays, and the import's
refusal of a NumPy the modules cannot read."""

import textwrap

import numpy as np
import pytest

import ambrel
import brisane
import korvo
import reference
from children import run_script

RNG = np.random.default_rng(74)


def gate(name, qubits, parameters=()):
    return korvo.create_gate(name, qubits, list(parameters))


def unaligned(values):
    """A writable copy of `values` whose data starts one byte past an aligned address."""
    values = np.asarray(values)
    raw = np.zeros(values.nbytes + 1, dtype=np.uint8)
    out = raw[1:].view(values.dtype).reshape(values.shape)
    out[...] = values
    return out


def readonly(values):
    out = np.array(values)
    out.flags.writeable = False
    return out


def negative_strides(values):
    flipped = np.array(values[(slice(None, None, -1),) * values.ndim])
    return flipped[(slice(None, None, -1),) * values.ndim]


def strided(values):
    big = np.zeros(tuple(3 * s for s in values.shape), dtype=values.dtype)
    big[(slice(None, None, 3),) * values.ndim] = values
    return big[(slice(None, None, 3),) * values.ndim]


# The layouts of one array's values that NumPy hands over: (id, make), `make` of a complex or real array.
LAYOUTS = [
    ("c-order", np.array),
    ("fortran-order", np.asfortranarray),
    ("strided", strided),
    ("negative-strides", negative_strides),
    ("big-endian", lambda v: v.astype(v.dtype.newbyteorder(">"))),
    ("unaligned", unaligned),
    ("read-only", readonly),
    ("list", lambda v: v.tolist()),
]
# Real values handed over as other dtypes (their complex values are what the modules hold).
REAL_DTYPES = [np.float64, np.float32, np.int64, np.int8, np.uint16]


def complex_matrix(rows, cols):
    return RNG.normal(size=(rows, cols)) + 1j * RNG.normal(size=(rows, cols))


def density_matrix(n):
    a = complex_matrix(2**n, 2**n)
    rho = a @ a.conj().T
    return rho / np.trace(rho)


@pytest.mark.parametrize("make", [m for _, m in LAYOUTS], ids=[i for i, _ in LAYOUTS])
def test_matrix_arguments_in_every_layout(make):
    a = complex_matrix(3, 2)
    assert np.array_equal(brisane.Matrix(make(a)).ndarray(), a)
    rho = density_matrix(2)
    assert np.allclose(brisane.DensityMatrix(make(rho)).ndarray(), rho, atol=1e-15)
    k = [complex_matrix(2, 2), complex_matrix(2, 2)]
    kraus = brisane.Kraus([make(k[0]), make(k[1])])
    assert [np.array_equal(m.ndarray(), e) for m, e in zip(kraus.left(), k)] == [True, True]
    if not isinstance(make(k[0]), list):  # a list of rows is a list of operators
        assert np.array_equal(brisane.Kraus(make(k[0])).left()[0].ndarray(), k[0])
    psi = reference.H_GATE @ np.array([0.6, 0.8j])
    psi = np.kron(psi, np.array([0.28, 0.96]))
    assert np.allclose(brisane.StateVector(make(psi)).ndarray(), psi, rtol=0, atol=1e-15)  # may be normalised


@pytest.mark.parametrize("dtype", REAL_DTYPES, ids=[np.dtype(d).name for d in REAL_DTYPES])
@pytest.mark.parametrize("make", [m for _, m in LAYOUTS], ids=[i for i, _ in LAYOUTS])
def test_real_matrix_arguments_of_every_dtype(make, dtype):
    a = np.array([[1, 0, 3], [2, 7, 0]], dtype=dtype)
    assert np.array_equal(brisane.Matrix(make(a)).ndarray(), a.astype(complex))
    rho = np.array([[1, 0], [0, 0]], dtype=dtype)
    assert np.array_equal(brisane.DensityMatrix(make(rho)).ndarray(), rho.astype(complex))
    assert np.array_equal(brisane.StateVector(make(np.array([0, 1, 0, 0], dtype=dtype))).ndarray(), [0, 1, 0, 0])


def test_a_stride_zero_argument_repeats_its_values():
    row = np.array([0.5, 0.25j])
    repeated = np.broadcast_to(row, (3, 2))
    assert repeated.strides[0] == 0
    assert np.array_equal(brisane.Matrix(repeated).ndarray(), np.array([row] * 3))


def issue_state():
    circuit = korvo.QCircuit() << gate("H", [0]) << gate("RY", [1], [0.7])
    return circuit, brisane.StateVector(2).update_by_evolve(circuit)


def results():
    """(id, the object's array, the values it must hold)."""
    circuit, state = issue_state()
    expected_state = reference.apply(reference.apply(np.eye(4)[0].astype(complex), reference.H_GATE, 0),
                                     reference.rotation("Y", 0.7), 1)
    a = complex_matrix(3, 2)
    k = complex_matrix(2, 2)
    rho = density_matrix(1)
    unitary = reference.unitary_of(lambda s: reference.apply(reference.apply(s, reference.H_GATE, 0),
                                                             reference.rotation("Y", 0.7), 1), 2)
    return [
        ("state-vector", state.ndarray(), expected_state),
        ("density-matrix", brisane.DensityMatrix(state).ndarray(), np.outer(expected_state, expected_state.conj())),
        ("unitary", brisane.Unitary(circuit).ndarray(), unitary),
        ("matrix", brisane.Matrix(a).ndarray(), a),
        ("transpose", brisane.Matrix(a).transpose().ndarray(), a.T),
        ("kraus-operator", brisane.Kraus([k]).left()[0].ndarray(), k),
        ("density-matrix-of-array", brisane.DensityMatrix(rho).ndarray(), rho),
    ]


@pytest.mark.parametrize("index", range(len(results())), ids=[r[0] for r in results()])
def test_results_are_fresh_c_ordered_complex_arrays(index):
    _, out, expected = results()[index]
    assert out.dtype == np.complex128 and out.dtype.isnative
    assert out.shape == expected.shape
    assert out.strides == tuple(16 * int(np.prod(out.shape[i + 1:])) for i in range(out.ndim))
    assert all(out.flags[f] for f in ("C_CONTIGUOUS", "OWNDATA", "WRITEABLE", "ALIGNED"))
    assert np.allclose(out, expected, atol=1e-12)


def test_results_are_copies():
    _, state = issue_state()
    first = state.ndarray()
    first[:] = 0
    assert np.allclose(np.abs(state.ndarray()) ** 2 @ np.ones(4), 1.0)
    m = brisane.Matrix(np.eye(2))
    m.ndarray()[0, 0] = 5
    assert np.array_equal(m.ndarray(), np.eye(2))


def exact_unit_vector(n):
    """2**n amplitudes of +-2**(-n/2) and +-1j*2**(-n/2) (n even): the norm is 1 to the bit, so no rescaling
    changes them."""
    phases = np.array([1, -1, 1j, -1j])[RNG.integers(0, 4, size=2**n)]
    return phases * 2.0 ** (-n / 2)


def matrix_case(rows, cols, transposed=False):
    a = complex_matrix(rows, cols)
    m = brisane.Matrix(a)
    return (m.transpose(), a.T) if transposed else (m, a)


def density_case():
    rho = density_matrix(9)
    return brisane.DensityMatrix(rho), rho


def state_case():
    psi = exact_unit_vector(18)
    return brisane.StateVector(psi), psi


# Shapes with tails of the copy's squares and bands, arrays copied on a team, and one copied in several runs
# between two looks at the signals: (object, the values its array must hold).
LARGE_RESULTS = {
    **{f"matrix {r} x {c}": (lambda r=r, c=c: matrix_case(r, c))
       for r, c in [(1, 1), (1, 100), (100, 1), (3, 70), (97, 131), (600, 513), (2085, 2050)]},
    "transpose of 600 x 513": lambda: matrix_case(600, 513, transposed=True),
    "density matrix of 9 qubits": density_case,
    "state vector of 18 qubits": state_case,
}


@pytest.mark.parametrize("make", LARGE_RESULTS.values(), ids=LARGE_RESULTS.keys())
def test_large_results_are_exact_fresh_copies(make):
    obj, values = make()
    expected = np.ascontiguousarray(values).tobytes()
    out = obj.ndarray()
    assert out.dtype == np.complex128 and out.dtype.isnative and out.shape == values.shape
    assert all(out.flags[f] for f in ("C_CONTIGUOUS", "OWNDATA", "WRITEABLE", "ALIGNED"))
    assert out.tobytes() == expected
    again = obj.ndarray()
    assert not np.shares_memory(out, again)
    out[...] = 0
    assert again.tobytes() == obj.ndarray().tobytes() == expected


def test_argument_arrays_are_neither_kept_nor_changed():
    a = complex_matrix(2, 2)
    before = a.copy()
    m = brisane.Matrix(a)
    a[0, 0] = 9
    assert np.array_equal(m.ndarray(), before)
    params = np.array([0.4, -1.1])
    circuit = ambrel.Ambrel()
    circuit.set_Param([2])
    circuit << korvo.RY(0, circuit.Param([0])) << korvo.RY(1, circuit.Param([1]))
    circuit(params)
    assert np.array_equal(params, [0.4, -1.1]) and params.flags["WRITEABLE"]


def parameter_circuit():
    """Parameters of shape (2, 2), read by index: expectation cos(p[0, 1]) + 2 cos(p[1, 0])."""
    c = ambrel.Ambrel()
    c.set_Param([2, 2])
    c << korvo.RY(0, c.Param([0, 1])) << korvo.RY(1, c.Param([1, 0]))
    return c, korvo.Hamiltonian({"Z0": 1.0, "Z1": 2.0})


def expected_expectations(values):
    v = np.asarray(values, dtype=float).reshape(-1, 2, 2)
    return np.cos(v[:, 0, 1]) + 2 * np.cos(v[:, 1, 0])


PARAMETER_LAYOUTS = LAYOUTS + [
    ("float32", lambda v: v.astype(np.float32)),
    ("complex-of-zero-imaginary-part", lambda v: v.astype(complex)),
    ("fortran-complex", lambda v: np.asfortranarray(v.astype(complex))),
]


@pytest.mark.parametrize("shape", [(2, 2), (3, 2, 2)], ids=["one-group", "three-groups"])
@pytest.mark.parametrize("make", [m for _, m in PARAMETER_LAYOUTS], ids=[i for i, _ in PARAMETER_LAYOUTS])
def test_parameter_arrays_in_every_layout(make, shape):
    c, h = parameter_circuit()
    values = RNG.uniform(-3, 3, size=shape)
    given = make(values)
    expected = expected_expectations(np.asarray(given, dtype=complex).real)
    assert np.allclose(c(given).expval_hamiltonian(h), expected, atol=1e-12)
    if len(shape) == 2:
        with pytest.warns(UserWarning, match="row-major order"):
            result = c.get_gradients_and_expectation(given, h, ambrel.ADJOINT_DIFF)
        assert np.isclose(result.expectation_val(), expected[0], atol=1e-12)
        v = np.asarray(given, dtype=complex).real
        assert np.allclose(result.gradients(), [0, -np.sin(v[0, 1]), -2 * np.sin(v[1, 0]), 0], atol=1e-12)


@pytest.mark.parametrize("scalar", [np.float64, np.float32, np.int64, np.int32])
def test_numpy_scalars_as_angles_and_qubits(scalar):
    angle = 0.5 if scalar in (np.float64, np.float32) else 1
    by_numpy = korvo.create_gate("RY", [np.int64(1)], [scalar(angle)])
    by_python = korvo.create_gate("RY", [1], [float(scalar(angle))])
    state = brisane.StateVector(2).update_by_evolve(korvo.QCircuit() << by_numpy)
    assert np.array_equal(state.ndarray(), brisane.StateVector(2).update_by_evolve(korvo.QCircuit() << by_python).ndarray())


# A package named numpy of the given version, first on the path, before a module is imported.
FAKE_NUMPY = textwrap.dedent("""
    import os, sys, tempfile
    folder = tempfile.mkdtemp()
    os.mkdir(os.path.join(folder, "numpy"))
    with open(os.path.join(folder, "numpy", "__init__.py"), "w") as f:
        f.write("__version__ = %r\\n" % sys.argv[1])
    sys.path.insert(0, folder)
    import korvo
    try:
        __import__(sys.argv[2])
    except ImportError as error:
        print("ImportError:", error)
    else:
        print("imported")
""")


@pytest.mark.parametrize("module", ["ambrel", "brisane"])
@pytest.mark.parametrize("version", ["3.0.0", "3.1.0.dev0+git20270101", "10.2", "0.9.8"])
def test_import_refuses_a_numpy_it_cannot_read(module, version):
    major = int(version.split(".")[0])
    run = run_script(FAKE_NUMPY, version, module, timeout=120)
    assert run.returncode == 0, run.stderr
    text = run.stdout.strip()
    assert text.startswith(f"ImportError: {module} reads the arrays of NumPy 1.x and 2.x, but the NumPy imported is "
                           f"{version} (")
    assert 'pip install "numpy<3"' in text
    assert text.endswith(f", or build the modules again on a pybind11 that reads NumPy {major}." if major > 2 else 'numpy<3").')


def test_import_takes_the_numpy_it_reads():
    code = "import numpy, ambrel, brisane, sys; print(numpy.__version__, sys.modules['numpy'] is numpy)"
    run = run_script(code, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [np.__version__, "True"]


@pytest.mark.parametrize("call, text", [
    (brisane.Matrix.__init__, "(self: brisane.Matrix, data: numpy.ndarray[numpy.complex128[m, n]]) -> None"),
    (brisane.StateVector.__init__, "(self: brisane.StateVector, data: numpy.ndarray[numpy.complex128[m, 1]]) -> None"),
    (brisane.Kraus.__init__,
     "(self: brisane.Kraus, left: list[numpy.ndarray[numpy.complex128[m, n]]]) -> None"),
    (brisane.Matrix.ndarray, "(self: brisane.Matrix) -> numpy.ndarray[numpy.complex128]"),
    (ambrel.Ambrel.__call__, "params: numpy.ndarray[numpy.float64]"),
])
def test_array_types_in_signatures(call, text):
    assert text in call.__doc__
