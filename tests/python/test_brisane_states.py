"""Module brisane's unitaries, states and matrices against NumPy (bit q of an index is qubit q)."""

import threading

import numpy as np
import pytest

import brisane
import korvo
import reference
from children import run_script

I2, X, H = reference.I2, reference.PAULI["X"], reference.H_GATE
RNG = np.random.default_rng(17)


def gate(name, qubits, parameters=()):
    return korvo.create_gate(name, qubits, list(parameters))


def circuit_of(*gates):
    circuit = korvo.QCircuit()
    for g in gates:
        circuit << g
    return circuit


# (gates, n, the same circuit as a function on NumPy states)
CIRCUITS = [
    ([gate("H", [0]), gate("CNOT", [0, 1]), gate("RY", [2], [0.7])], 3,
     lambda s: reference.apply(reference.apply(reference.apply(s, H, 0), X, 1, [0]), reference.rotation("Y", 0.7), 2)),
    ([gate("RX", [1], [1.1]), gate("CNOT", [2, 0]), gate("RZ", [0], [-0.4]), gate("H", [2])], 3,
     lambda s: reference.apply(reference.apply(reference.apply(reference.apply(
         s, reference.rotation("X", 1.1), 1), X, 0, [2]), reference.rotation("Z", -0.4), 0), H, 2)),
]


def random_state(n):
    psi = RNG.normal(size=2**n) + 1j * RNG.normal(size=2**n)
    return psi / np.linalg.norm(psi)


def random_density(n, rank=2):
    a = RNG.normal(size=(2**n, rank)) + 1j * RNG.normal(size=(2**n, rank))
    rho = a @ a.conj().T
    return rho / np.trace(rho)


@pytest.mark.parametrize("gates, expected", [
    ([gate("X", [0]), gate("I", [1])], np.kron(I2, X)),
    ([gate("X", [1])], np.kron(X, I2)),
    ([gate("H", [0])], H),
    ([gate("H", [2])], np.kron(H, np.eye(4))),
    ([gate("CNOT", [0, 1])], np.array([[1, 0, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0], [0, 1, 0, 0]])),
])
def test_unitary_against_kronecker_products(gates, expected):
    u = brisane.Unitary(circuit_of(*gates)).ndarray()
    assert u.dtype == np.complex128 and u.shape == expected.shape
    assert np.allclose(u, expected, atol=1e-12)


@pytest.mark.parametrize("gates, n, simulate", CIRCUITS)
def test_unitary_and_evolution_against_numpy(gates, n, simulate):
    circuit = circuit_of(*gates)
    u = reference.unitary_of(simulate, n)
    assert np.allclose(brisane.Unitary(circuit).ndarray(), u, atol=1e-12)
    assert str(brisane.Unitary(circuit)) == str(brisane.Unitary(circuit).ndarray())

    psi = random_state(n)
    state = brisane.StateVector(psi)
    evolved = state.evolve(circuit)
    assert np.allclose(evolved.ndarray(), u @ psi, atol=1e-12)
    assert np.allclose(state.ndarray(), psi)  # unchanged
    assert state.update_by_evolve(circuit) is state and state == evolved

    rho = random_density(n)
    density = brisane.DensityMatrix(rho)
    evolved = density.evolve(circuit)
    assert np.allclose(evolved.ndarray(), u @ rho @ u.conj().T, atol=1e-12)
    assert np.allclose(density.ndarray(), rho)
    assert density.update_by_evolve(circuit) is density and density == evolved


def test_purity_validity_and_state_vector_of_a_pure_state():
    for rank in (1, 2, 4):
        rho = random_density(2, rank)
        density = brisane.DensityMatrix(rho)
        assert np.isclose(density.purity(), np.trace(rho @ rho), atol=1e-12)
        assert density.is_valid()
    psi = random_state(2)
    assert np.isclose(brisane.StateVector(psi).purity(), np.sum(np.abs(psi)**2)**2)
    pure = brisane.DensityMatrix(np.outer(psi, psi.conj()))
    vector = np.array(pure.to_statevector())
    assert isinstance(pure.to_statevector(), list)
    assert np.isclose(abs(np.vdot(vector, psi)), 1, atol=1e-10)
    through_state = brisane.DensityMatrix(brisane.StateVector(psi))
    assert np.allclose(through_state.ndarray(), np.outer(psi, psi.conj()))
    assert np.allclose(brisane.StateVector(psi).get_density_matrix().ndarray(), np.outer(psi, psi.conj()))


def test_the_ground_state_of_a_qubit_count_is_taken_without_a_decomposition():
    for n in (1, 2, 5):
        made = brisane.DensityMatrix(n)
        assert made.is_valid()
        assert np.array_equal(made.ndarray(), brisane.DensityMatrix(brisane.StateVector(n)).ndarray())
    # Checked by its eigenvalues, the matrix of 12 qubits took minutes with the interpreter lock
    # held, deaf to Ctrl-C; built directly it takes a fraction of a second.
    child = run_script("import brisane; rho = brisane.DensityMatrix(12); print(rho.at(0, 0), rho.purity())",
                       timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["(1+0j)", "(1+0j)"]


# Validity (Hermitian, trace 1, no eigenvalue below -1e-4) decides whether the data is taken.
@pytest.mark.parametrize("data", [
    np.diag([0.5, 0.5]),
    np.array([[0.5, 0.5], [0.5, 0.5]]),
    np.diag([1 + 5e-5, -5e-5]),
    np.diag([1.01, -0.01]),
    np.diag([0.7, 0.7]),
    np.array([[1, 1], [0, 0]]),
    np.array([[0.5, 0.4j], [0.4j, 0.5]]),
])
def test_validity_against_eigenvalues(data):
    hermitian = np.allclose(data, data.conj().T, atol=1e-4)
    valid = (hermitian and abs(np.trace(data) - 1) < 1e-4
             and np.linalg.eigvalsh((data + data.conj().T) / 2).min() >= -1e-4)
    if valid:
        assert brisane.DensityMatrix(data).is_valid()
    else:
        with pytest.raises(RuntimeError):
            brisane.DensityMatrix(data)


def test_matrix_methods_against_numpy():
    a = RNG.normal(size=(3, 2)) + 1j * RNG.normal(size=(3, 2))
    m = brisane.Matrix(a)
    assert (m.row_total(), m.col_total()) == (3, 2)
    assert np.array_equal(m.ndarray(), a) and m.ndarray().flags["C_CONTIGUOUS"] and m.ndarray().flags["OWNDATA"]
    assert np.array_equal(m.transpose().ndarray(), a.T) and np.array_equal(m.T().ndarray(), a.T)
    assert np.array_equal(m.hermitian_conjugate().ndarray(), a.conj().T)
    assert np.array_equal(m.adjoint().ndarray(), a.conj().T)
    assert np.isclose(m.L2(), np.linalg.norm(a, 2))
    assert np.isclose(brisane.Matrix(a[:, 0]).L2(), np.linalg.norm(a[:, 0]))
    assert m.at(2, 1) == a[2, 1] and m.at(5, 5) == 0j
    assert str(m) == str(a)
    h = np.array([[1, 2j], [-2j, 3]])
    assert brisane.Matrix(h).is_hermitian() and not brisane.Matrix(h + [[0, 1e-3], [0, 0]]).is_hermitian()
    assert not m.is_hermitian()


def unit_vector(data):
    """data padded to a power of two and divided by its norm, scaled first so that no square overflows or vanishes."""
    a = np.asarray(data, dtype=complex)
    a = np.concatenate([a, np.zeros((1 << (len(a) - 1).bit_length()) - len(a))])
    scale = max(np.abs(a.real).max(), np.abs(a.imag).max())
    scaled = a.real / scale + 1j * (a.imag / scale)
    return scaled / np.linalg.norm(scaled)


TINY = np.nextafter(0, 1)


@pytest.mark.parametrize("data", [
    [1e300, 0], [1e-170, 1e-170], [1.7e308, -1.7e308j], [TINY, 0, 0, TINY * 1j], [1e-300, 1e300, 1.0],
    [-3e200, 4e200j, 1e199], [1e-160 + 2e-160j, -1e-160, 0, 3e-160j],
])
def test_state_vectors_of_huge_and_tiny_amplitudes_against_numpy(data):
    expected = unit_vector(data)
    for state in (brisane.StateVector(data), brisane.StateVector(np.array(data, dtype=complex)),
                  brisane.StateVector(dict(enumerate(data)))):
        assert np.allclose(state.ndarray(), expected, rtol=0, atol=1e-15)
        assert state.is_valid() and brisane.DensityMatrix(state).is_valid()
    assert np.isclose(np.linalg.norm(expected), 1, rtol=0, atol=1e-15)


@pytest.mark.parametrize("scale", [1e300, 1e-170, 2.0**-1070, 1.0])
def test_spectral_norm_at_any_finite_scale_against_numpy(scale):
    a = (RNG.normal(size=(3, 2)) + 1j * RNG.normal(size=(3, 2))) * scale
    assert np.isclose(brisane.Matrix(a).L2(), np.linalg.norm(a, 2), rtol=1e-13, atol=0)
    assert brisane.Matrix(a).L2() == brisane.Matrix(a).L2()


def test_matrix_equality_follows_kind_codes():
    base = np.array([[1, 2], [3, 4]], dtype=complex)
    assert brisane.Matrix(base) == brisane.Matrix(base + 5e-5j)
    assert brisane.Matrix(base) != brisane.Matrix(base + 1e-4)
    assert brisane.Matrix(np.eye(2)) != brisane.Matrix(np.eye(2) * (1 + 1e-6))
    assert brisane.Matrix(np.zeros((0, 0))) != brisane.Matrix() and brisane.Matrix() == brisane.Matrix()
    assert brisane.Matrix(np.array([1, 0, 0])) != brisane.Matrix(np.array([1, 0, 1e-7]))


# Arrays are read whole, lists and dicts an element at a time: every form of the same amplitudes gives the same
# state, bit for bit, as NumPy normalises them (padded to a power of two).
@pytest.mark.parametrize("length", [1, 5, 8, 1000])
@pytest.mark.parametrize("real", [False, True])
def test_every_form_of_the_amplitudes_gives_one_state(length, real):
    rng = np.random.default_rng(length)
    ints = rng.integers(-9, 10, size=2 * length)
    ints[0] = 1  # never all zero
    data = ints[::2] + (0j if real else 1j * ints[1::2])
    wide = np.zeros(2 * length, dtype=complex)
    wide[::2] = data
    forms = [data, np.ascontiguousarray(data), wide[::2], data[::-1][::-1], data.reshape(-1, 1), list(data),
             tuple(data), [complex(x) for x in data], dict(enumerate(data))]
    if real:
        forms += [data.real, data.real.astype(int), [int(x) for x in data.real]]
    data = np.concatenate([data, np.zeros((1 << (length - 1).bit_length()) - length)])
    states = [brisane.StateVector(form).ndarray() for form in forms]
    for state in states:
        assert np.array_equal(state, states[0])
    assert np.allclose(states[0], data / np.linalg.norm(data), rtol=0, atol=1e-15)


def test_arrays_are_copies():
    data = np.array([0.6, 0.8], dtype=complex)
    state = brisane.StateVector(data)
    data[0] = 5
    out = state.ndarray()
    out[0] = 7
    assert np.allclose(state.ndarray(), [0.6, 0.8])


def test_copies_are_independent():
    circuit = circuit_of(gate("H", [0]))
    source = brisane.StateVector()
    copy = brisane.StateVector(source)
    copy.update_by_evolve(circuit)
    assert source == brisane.StateVector() and copy != source
    density = brisane.DensityMatrix()
    brisane.DensityMatrix(density).update_by_evolve(circuit)
    assert density == brisane.DensityMatrix()


def test_updates_from_threads_on_one_state_all_apply():
    # Eight threads each rotate one shared state by RY(0.1): the updates run one
    # after the other, none is lost.
    n = 6
    circuit = circuit_of(gate("RY", [0], [0.1]), *[gate("I", [q]) for q in range(1, n)])
    state = brisane.StateVector(n)
    threads = [threading.Thread(target=lambda: [state.update_by_evolve(circuit) for _ in range(5)])
               for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expected = np.zeros(2**n, dtype=complex)
    expected[0], expected[1] = np.cos(2.0), np.sin(2.0)  # 40 rotations by 0.1 / 2
    assert np.allclose(state.ndarray(), expected, atol=1e-10)


def random_named_gates(kinds, n, count, seed):
    """(name, qubits, parameters) of random gates of the given kinds on n qubits."""
    r = np.random.default_rng(seed)
    gates = []
    for _ in range(count):
        name, q = kinds[r.integers(0, len(kinds))], int(r.integers(0, n))
        if name in ("CNOT", "CZ"):
            t = int(r.integers(0, n - 1))
            t += t >= q
            gates.append((name, [q, t], []))
        else:
            gates.append((name, [q], [float(r.uniform(-3, 3))] if name.startswith("R") else []))
    return gates


@pytest.mark.parametrize("kinds, n", [(("H", "RX", "RY", "RZ", "CNOT", "CZ"), 19), (("T", "CNOT"), 19), (("H", "CZ"), 18)])
def test_a_long_evolution_gives_the_amplitudes_of_its_halves(kinds, n):
    # Above 17 qubits and 1000 gates the engine transpiles the circuit first;
    # two calls of 600 gates each do not. The amplitudes are the circuit's in
    # both, global phase included.
    gates = random_named_gates(kinds, n, 1200, 1)

    def circuit(part):
        c = korvo.QCircuit()
        for name, qubits, parameters in part:
            c << korvo.create_gate(name, qubits, parameters)
        for q in range(n):
            c << korvo.create_gate("RZ", [q], [0.0])
        return c

    whole = brisane.StateVector(n).update_by_evolve(circuit(gates)).ndarray()
    halves = brisane.StateVector(n).update_by_evolve(circuit(gates[:600])).update_by_evolve(circuit(gates[600:]))
    assert np.abs(whole - halves.ndarray()).max() <= 1e-12
