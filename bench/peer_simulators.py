"""The simulators' paths of bench/peers.py: state vectors, unitaries, shots, noise, expectation values,
gradients and matrix-product states, beside Qiskit Aer, qulacs and PennyLane's lightning."""

from peer_common import (close, elvanir, layered, numpy_peer, numpy_state, our_circuit, path, random_terms,
                         read_complex, read_doubles, read_shares, shares_close, shares_of_16, text_of,
                         to_qiskit)

# State vector ---------------------------------------------------------------------------------------

def aer_statevector(gates, n):
    from qiskit_aer import AerSimulator
    import numpy as np
    simulator = AerSimulator(method="statevector", max_parallel_threads=1)
    circuit = to_qiskit(gates, n)
    circuit.save_statevector()
    box = {}
    def call():
        box["r"] = simulator.run(circuit, shots=1).result()
    return call, lambda: np.asarray(box["r"].get_statevector())


def qulacs_statevector(gates, n):
    import qulacs
    circuit = qulacs.QuantumCircuit(n)
    add = {"RX": circuit.add_RotX_gate, "RY": circuit.add_RotY_gate, "RZ": circuit.add_RotZ_gate,
           "CNOT": circuit.add_CNOT_gate}
    for name, qubits, params in gates:
        add[name](*qubits, *params)
    box = {}
    def call():
        box["s"] = qulacs.QuantumState(n)
        circuit.update_quantum_state(box["s"])
    return call, lambda: box["s"].get_vector()


SV_PEERS = {"aer": lambda n: aer_statevector(layered(n), n), "qulacs": lambda n: qulacs_statevector(layered(n), n),
            "numpy": numpy_peer(lambda n: numpy_state(layered(n), n))}


@path("statevector_python", [20, 24], 4, SV_PEERS, close(1e-9))
def statevector_python(n):
    import brisane
    circuit = our_circuit(layered(n))
    box = {}
    def call():
        box["s"] = brisane.StateVector(n).update_by_evolve(circuit)
    return call, lambda: box["s"].ndarray()


@path("statevector_cxx", [20, 24], 4, SV_PEERS, close(1e-9))
def statevector_cxx(n):
    return ("statevector", [("file", elvanir(layered(n), n)), n], read_complex)

# Unitaries ------------------------------------------------------------------------------------------

def aer_unitary(n):
    from qiskit_aer import AerSimulator
    import numpy as np
    simulator = AerSimulator(method="unitary", max_parallel_threads=1)
    circuit = to_qiskit(layered(n, 10), n)
    circuit.save_unitary()
    box = {}
    def call():
        box["r"] = simulator.run(circuit, shots=1).result()
    return call, lambda: np.asarray(box["r"].get_unitary())


def numpy_unitary(n):
    import numpy as np
    columns = []
    for k in range(2 ** n):
        start = [("X", (q,), ()) for q in range(n) if k >> q & 1]
        columns.append(numpy_state(start + layered(n, 10), n))
    return np.array(columns).T


@path("unitary", [8, 10], 3, {"aer": aer_unitary, "numpy": numpy_peer(numpy_unitary)}, close(1e-9))
def unitary(n):
    import brisane
    circuit = our_circuit(layered(n, 10))
    box = {}
    def call():
        box["u"] = brisane.Unitary(circuit)
    return call, lambda: box["u"].ndarray()

# Shots ----------------------------------------------------------------------------------------------

SHOTS = 100_000
SHOT_QUBITS = 6  # qubits measured, so that the check's sampling noise stays small


def aer_shots(n):
    from qiskit_aer import AerSimulator
    simulator = AerSimulator(method="statevector", max_parallel_threads=1)
    circuit = to_qiskit(layered(n), n)
    circuit.add_register(__import__("qiskit").ClassicalRegister(SHOT_QUBITS))
    circuit.measure(range(SHOT_QUBITS), range(SHOT_QUBITS))
    box = {}
    def call():
        box["r"] = simulator.run(circuit, shots=SHOTS).result()
    return call, lambda: {k: v / SHOTS for k, v in box["r"].get_counts().items()}


def numpy_shots(n):
    import numpy as np
    p = np.abs(numpy_state(layered(n), n)) ** 2
    marginal = np.bincount(np.arange(p.size) & (2 ** SHOT_QUBITS - 1), weights=p)
    return {format(k, f"0{SHOT_QUBITS}b"): v for k, v in enumerate(marginal) if v > 1e-12}


@path("shots", [20], 6, {"aer": aer_shots, "numpy": numpy_peer(numpy_shots)}, shares_close,
      note=f"{SHOTS:,} shots of {SHOT_QUBITS} qubits")
def shots(n):
    return ("shots", [("file", elvanir(layered(n), n, range(SHOT_QUBITS))), n, SHOTS], read_shares)

# Expectation values and gradients -------------------------------------------------------------------

def hamiltonian(n):
    return random_terms(n, 50, 11)


def angles(n):
    return [p[0] for _, _, p in layered(n) if p]


def our_ansatz(n):
    import korvo, ambrel
    circuit = ambrel.Ambrel()
    count = len(angles(n))
    circuit.set_Param([count])
    k = 0
    for name, qubits, params in layered(n):
        if params:
            circuit << getattr(korvo, name)(qubits[0], circuit.Param([k]))
            k += 1
        else:
            circuit << korvo.create_gate(name, list(qubits))
    h = korvo.Hamiltonian({text_of(w): c.real for w, c in hamiltonian(n).items()})
    return circuit, h


def lightning(n, gradient):
    import pennylane as qml
    import numpy as np
    device = qml.device("lightning.qubit", wires=n)
    terms = hamiltonian(n)
    ops = [qml.prod(*[getattr(qml, "Pauli" + c)(q) for q, c in enumerate(w) if c != "I"]) for w in terms]
    h = qml.Hamiltonian([c.real for c in terms.values()], ops)

    @qml.qnode(device, diff_method="adjoint")
    def energy(values):
        k = 0
        for name, qubits, params in layered(n):
            if params:
                getattr(qml, name)(values[k], wires=qubits[0])
                k += 1
            else:
                qml.CNOT(wires=list(qubits))
        return qml.expval(h)
    values = qml.numpy.array(angles(n), requires_grad=True)
    box = {}
    if gradient:
        function = qml.grad(energy)
        def call():
            box["r"] = function(values)
    else:
        def call():
            box["r"] = energy(values)
    return call, lambda: np.asarray(box["r"])


def qulacs_expval(n):
    import qulacs
    state_call, _ = qulacs_statevector(layered(n), n)
    observable = qulacs.Observable(n)
    for w, c in hamiltonian(n).items():
        observable.add_operator(c.real, text_of(w).replace("X", "X ").replace("Y", "Y ").replace("Z", "Z "))
    circuit = qulacs.QuantumCircuit(n)
    add = {"RX": circuit.add_RotX_gate, "RY": circuit.add_RotY_gate, "RZ": circuit.add_RotZ_gate,
           "CNOT": circuit.add_CNOT_gate}
    for name, qubits, params in layered(n):
        add[name](*qubits, *params)
    box = {}
    def call():
        state = qulacs.QuantumState(n)
        circuit.update_quantum_state(state)
        box["e"] = observable.get_expectation_value(state)
    return call, lambda: box["e"]


def numpy_energy(n, values=None):
    import numpy as np
    gates = layered(n)
    if values is not None:
        it = iter(values)
        gates = [(name, q, (next(it),) if p else ()) for name, q, p in gates]
    psi = numpy_state(gates, n)
    letters = {"X": np.array([[0, 1], [1, 0]]), "Y": np.array([[0, -1j], [1j, 0]]), "Z": np.diag([1, -1]),
               "I": np.eye(2)}
    energy = 0.0
    for w, c in hamiltonian(n).items():
        m = np.array([[1]])
        for letter in w:  # qubit 0 first: the kron puts it lowest when built from the right
            m = np.kron(letters[letter], m)
        energy += c.real * np.vdot(psi, m @ psi).real
    return energy


def numpy_gradient(n):
    import numpy as np
    values = np.array(angles(n))
    out = []
    for k in range(values.size):
        step = np.zeros_like(values)
        step[k] = np.pi / 2
        out.append((numpy_energy(n, values + step) - numpy_energy(n, values - step)) / 2)
    return np.array(out)


@path("expval_exact", [16, 20], 4, {"qulacs": qulacs_expval, "lightning": lambda n: lightning(n, False),
                                    "numpy": numpy_peer(numpy_energy)}, close(1e-8), note="50 terms")
def expval_exact(n):
    import numpy as np
    circuit, h = our_ansatz(n)
    values = np.array(angles(n))
    box = {}
    def call():
        box["e"] = circuit(values).expval_hamiltonian(h, 1)
    return call, lambda: box["e"][0]


@path("gradient_adjoint", [16, 20], 3, {"lightning": lambda n: lightning(n, True),
                                        "numpy": numpy_peer(numpy_gradient)}, close(1e-8),
      note="one parameter a rotation, 50 terms")
def gradient_adjoint(n):
    import ambrel
    import numpy as np
    circuit, h = our_ansatz(n)
    values = np.array(angles(n))
    box = {}
    def call():
        box["g"] = circuit.get_gradients_and_expectation(values, h, ambrel.ADJOINT_DIFF)
    return call, lambda: np.asarray(box["g"].gradients())

# Matrix-product states ------------------------------------------------------------------------------

def brickwork(n, depth, seed=4):
    import numpy as np
    rng = np.random.default_rng(seed)
    gates = []
    for layer in range(depth):
        for q in range(n):
            gates.append(("U3", (q,), tuple(float(x) for x in rng.uniform(-3.14, 3.14, size=3))))
        for q in range(layer % 2, n - 1, 2):
            gates.append(("CZ", (q, q + 1), ()))
    return gates


MPS_SHOTS = 10_000


def aer_mps(n, depth, shots):
    from qiskit_aer import AerSimulator
    import numpy as np
    simulator = AerSimulator(method="matrix_product_state", max_parallel_threads=1)
    circuit = to_qiskit(brickwork(n, depth), n)
    if shots:
        circuit.add_register(__import__("qiskit").ClassicalRegister(4))
        circuit.measure(range(4), range(4))
    else:  # the chain saved too: the probabilities alone let Aer skip most of the work
        circuit.save_probabilities([0, 1, 2, 3])
        circuit.save_matrix_product_state()
    box = {}
    def call():
        box["r"] = simulator.run(circuit, shots=shots or 1).result()
    def result():
        if not shots:
            return np.asarray(box["r"].data()["probabilities"])
        out = np.zeros(16)
        for key, v in box["r"].get_counts().items():
            out[int(key, 2)] = v / shots
        return out
    return call, result


def numpy_mps(size):
    import numpy as np
    n, depth = size
    p = np.abs(numpy_state(brickwork(n, depth), n)) ** 2
    return np.bincount(np.arange(p.size) & 15, weights=p, minlength=16)


@path("mps_evolve", [(40, 12), (40, 14), (40, 16)], (5, 4), {"aer": lambda s: aer_mps(*s, 0), "numpy": numpy_peer(numpy_mps)},
      close(1e-8), note="CZ brickwork after random U3 gates")
def mps_evolve(size):
    n, depth = size
    return ("mps", [("file", elvanir(brickwork(n, depth), n)), n], read_doubles)


@path("mps_shots", [(40, 12)], (5, 4), {"aer": lambda s: aer_mps(*s, MPS_SHOTS), "numpy": numpy_peer(numpy_mps)},
      shares_of_16, note=f"the chain made, then {MPS_SHOTS:,} shots of qubits 0-3")
def mps_shots(size):
    n, depth = size
    return ("mps_shots", [("file", elvanir(brickwork(n, depth), n)), n, MPS_SHOTS], read_doubles)

# Noise ----------------------------------------------------------------------------------------------

def numpy_density(gates, n, p_one, p_two):
    """rho of the gates from |0...0>, depolarizing p_one after each one-qubit gate and p_two on each qubit
    after each CNOT; the stand-in for a noisy peer."""
    import numpy as np
    d = 2 ** n
    def full(gate):
        return np.array([numpy_state([("X", (q,), ()) for q in range(n) if k >> q & 1] + [gate], n)
                         for k in range(d)]).T
    paulis = [np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1, -1])]
    def on(m, q):
        return np.kron(np.kron(np.eye(2 ** (n - 1 - q)), m), np.eye(2 ** q))
    rho = np.zeros((d, d), dtype=complex)
    rho[0, 0] = 1
    for gate in gates:
        u = full(gate)
        rho = u @ rho @ u.conj().T
        p = p_one if len(gate[1]) == 1 else p_two
        for q in gate[1]:
            rho = (1 - 3 * p / 4) * rho + p / 4 * sum(on(m, q) @ rho @ on(m, q) for m in paulis)
    return rho


def aer_noise(p_one, p_two):
    from qiskit_aer.noise import NoiseModel, depolarizing_error
    model = NoiseModel()
    model.add_all_qubit_quantum_error(depolarizing_error(p_one, 1), ["rx", "ry", "rz"])
    model.add_all_qubit_quantum_error(depolarizing_error(p_two, 1).tensor(depolarizing_error(p_two, 1)), ["cx"])
    return model


NOISY_SHOTS, NOISY_QUBITS, P_ONE, P_TWO = 1_000, 3, 0.01, 0.02


def aer_noisy_shots(n):
    from qiskit_aer import AerSimulator
    simulator = AerSimulator(method="statevector", max_parallel_threads=1, noise_model=aer_noise(P_ONE, P_TWO))
    circuit = to_qiskit(layered(n), n)
    circuit.add_register(__import__("qiskit").ClassicalRegister(NOISY_QUBITS))
    circuit.measure(range(NOISY_QUBITS), range(NOISY_QUBITS))
    box = {}
    def call():
        box["r"] = simulator.run(circuit, shots=NOISY_SHOTS, seed_simulator=5).result()
    return call, lambda: {k: v / NOISY_SHOTS for k, v in box["r"].get_counts().items()}


def numpy_noisy_shots(n):
    import numpy as np
    p = np.diag(numpy_density(layered(n), n, P_ONE, P_TWO)).real
    marginal = np.bincount(np.arange(p.size) & (2 ** NOISY_QUBITS - 1), weights=p)
    return {format(k, f"0{NOISY_QUBITS}b"): v for k, v in enumerate(marginal) if v > 1e-12}


@path("noisy_shots", [10], 4, {"aer": aer_noisy_shots, "numpy": numpy_peer(numpy_noisy_shots)},
      lambda o, p, s: shares_close(o, p, s, 0.08),
      note=f"{NOISY_SHOTS:,} shots of {NOISY_QUBITS} qubits, depolarizing {P_ONE} after each rotation, "
           f"{P_TWO} on each qubit after each CNOT")
def noisy_shots(n):
    return ("noisy_shots", [("file", elvanir(layered(n), n, range(NOISY_QUBITS))), n, NOISY_SHOTS, P_ONE, P_TWO],
            read_shares)


def comparison(n):
    """RY on every qubit, a CNOT chain, RY on every qubit; Z_q Z_q+1 and 0.5 X_q."""
    import numpy as np
    rng = np.random.default_rng(13)
    gates = [("RY", (q,), (float(rng.uniform(0, 3)),)) for q in range(n)]
    gates += [("CNOT", (q, q + 1), ()) for q in range(n - 1)]
    gates += [("RY", (q,), (float(rng.uniform(0, 3)),)) for q in range(n)]
    terms = {"I" * q + "ZZ" + "I" * (n - q - 2): 1.0 for q in range(n - 1)}
    terms.update({"I" * q + "X" + "I" * (n - q - 1): 0.5 for q in range(n)})
    return gates, terms


EXPVAL_SHOTS = 4000


def aer_noisy_expval(method):
    def make(n):
        from qiskit_aer import AerSimulator
        from qiskit.quantum_info import SparsePauliOp
        simulator = AerSimulator(method=method, max_parallel_threads=1, noise_model=aer_noise(0.01, 0.02))
        gates, terms = comparison(n)
        circuit = to_qiskit(gates, n)
        circuit.save_expectation_value(SparsePauliOp([w[::-1] for w in terms], list(terms.values())), range(n))
        shots = 1 if method == "density_matrix" else EXPVAL_SHOTS
        box = {}
        def call():
            box["r"] = simulator.run(circuit, shots=shots, seed_simulator=5).result()
        return call, lambda: float(box["r"].data()["expectation_value"])
    return make


def numpy_noisy_expval(n):
    import numpy as np
    gates, terms = comparison(n)
    rho = numpy_density(gates, n, 0.01, 0.02)
    letters = {"X": np.array([[0, 1], [1, 0]]), "Z": np.diag([1, -1]), "I": np.eye(2)}
    total = 0.0
    for w, c in terms.items():
        m = np.array([[1]])
        for letter in w:
            m = np.kron(letters[letter], m)
        total += c * np.trace(m @ rho).real
    return total


def noisy_expval(n):
    import korvo, ambrel
    import numpy as np
    gates, terms = comparison(n)
    circuit = ambrel.Ambrel()
    circuit.set_Param([1])
    for name, qubits, params in gates:
        circuit << korvo.create_gate(name, list(qubits), list(params))
    model = korvo.NoiseModel()
    model.add_rozudav_error(korvo.depolarizing_error(0.01), "RY", [])
    model.add_rozudav_error(korvo.depolarizing_error(0.02), "CNOT", [])
    h = korvo.Hamiltonian({text_of(w): c for w, c in terms.items()})
    values = np.array([0.0])
    box = {}
    def call():
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            box["e"] = circuit(values).expval_hamiltonian(h, EXPVAL_SHOTS, model)
    return call, lambda: float(box["e"][0])


def within_shots(ours, other, size):
    if abs(ours - other) > 0.3:  # about five standard deviations of 4,000 shots a term at these sizes
        raise AssertionError(f"values differ: {ours:.4f} and {other:.4f}")


path("noisy_density", [10, 12], 3, {"aer": aer_noisy_expval("density_matrix"), "numpy": numpy_peer(numpy_noisy_expval)},
     within_shots, note=f"{EXPVAL_SHOTS:,} shots a term from the density matrix; Aer's exact value from its "
                        "density matrix")(noisy_expval)
path("expval_sampled", [14], 3, {"aer": aer_noisy_expval("statevector"), "numpy": numpy_peer(numpy_noisy_expval)},
     within_shots, note=f"{EXPVAL_SHOTS:,} shots a term, trajectories; Aer's {EXPVAL_SHOTS:,} trajectories, "
                        "each giving its exact value")(noisy_expval)


MPS_WALKS, MPS_NOISE = 2000, 0.05


def noisy_chain(n):
    """Depth 4: RY on every qubit and CNOTs on alternate pairs."""
    import numpy as np
    rng = np.random.default_rng(21)
    gates = []
    for layer in range(4):
        gates += [("RY", (q,), (float(rng.uniform(0, 3)),)) for q in range(n)]
        gates += [("CNOT", (q, q + 1), ()) for q in range(layer % 2, n - 1, 2)]
    return gates


def aer_noisy_mps(n):
    from qiskit_aer import AerSimulator
    import numpy as np
    simulator = AerSimulator(method="matrix_product_state", max_parallel_threads=1,
                             noise_model=aer_noise(MPS_NOISE, MPS_NOISE))
    circuit = to_qiskit(noisy_chain(n), n)
    circuit.add_register(__import__("qiskit").ClassicalRegister(4))
    circuit.measure(range(4), range(4))
    box = {}
    def call():
        box["r"] = simulator.run(circuit, shots=MPS_WALKS, seed_simulator=5).result()
    def result():
        out = np.zeros(16)
        for key, v in box["r"].get_counts().items():
            out[int(key, 2)] = v / MPS_WALKS
        return out
    return call, result


def numpy_noisy_mps(n):
    import numpy as np
    p = np.diag(numpy_density(noisy_chain(n), n, MPS_NOISE, MPS_NOISE)).real
    return np.bincount(np.arange(p.size) & 15, weights=p, minlength=16)


@path("mps_noisy", [20, 40], 4, {"aer": aer_noisy_mps, "numpy": numpy_peer(numpy_noisy_mps)},
      lambda o, p, s: shares_of_16(o, p, s, 0.06),
      note=f"{MPS_WALKS:,} trajectories, depolarizing {MPS_NOISE} after every gate on its qubits; qubits 0-3")
def mps_noisy(n):
    return ("mps_noisy", [("file", elvanir(noisy_chain(n), n)), n, MPS_NOISE, MPS_WALKS], read_doubles)
