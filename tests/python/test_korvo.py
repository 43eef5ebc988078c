"""The companion stand-in: building gates, circuits, operators and noise models."""

import pytest

import korvo


def test_circuits_chain_dagger_and_control():
    circuit = korvo.QCircuit()
    same = circuit << korvo.create_gate("H", [0]) << korvo.create_gate("RX", [1], [0.5])
    assert same is circuit
    inner = korvo.QCircuit() << korvo.create_gate("S", [0])
    circuit << inner << inner.dagger() << korvo.create_gate("X", [1]).control([0])
    names = [(g.name(), g.qubits(), g.is_dagger()) for g in circuit.gate_operations()]
    assert names == [("H", [0], False), ("RX", [1], False), ("S", [0], False), ("S", [0], True),
                     ("X", [0, 1], False)]
    assert "QINIT" in str(circuit)
    assert [g.qubits() for g in circuit.control([3]).gate_operations()][0] == [3, 0]


def test_variational_gates_take_numbers():
    gate = korvo.CRY(0, 1, 0.25)
    assert gate.qubits() == [0, 1] and gate.gate_type() == 47
    assert str(gate.dagger()) == "CONTROL q[0]\nDAGGER\nRY q[1],(0.25000000)\nENDDAGGER\nENDCONTROL\n"
    assert str(korvo.U3(2, 0.1, 0.2, 3)) == "U3 q[2],(0.10000000,0.20000000,3.00000000)\n"


def test_operators_from_term_dicts():
    op = korvo.PauliOperator({"X0 Z1": 0.5, "Y2": 1.0})
    h = korvo.Hamiltonian({"Z0": -1.0})
    assert "X0 Z1" in str(op) and "Z0" in str(h)
    with pytest.raises(Exception):
        korvo.PauliOperator({"Q0": 1.0})


def test_noise_models():
    model = korvo.NoiseModel()
    assert not model.is_enabled()
    model.add_rozudav_error(korvo.depolarizing_error(0.1), "H", [0])
    model.add_rozudav_error(korvo.amplitude_damping_error(0.2), ["RX", "RY"])
    model.add_read_out_error([[0.9, 0.1], [0.2, 0.8]], 1)
    model.add_all_qubit_read_out_error([[0.95, 0.05], [0.05, 0.95]])
    assert model.is_enabled()
    with pytest.raises(ValueError):
        model.add_rozudav_error(korvo.pauli_x_error(0.1), "NOPE")
    with pytest.raises(ValueError):
        korvo.pauli_x_error(1.5)
    with pytest.raises(RuntimeError):
        korvo.create_gate("NOPE", [0])
    with pytest.raises(TypeError):
        korvo.create_gate("H", [-1])


@pytest.mark.parametrize("controls, repeated", [([1, 1], 1), ([2, 5, 2], 2), ([3, 4, 5, 4], 4)])
def test_control_lists_refuse_a_repeated_qubit_as_circuits_do(controls, repeated):
    text = f"You have set an illegal control qubit {repeated}."
    gate = korvo.create_gate("X", [0])
    for control in (gate.control, (korvo.QCircuit() << gate).control,
                    lambda _: korvo.create_gate("TOFFOLI", [repeated, repeated, 0])):
        with pytest.raises(RuntimeError) as raised:
            control(controls)
        assert str(raised.value) == text
    assert gate.qubits() == [0]


BEYOND = 2**40
LIMIT = "is beyond the register limit (2147483647 indices)"


# (call, the start of its text): a qubit past the register is an IndexError whichever way it is given.
@pytest.mark.parametrize("call, where", [
    (lambda: korvo.create_gate("H", [BEYOND]), "create_gate: gate H: qubit index"),
    (lambda: korvo.create_gate("CNOT", [0, BEYOND]), "create_gate: gate CNOT: qubit index"),
    (lambda: korvo.RX(BEYOND, 0.5), "VariationalGates: gate RX: qubit index"),
    (lambda: korvo.U3(BEYOND, 0.1, 0.2, 0.3), "VariationalGates: gate U3: qubit index"),
    (lambda: korvo.RZZ(0, BEYOND, 0.5), "VariationalGates: gate RZZ: qubit index"),
    (lambda: korvo.CU(BEYOND, 1, 0.1, 0.2, 0.3, 0.4), "VariationalGates: gate CU: qubit index"),
    (lambda: korvo.CRX(BEYOND, 0, 0.5), "VariationalGates: gate CRX: control qubit index"),
    (lambda: korvo.CRZ(0, BEYOND, 0.5), "VariationalGates: gate CRZ: qubit index"),
    (lambda: korvo.create_gate("X", [0]).control([BEYOND]), "QGate control: control qubit index"),
    (lambda: (korvo.QCircuit() << korvo.create_gate("X", [0])).control([BEYOND]),
     "QCircuit control: control qubit index"),
])
def test_a_qubit_past_the_register_is_an_index_error(call, where):
    with pytest.raises(IndexError) as raised:
        call()
    assert str(raised.value) == f"{where} {BEYOND} {LIMIT}"
