"""A two-qubit variational circuit: its expectation value and its gradients."""

import numpy as np

import ambrel
import korvo

circuit = ambrel.Ambrel()
circuit.set_Param([2])
theta0, theta1 = circuit.Param([0]), circuit.Param([1])
circuit << korvo.RY(0, theta0) << korvo.RY(1, theta1)
circuit << korvo.create_gate("CNOT", [0, 1])
circuit << korvo.RX(1, theta0)  # shares theta0 with the first rotation

hamiltonian = korvo.Hamiltonian({"Z0 Z1": 1.0, "X0": 0.5, "Y1": -0.25})
values = np.array([0.4, -1.1])

evaluated = circuit(values)
print("expectation value:", evaluated.expval_hamiltonian(hamiltonian)[0])

result = circuit.get_gradients_and_expectation(values, hamiltonian, ambrel.ADJOINT_DIFF)
print("expectation value (with gradients):", result.expectation_val())
print("gradients:", result.gradients())
