"""A small NumPy state-vector and density-matrix reference: bit q of an index is qubit q."""

import numpy as np

I2 = np.eye(2, dtype=complex)
PAULI = {
    "I": I2,
    "X": np.array([[0, 1], [1, 0]], dtype=complex),
    "Y": np.array([[0, -1j], [1j, 0]], dtype=complex),
    "Z": np.array([[1, 0], [0, -1]], dtype=complex),
}
H_GATE = np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2)


def rotation(letter, angle):
    return np.cos(angle / 2) * I2 - 1j * np.sin(angle / 2) * PAULI[letter]


def apply(state, matrix, target, controls=()):
    """The one-qubit matrix on `target`, where every control is 1."""
    n = int(np.log2(state.size))
    out = state.copy()
    for index in range(state.size):
        if (index >> target) & 1 or any(not (index >> c) & 1 for c in controls):
            continue
        partner = index | (1 << target)
        a, b = state[index], state[partner]
        out[index] = matrix[0, 0] * a + matrix[0, 1] * b
        out[partner] = matrix[1, 0] * a + matrix[1, 1] * b
    assert n >= 1
    return out


def operator_matrix(terms, n):
    """Sum of coef * P over a dict of term texts such as "X0 Z1"."""
    total = np.zeros((2**n, 2**n), dtype=complex)
    for text, coef in terms.items():
        factors = [I2] * n
        for word in text.split():
            factors[int(word[1:])] = PAULI[word[0]]
        product = np.array([[1]], dtype=complex)
        for q in reversed(range(n)):  # qubit n-1 is the leftmost factor
            product = np.kron(product, factors[q])
        total += coef * product
    return total


def expectation(state, terms, n):
    return float(np.real(np.vdot(state, operator_matrix(terms, n) @ state)))


def unitary_of(apply_gates, n):
    """The matrix of a function that maps a state to a state."""
    columns = []
    for c in range(2**n):
        basis = np.zeros(2**n, dtype=complex)
        basis[c] = 1
        columns.append(apply_gates(basis))
    return np.array(columns).T
