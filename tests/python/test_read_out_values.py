"""Noisy values under read-out errors, alone and beside gate errors, against a NumPy density matrix whose
measured bits are read through each qubit's matrix; and the counts of read-out errors alone drawn at once,
whatever the shots."""

import numpy as np
import pytest

import korvo
import circuits
import reference

WORKED = [[0.9, 0.1], [0.2, 0.8]]
EVERY = [[0.85, 0.15], [0.3, 0.7]]
OWN = [[0.97, 0.03], [0.12, 0.88]]
ASYMMETRIC = [[0.6, 0.4], [0.02, 0.98]]
IDEAL = [[1.0, 0.0], [0.0, 1.0]]


def ry(q, element):
    return ("RY", q, (1.0, element, 0.0), False)


# name, qubits, description, angles, bit flip after every RY, read-out per qubit (None: every qubit), terms
CASES = [
    ("read-out alone", 1, [ry(0, 0)], [0.3], 0.0, {0: WORKED}, {"Z0": 1.0}),
    ("read-out with a gate error", 2, [("H", 0), ry(1, 0), ("CNOT", 0, 1)], [0.9], 0.15, {None: WORKED},
     {"Z1": 1.0, "X0": 0.5, "Z0 Z1": -0.7}),
    ("read-out on several qubits", 3, [ry(0, 0), ("H", 1), ("CNOT", 1, 2), ry(2, 1)], [0.7, 1.9], 0.0,
     {None: EVERY, 1: OWN}, {"Z0 Z1": 1.0, "Z2": 0.5, "X1 Z2": 0.3, "Y0": 0.4}),
    ("asymmetric", 2, [("H", 0), ry(1, 0)], [2.2], 0.0, {None: ASYMMETRIC}, {"Z0": 1.0, "Z1": 1.0, "Z0 Z1": 1.0}),
]


def model_of(flip, read_outs):
    model = korvo.NoiseModel()
    if flip:
        model.add_rozudav_error(korvo.pauli_x_error(flip), "RY")
    for qubit, matrix in read_outs.items():
        if qubit is None:
            model.add_all_qubit_read_out_error(matrix)
        else:
            model.add_read_out_error(matrix, qubit)
    return model


def apply_entry(state, entry, angles):
    if entry[0] == "H":
        return reference.apply(state, reference.H_GATE, entry[1])
    if entry[0] == "CNOT":
        return reference.apply(state, reference.PAULI["X"], entry[2], (entry[1],))
    return reference.apply(state, reference.rotation("Y", angles[entry[2][1]]), entry[1])


def density_after(n, description, angles, flip):
    rho = np.zeros((2**n, 2**n), dtype=complex)
    rho[0, 0] = 1
    for entry in description:
        u = reference.unitary_of(lambda s, e=entry: apply_entry(s, e, angles), n)
        rho = u @ rho @ u.conj().T
        if entry[0] == "RY" and flip:
            x = reference.operator_matrix({f"X{entry[1]}": 1.0}, n)
            rho = (1 - flip) * rho + flip * x @ rho @ x
    return rho


def term_value(rho, n, text, read_outs):
    """E[(-1)^(sum of the read bits)] after the term's change of basis, each bit read through its matrix."""
    turn = {"X": reference.H_GATE, "Y": reference.rotation("X", np.pi / 2)}
    letters = [(word[0], int(word[1:])) for word in text.split()]
    for letter, q in letters:
        if letter in turn:
            u = reference.unitary_of(lambda s, m=turn[letter], t=q: reference.apply(s, m, t), n)
            rho = u @ rho @ u.conj().T
    probabilities = np.real(np.diag(rho))
    value = 0.0
    for index, p in enumerate(probabilities):
        factor = 1.0
        for _, q in letters:
            matrix = read_outs.get(q, read_outs.get(None, IDEAL))
            bit = (index >> q) & 1
            factor *= matrix[bit][0] - matrix[bit][1]
        value += p * factor
    return value


@pytest.mark.parametrize("name, n, description, angles, flip, read_outs, terms", CASES, ids=[c[0] for c in CASES])
def test_values_follow_the_density_matrix(name, n, description, angles, flip, read_outs, terms):
    shots = 20000
    rho = density_after(n, description, angles, flip)
    values = {text: term_value(rho, n, text, read_outs) for text in terms}
    exact = sum(coef * values[text] for text, coef in terms.items())
    # Each term's shots are its own: the variances add.
    deviation = np.sqrt(sum(coef**2 * (1 - values[text] ** 2) for text, coef in terms.items()) / shots)
    circuit = circuits.build(description, len(angles))
    with pytest.warns(UserWarning):
        value = circuit(np.array(angles)).expval_hamiltonian(korvo.Hamiltonian(terms), shots,
                                                              model_of(flip, read_outs))[0]
    assert abs(value - exact) < 5 * deviation + 1e-12


@pytest.mark.parametrize("shots", [2**53, 2**62, 2**64 - 1])
def test_read_out_alone_at_huge_shot_counts(shots):
    # One binomial draw per term: the shots cost nothing, and the value stays within a few of its standard
    # deviations of 2 (0.9 cos^2 0.15 + 0.2 sin^2 0.15) - 1.
    p = 0.9 * np.cos(0.15) ** 2 + 0.2 * np.sin(0.15) ** 2
    circuit = circuits.build([ry(0, 0)], 1)
    with pytest.warns(UserWarning):
        value = circuit(np.array([0.3])).expval_hamiltonian(korvo.Hamiltonian({"Z0": 1.0}), shots,
                                                             model_of(0.0, {0: WORKED}))[0]
    assert abs(value - (2 * p - 1)) < 6 * 2 * np.sqrt(p * (1 - p) / shots) + 1e-14
