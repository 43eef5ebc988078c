"""Refusals that say what to do: each message keeps the text callers may match and then names the remedy."""

import numpy as np
import pytest

import ambrel
import korvo

PAIR = ("double gate error at least 2 qubits. The error of a two-qubit gate was given one qubit: list both qubits "
        "of the pair, or none for every pair")
ROW_RULE = ": a row holds 2 probabilities in [0, 1], P(report 0) and P(report 1), that sum to 1"


def shaped_circuit():
    circuit = ambrel.Ambrel()
    circuit.set_Param([2, 2])
    circuit << korvo.RY(0, circuit.Param([0, 0])) << korvo.RY(1, circuit.Param([1, 1]))
    return circuit


def wide_ansatz(qubit):
    circuit = ambrel.Ambrel()
    circuit.set_Param([1])
    circuit << korvo.RY(qubit, circuit.Param([0]))
    return circuit(np.zeros(1)).expval_hamiltonian(korvo.Hamiltonian({"Z0": 1.0}))


CASES = {
    "a flat array for a parameter of shape (2, 2)": (
        lambda: shaped_circuit()(np.zeros(4)), IndexError,
        "Ambrel : the shape of the parameter values has fewer entries than the parameter's dims; pass an array of "
        "shape (2, 2), with any group dimensions before it"),
    "a CNOT error given one qubit": (
        lambda: korvo.NoiseModel().add_rozudav_error(korvo.depolarizing_error(0.1), "CNOT", [0]), RuntimeError, PAIR),
    "a CZ error given one qubit twice": (
        lambda: korvo.NoiseModel().add_rozudav_error(korvo.depolarizing_error(0.1), "CZ", [3, 3]), RuntimeError, PAIR),
    "a read-out row summing to more than 1": (
        lambda: korvo.NoiseModel().add_read_out_error([[0.9, 0.1], [0.2, 0.9]], 0), RuntimeError,
        "single qubit read out arg error. Row 1 (true outcome 1) is [0.2, 0.9], summing to 1.1" + ROW_RULE),
    "a read-out row of three entries": (
        lambda: korvo.NoiseModel().add_read_out_error([[0.5, 0.25, 0.25], [0.0, 1.0]], 0), RuntimeError,
        "single qubit read out arg error. Row 0 (true outcome 0) is [0.5, 0.25, 0.25], summing to 1" + ROW_RULE),
    "a read-out matrix of one row": (
        lambda: korvo.NoiseModel().add_read_out_error([[0.9, 0.1]], 0), RuntimeError,
        "add_read_out_error arg error. The matrix has 1 row: a read-out matrix has 2, row r for true outcome r"),
    "letters without a space in a Hamiltonian": (
        lambda: korvo.Hamiltonian({"Z0Z1": 1.0}), RuntimeError,
        "\nError:\n\t<Code Pos>PauliOperator PauliTerm\n\t<Requstment>korvo2 style construst function request that "
        "there must be integer chars as pauli's qbit idx in input string.Like \"X0 Z1\" \n\t<Problem>Here,some "
        "pauli without their qbit idx.\n\t<Remedy>Write each letter with its qubit number and separate the letters "
        "with a space: \"Z0 Z1\", not \"Z0Z1\". Here, the term is \"Z0Z1\".\n"),
}


@pytest.mark.parametrize("call, error, text", CASES.values(), ids=CASES.keys())
def test_the_message_names_the_remedy(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text


@pytest.mark.parametrize("qubit, size", [(40, "2^45 bytes (32 TiB)"), (44, "2^49 bytes (512 TiB)")])
def test_a_qubit_past_the_memory_names_the_qubit_count_and_the_bytes(qubit, size):
    with pytest.raises(MemoryError) as raised:
        wide_ansatz(qubit)
    assert f"a state of {qubit + 1} qubits needs {size}, more than " in str(raised.value)
    assert "its highest qubit sets the state's size" in str(raised.value)
