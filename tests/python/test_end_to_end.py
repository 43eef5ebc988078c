"""Gradients and expectation values against the NumPy reference and finite differences."""

import os
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import ambrel
import korvo
import circuits
import reference

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.mark.parametrize("n, elements, description, terms", circuits.CIRCUITS)
def test_gradients_and_expectation_match_the_reference(n, elements, description, terms):
    circuit = circuits.build(description, elements)
    hamiltonian = korvo.Hamiltonian(terms)
    theta = np.random.default_rng(n).uniform(-3, 3, elements)
    result = circuit.get_gradients_and_expectation(theta, hamiltonian, ambrel.ADJOINT_DIFF)
    expected = reference.expectation(circuits.simulate(description, theta, n), terms, n)
    assert result.expectation_val() == pytest.approx(expected, abs=1e-10)
    assert np.allclose(result.gradients(), circuits.finite_differences(description, theta, n, terms), atol=1e-6)
    assert circuit.get_gradients(theta, hamiltonian, ambrel.ADJOINT_DIFF).gradients() == result.gradients()


@pytest.mark.parametrize("n, elements, description, terms", circuits.CIRCUITS)
def test_three_groups_equal_three_single_calls(n, elements, description, terms):
    circuit = circuits.build(description, elements)
    hamiltonian = korvo.Hamiltonian(terms)
    groups = np.random.default_rng(7).uniform(-3, 3, (3, elements))
    with pytest.warns(UserWarning):
        together = circuit.get_gradients_and_expectation(groups, hamiltonian, 3, ambrel.ADJOINT_DIFF)
    assert len(together) == 3
    for g in range(3):
        single = circuit.get_gradients_and_expectation(groups[g], hamiltonian, ambrel.ADJOINT_DIFF)
        assert together.at(g).gradients() == single.gradients()
        assert together.data()[g] == single.data()
    flat = circuit.get_gradients(groups.ravel(), hamiltonian, 3, ambrel.ADJOINT_DIFF)
    assert flat.data() == [r[1] for r in together.data()]


@pytest.mark.parametrize("n, elements, description, terms", circuits.CIRCUITS)
def test_evaluated_circuits_against_psi_h_psi(n, elements, description, terms):
    circuit = circuits.build(description, elements)
    values = np.random.default_rng(3).uniform(-3, 3, (2, 2, elements))
    result = circuit(values)
    whole = result.expval_pauli_operator(korvo.PauliOperator(terms))
    assert len(whole) == 4
    for i in range(2):
        for j in range(2):
            expected = reference.expectation(circuits.simulate(description, values[i, j], n), terms, n)
            assert whole[2 * i + j] == pytest.approx(expected, abs=1e-10)
            assert result.expval_at([i, j]) == whole[2 * i + j]
            assert result.expval_hamiltonian(korvo.Hamiltonian(terms), [i, j]) == pytest.approx(expected, abs=1e-10)


def noisy_value_and_its_density_matrix_reference(shots):
    """H on 0, RY(0.9) on 1 followed by a bit flip of 0.2, and Z1 + 0.5 X0: the sampled noisy value and the
    exact value of the noisy density matrix."""
    theta, p = 0.9, 0.2
    circuit = ambrel.Ambrel()
    circuit.set_Param([1])
    circuit << korvo.create_gate("H", [0]) << korvo.RY(1, circuit.Param([0]))
    model = korvo.NoiseModel()
    model.add_rozudav_error(korvo.pauli_x_error(p), "RY", [1])
    terms = {"Z1": 1.0, "X0": 0.5}
    state = circuits.simulate([("H", 0), ("RY", 1, (1.0, 0, 0.0), False)], [theta], 2)
    rho = np.outer(state, state.conj())
    flip = reference.operator_matrix({"X1": 1.0}, 2)
    rho = (1 - p) * rho + p * flip @ rho @ flip
    exact = float(np.real(np.trace(reference.operator_matrix(terms, 2) @ rho)))
    value = circuit(np.array([theta])).expval_hamiltonian(korvo.Hamiltonian(terms), shots, model)[0]
    return value, exact


def test_noisy_shots_against_a_density_matrix():
    shots = 4000
    value, exact = noisy_value_and_its_density_matrix_reference(shots)
    assert abs(value - exact) < 4 * np.sqrt(1.25 / shots)


@pytest.mark.parametrize("shots", [2**53, 2**62, 2**63, 2**64 - 1])
def test_huge_shot_counts_return_values_within_their_spread(shots):
    # The counts are drawn per term, not per shot: any count a size_t holds returns at once, and the
    # value stays within a few of its standard deviations of the exact one (the standard library's
    # binomial draw drifted by tens of them past 2^53 and did not return near 2^62).
    value, exact = noisy_value_and_its_density_matrix_reference(shots)
    assert abs(value - exact) < 5 * np.sqrt(1.25 / shots) + 1e-14


def test_the_warning_and_warnings_as_errors():
    circuit = circuits.build(circuits.CIRCUITS[1][2], 3)
    h = korvo.Hamiltonian(circuits.CIRCUITS[1][3])
    values = np.array([[0.1, 0.2, 0.3]])
    with pytest.warns(UserWarning) as caught:
        result = circuit.get_gradients(values, h, ambrel.ADJOINT_DIFF)
    assert len(caught) == 1
    assert str(caught[0].message) == (
        "Ambrel.get_gradients : The input parameter A is not a one-dimensional array." + " " * 25
        + "The elements of A will be processed in row-major order.")
    assert result.gradients() == circuit.get_gradients(values.ravel(), h, ambrel.ADJOINT_DIFF).gradients()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="get_gradients_and_expectation : The input"):
            circuit.get_gradients_and_expectation(values, h, ambrel.ADJOINT_DIFF)


def test_threads_give_the_results_of_serial_calls():
    description, terms = circuits.CIRCUITS[2][2], circuits.CIRCUITS[2][3]
    h = korvo.Hamiltonian(terms)
    shared = circuits.build(description, 3)
    others = [circuits.build(description, 3) for _ in range(2)]
    inputs = [np.random.default_rng(s).uniform(-3, 3, 3) for s in range(4)]
    serial = [shared.get_gradients(v, h, ambrel.ADJOINT_DIFF).gradients() for v in inputs]
    outputs = [None] * 4

    def work(k, circuit):
        for _ in range(5):
            outputs[k] = circuit.get_gradients(inputs[k], h, ambrel.ADJOINT_DIFF).gradients()

    threads = [threading.Thread(target=work, args=(k, c)) for k, c in
               [(0, shared), (1, shared), (2, others[0]), (3, others[1])]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outputs == serial


def test_the_demo_prints_gradients_matching_finite_differences():
    try:  # the limit is a hang check
        out = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "variational_demo.py")],
                             capture_output=True, text=True, check=True, timeout=120).stdout
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"examples/variational_demo.py hung: no end within {hung.timeout} s\n{hung.stderr}")
    lines = {line.split(":")[0]: line.split(":", 1)[1] for line in out.splitlines()}
    gradients = eval(lines["gradients"])  # a printed list of floats
    description = [("RY", 0, (1.0, 0, 0.0), False), ("RY", 1, (1.0, 1, 0.0), False), ("CNOT", 0, 1),
                   ("RX", 1, (1.0, 0, 0.0), False)]
    terms = {"Z0 Z1": 1.0, "X0": 0.5, "Y1": -0.25}
    theta = [0.4, -1.1]
    assert np.allclose(gradients, circuits.finite_differences(description, theta, 2, terms), atol=1e-6)
    expected = reference.expectation(circuits.simulate(description, theta, 2), terms, 2)
    assert float(lines["expectation value"]) == pytest.approx(expected, abs=1e-10)
