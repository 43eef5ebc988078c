"""Operators built from term dicts merge letters written twice on a qubit, and equal strings, as the 2 x 2
matrix products say, on qubits across 64-bit words; from several threads at once too."""

import re
import threading

import numpy as np
import pytest

import korvo

PAULI = {"I": np.eye(2), "X": np.array([[0, 1], [1, 0]]), "Y": np.array([[0, -1j], [1j, 0]]),
         "Z": np.diag([1.0, -1.0])}


def expected_terms(terms):
    """The merged strings and coefficients, from each qubit's product of 2 x 2 matrices (left to right)."""
    merged = {}
    for text, coef in terms.items():
        per_qubit = {}
        for word in text.split():
            q = int(word[1:])
            per_qubit[q] = per_qubit.get(q, PAULI["I"]) @ PAULI[word[0]]
        letters = []
        for q in sorted(per_qubit):
            m = per_qubit[q]
            for name, p in PAULI.items():
                phase = np.trace(p.conj().T @ m) / 2
                if abs(abs(phase) - 1) < 1e-12:
                    coef *= phase
                    if name != "I":
                        letters.append(f"{name}{q}")
                    break
        key = " ".join(letters)
        merged[key] = merged.get(key, 0) + coef
    return {k: v for k, v in merged.items() if v != 0}


def shown_terms(op):
    """The strings and coefficients of the operator's text form."""
    shown = {}
    for letters, re_part, im_part in re.findall(r"'([^']*)':(\S+) \+?\s*(\S+)j", str(op)):
        shown[letters.strip()] = complex(float(re_part), float(im_part))
    return shown


def random_terms(seed, qubits, count):
    rng = np.random.default_rng(seed)
    terms = {}
    while len(terms) < count:
        places = rng.integers(0, qubits, size=rng.integers(1, 6))
        text = " ".join(f"{'XYZ'[rng.integers(3)]}{q}" for q in places)
        terms[text] = complex(*np.round(rng.normal(size=2), 3))
    return terms


@pytest.mark.parametrize("seed, qubits", [(1, 3), (2, 20), (3, 40), (4, 70), (5, 130)])
def test_terms_merge_as_matrix_products_say(seed, qubits):
    terms = random_terms(seed, qubits, 60)
    want = expected_terms(terms)
    for kind in (korvo.PauliOperator, korvo.Hamiltonian):
        got = shown_terms(kind(terms))
        assert set(got) == set(want)
        for key, value in want.items():
            assert got[key] == pytest.approx(value, rel=1e-5, abs=1e-5), key


def test_operators_built_in_threads_at_once_agree():
    terms = random_terms(6, 70, 3000)
    want = str(korvo.PauliOperator(terms))
    results = [None] * 6

    def build(i):
        results[i] = str(korvo.PauliOperator(terms))

    threads = [threading.Thread(target=build, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [want] * 6


@pytest.mark.parametrize("terms, qubits, shown", [
    ({"Z3": 1.0}, 4, {"Z3": 1}),
    ({"I5": 1.0, "Z0": 2.0}, 6, {"": 1, "Z0": 2}),
    ({"Z0 Z2": 1.0, "Z2 Z0": -1.0, "X1": 1.0}, 3, {"X1": 1}),  # the dropped term still counts
    ({"X7": 0.0, "Z1": 1.0}, 2, {"Z1": 1}),                    # a term written as 0 does not
])
def test_the_qubit_count_is_one_past_the_highest_number_of_a_nonzero_term(terms, qubits, shown):
    for kind in (korvo.PauliOperator, korvo.Hamiltonian):
        op = kind(terms)
        assert f"qbit_total = {qubits}," in str(op)
        assert shown_terms(op) == shown


def test_operators_have_no_algebra_in_python():
    for kind in (korvo.PauliOperator, korvo.Hamiltonian):
        op = kind({"Z0": 1.0})
        for combine in (lambda: op + op, lambda: op - op, lambda: op * op, lambda: 2 * op, lambda: op * 2):
            with pytest.raises(TypeError):
                combine()
