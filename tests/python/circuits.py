"""Circuits described once, built as ambrel circuits and simulated with the NumPy reference.

Entries: ("H", q), ("CNOT", c, t), (letter rotation "RX"/"RY"/"RZ", q, angle, dagger) and
("CRX"/"CRY"/"CRZ", c, t, angle, dagger), where angle = (scale, element, offset) stands for
scale * theta[element] + offset.
"""

import numpy as np

import ambrel
import korvo
import reference


def angle_expression(circuit, angle):
    scale, element, offset = angle
    e = circuit.Param([element])
    if scale != 1.0:
        e = e * scale
    if offset != 0.0:
        e = e + offset
    return e


def build(description, elements):
    circuit = ambrel.Ambrel()
    circuit.set_Param([elements])
    for entry in description:
        kind = entry[0]
        if kind == "H":
            circuit << korvo.create_gate("H", [entry[1]])
        elif kind == "CNOT":
            circuit << korvo.create_gate("CNOT", [entry[1], entry[2]])
        elif kind.startswith("C"):
            _, c, t, angle, dagger = entry
            gate = getattr(korvo, kind)(c, t, angle_expression(circuit, angle))
            circuit << (gate.dagger() if dagger else gate)
        else:
            _, q, angle, dagger = entry
            gate = getattr(korvo, kind)(q, angle_expression(circuit, angle))
            circuit << (gate.dagger() if dagger else gate)
    return circuit


def simulate(description, theta, n):
    state = np.zeros(2**n, dtype=complex)
    state[0] = 1
    cnot_x = reference.PAULI["X"]
    for entry in description:
        kind = entry[0]
        if kind == "H":
            state = reference.apply(state, reference.H_GATE, entry[1])
        elif kind == "CNOT":
            state = reference.apply(state, cnot_x, entry[2], (entry[1],))
        else:
            controls = (entry[1],) if kind.startswith("C") else ()
            target = entry[2] if controls else entry[1]
            scale, element, offset = entry[-2]
            value = scale * theta[element] + offset
            if entry[-1]:
                value = -value
            state = reference.apply(state, reference.rotation(kind[-1], value), target, controls)
    return state


def finite_differences(description, theta, n, terms, step=1e-6):
    gradients = []
    for i in range(len(theta)):
        up, down = np.array(theta, dtype=float), np.array(theta, dtype=float)
        up[i] += step
        down[i] -= step
        gradients.append(
            (reference.expectation(simulate(description, up, n), terms, n)
             - reference.expectation(simulate(description, down, n), terms, n)) / (2 * step))
    return np.array(gradients)


# Rotations, controlled rotations, a shared element, expressions and daggered gates.
CIRCUITS = [
    (2, 2, [("H", 0), ("RY", 1, (1.0, 0, 0.0), False), ("CNOT", 0, 1), ("RX", 0, (1.0, 0, 0.0), False),
            ("RZ", 1, (2.0, 1, 0.5), False)],
     {"Z0 Z1": 1.0, "X1": 0.5}),
    (3, 3, [("H", 0), ("H", 1), ("CRX", 0, 2, (1.0, 0, 0.0), False), ("RY", 1, (-0.7, 2, 0.0), True),
            ("CNOT", 2, 0), ("CRZ", 2, 1, (1.0, 1, 0.3), True), ("CRY", 1, 0, (1.0, 0, 0.0), False)],
     {"Z0": 0.8, "X1 Y2": -0.4, "Z1 Z2": 0.3}),
    (4, 3, [("H", 3), ("RX", 0, (1.0, 1, 0.0), True), ("CNOT", 3, 2), ("CRY", 2, 1, (1.5, 2, 0.0), False),
            ("RZ", 3, (1.0, 0, 0.0), False), ("RY", 3, (1.0, 1, 0.0), False)],
     {"X3 Z0": 1.0, "Y1": 0.6, "Z2 Z3": -0.9}),
]
