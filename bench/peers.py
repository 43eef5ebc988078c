#!/usr/bin/env python3
"""This library beside the simulators and compilers a user might take instead, path by path.

    taskset -c 6 PEERS/bin/python bench/peers.py [PATH ...] [--peers NAME,...] [--rounds 5] [--calls 5]
                                                 [--sizes 'SIZE;SIZE...'] [--cpu 6]
    /usr/bin/python3 bench/peers.py --self-check

PATH is one of the names --help lists (every path by default); a SIZE is a JSON value, a qubit count or
a list such as [40, 12], as the path's own sizes in its registration below.

PEERS is a venv of Debian's /usr/bin/python3 holding the peers; nothing here installs them (the command is
in bench/README.md). The built modules come from build/python and the C++ paths from
build/bench/peer_paths (--build FOLDER for another tree's build folder).

For each path, peer and size, one process per side builds the same input from the same seed, calls the
path once and keeps its result, then times --calls calls and gives their median; the two sides' first
results must agree (else the script stops with the difference) before any time counts. Rounds alternate
which side goes first. Every process runs on one CPU (--cpu, else the first one the script may use), with
OMP_NUM_THREADS=1 and the peers' own thread counts set to one. The row gives the medians over the rounds
of each side's time, the median of the per-round ratios ours / peer (below 1: ours is faster) with their
range, and the peer's version.

--self-check runs each path's agreement check on a tiny size against a NumPy stand-in for the peer, in
the same kind of child processes, without any peer installed; the compilers' paths have no stand-in, and
their check holds our result alone to its input (gates, coupling edges, outcome probabilities, operator).
"""

import argparse
import importlib.metadata
import json
import os
import pickle
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "build")
ONE_THREAD = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1",
              "RAYON_NUM_THREADS": "1", "QISKIT_PARALLEL": "FALSE", "QISKIT_NUM_PROCS": "1"}
VERSIONS = {"aer": "qiskit-aer", "qulacs": "qulacs", "lightning": "pennylane-lightning", "qutip": "qutip",
            "qiskit": "qiskit", "numpy": "numpy"}

# ----------------------------------------------------------------------------------------------- inputs


def layered(n, layers=20, seed=7):
    """`layers` layers of a random RX, RY or RZ on every qubit, then CNOTs on alternate neighbour pairs."""
    import numpy as np
    rng = np.random.default_rng(seed)
    gates = []
    for layer in range(layers):
        for q in range(n):
            gates.append(("RX RY RZ".split()[rng.integers(3)], (q,), (float(rng.uniform(-3.14159, 3.14159)),)))
        for q in range(layer % 2, n - 1, 2):
            gates.append(("CNOT", (q, q + 1), ()))
    return gates


def random_terms(n, count, seed, letters_per_term=None):
    """`count` Pauli strings on n qubits (qubit 0 first) with real coefficients in [-1, 1)."""
    import numpy as np
    rng = np.random.default_rng(seed)
    terms = {}
    while len(terms) < count:
        if letters_per_term is None:
            word = "".join("IXYZ"[k] for k in rng.integers(4, size=n))
        else:
            word = ["I"] * n
            for q in rng.choice(n, size=letters_per_term, replace=False):
                word[q] = "XYZ"[rng.integers(3)]
            word = "".join(word)
        if word.strip("I"):
            terms[word] = complex(rng.uniform(-1, 1), rng.uniform(-1, 1))
    return terms


def text_of(word):
    return " ".join(f"{c}{q}" for q, c in enumerate(word) if c != "I")


def elvanir(gates, n, measured=()):
    lines = [f"QINIT {n}", f"CREG {max(len(measured), 1)}"]
    for name, qubits, params in gates:
        line = name + " " + ",".join(f"q[{q}]" for q in qubits)
        if params:
            line += ",(" + ",".join(f"{p:.17f}" for p in params) + ")"
        lines.append(line)
    lines += [f"MEASURE q[{q}],c[{i}]" for i, q in enumerate(measured)]
    return "\n".join(lines) + "\n"


def read_elvanir(text):
    """The gates of an ElvanIR text of plain gates, as (name, qubits, parameters); a DAGGER block's gates
    come out as their adjoints, in reverse order (CNOT and U3 only)."""
    gates, block = [], None
    for line in text.splitlines():
        name, _, rest = line.strip().partition(" ")
        if name in ("QINIT", "CREG", "MEASURE", "") or name.startswith("//"):
            continue
        if name == "DAGGER":
            block = []
            continue
        if name == "ENDDAGGER":
            gates += reversed(block)
            block = None
            continue
        head, _, params = rest.partition("(")
        qubits = tuple(int(part.strip()[2:-1]) for part in head.strip(" ,").split(","))
        values = tuple(float(v) for v in params.rstrip(")").split(",")) if params else ()
        if block is None:
            gates.append((name, qubits, values))
        elif name == "U3":
            block.append((name, qubits, (-values[0], -values[2], -values[1])))
        elif name == "CNOT":
            block.append((name, qubits, values))
        else:
            raise ValueError(f"no adjoint here for {name}")
    return gates


QISKIT_NAMES = {"H": "h", "X": "x", "T": "t", "S": "s", "RX": "rx", "RY": "ry", "RZ": "rz", "U3": "u", "CNOT": "cx",
                "CZ": "cz", "CP": "cp", "RZZ": "rzz", "SWAP": "swap", "ISWAP": "iswap", "TOFFOLI": "ccx"}


def to_qiskit(gates, n):
    from qiskit import QuantumCircuit
    circuit = QuantumCircuit(n)
    for name, qubits, params in gates:
        getattr(circuit, QISKIT_NAMES[name])(*params, *qubits)
    return circuit


def from_qiskit(circuit):
    names = {v: k for k, v in QISKIT_NAMES.items()}
    return [(names[i.operation.name], tuple(circuit.find_bit(q).index for q in i.qubits),
             tuple(float(p) for p in i.operation.params)) for i in circuit.data]


def our_circuit(gates):
    import korvo
    circuit = korvo.QCircuit()
    for name, qubits, params in gates:
        circuit << korvo.create_gate(name, list(qubits), list(params))
    return circuit


# A NumPy simulator of the gates the self-check uses: the stand-in for a peer.
def numpy_state(gates, n):
    import numpy as np
    def rot(p, t):
        return np.cos(t / 2) * np.eye(2) - 1j * np.sin(t / 2) * p
    one = {"H": lambda: np.array([[1, 1], [1, -1]]) / np.sqrt(2), "X": lambda: np.array([[0, 1], [1, 0]]),
           "RX": lambda t: rot(np.array([[0, 1], [1, 0]]), t), "RY": lambda t: rot(np.array([[0, -1j], [1j, 0]]), t),
           "RZ": lambda t: rot(np.diag([1, -1]), t),
           "U3": lambda t, f, l: np.array([[np.cos(t / 2), -np.exp(1j * l) * np.sin(t / 2)],
                                           [np.exp(1j * f) * np.sin(t / 2), np.exp(1j * (f + l)) * np.cos(t / 2)]])}
    psi = np.zeros([2] * n, dtype=complex)
    psi[(0,) * n] = 1
    for name, qubits, params in gates:  # axis n - 1 - q is qubit q
        axes = [n - 1 - q for q in qubits]
        if name in one:
            psi = np.moveaxis(np.tensordot(one[name](*params), psi, axes=([1], [axes[0]])), 0, axes[0])
        elif name in ("CNOT", "CZ"):
            index = [slice(None)] * n
            index[axes[0]] = 1
            sub = psi[tuple(index)].copy()
            target = axes[1] - (axes[1] > axes[0])
            sub = np.flip(sub, axis=target) if name == "CNOT" else sub * np.where(
                np.arange(2) == 1, -1, 1).reshape([2 if k == target else 1 for k in range(n - 1)])
            psi[tuple(index)] = sub
        else:
            raise ValueError(name)
    return psi.reshape(-1)


# ------------------------------------------------------------------------------------------------ paths
# A path: `sizes` (timed) and `tiny` (self-check); `ours(size)` and each peer's `make(size)` return a
# function to time and a function giving the result; `agree(ours, other, size)` raises on a difference.

PATHS = {}


def path(name, sizes, tiny, peers, agree, note=""):
    def register(ours):
        PATHS[name] = dict(ours=ours, sizes=sizes, tiny=tiny, peers=peers, agree=agree, note=note)
        return ours
    return register


def cxx(path_name, calls, args, read):
    """Runs peer_paths: its first call's result (through `read`), its count and the median of `calls` calls.
    An argument ("file", content) becomes a file holding the content."""
    work = tempfile.mkdtemp(prefix="peers-")
    out = os.path.join(work, "out")
    listed = []
    for k, arg in enumerate(args):
        if isinstance(arg, tuple):
            listed.append(os.path.join(work, f"in{k}"))
            with open(listed[-1], "wb" if isinstance(arg[1], bytes) else "w") as f:
                f.write(arg[1])
        else:
            listed.append(str(arg))
    binary = os.path.join(os.environ["PEERS_BUILD"], "bench", "peer_paths")
    printed = subprocess.run([binary, path_name, str(calls), out, *listed], check=True, capture_output=True,
                             text=True).stdout.split()
    result = read(out)
    for name in os.listdir(work):
        os.unlink(os.path.join(work, name))
    os.rmdir(work)
    return float(printed[0]), result, printed[1] if len(printed) > 1 else None


def close(tolerance):
    def check(ours, other, size):
        import numpy as np
        ours, other = np.asarray(ours), np.asarray(other)
        gap = float(np.max(np.abs(ours - other)))
        if ours.shape != other.shape or gap > tolerance:
            raise AssertionError(f"results differ by {gap:.3g} (shapes {ours.shape}, {other.shape})")
    return check


def read_complex(path_name):
    import numpy as np
    return np.fromfile(path_name, dtype=complex)


def read_doubles(path_name):
    import numpy as np
    return np.fromfile(path_name, dtype=float)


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


def numpy_peer(make_result):
    def make(size):
        box = {}
        def call():
            box["r"] = make_result(size)
        return call, lambda: box["r"]
    return make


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

def shares_close(ours, other, size, largest=0.05):
    """Shot counts of one distribution: total variation distance within the sampling noise."""
    keys = set(ours) | set(other)
    distance = sum(abs(ours.get(k, 0) - other.get(k, 0)) for k in keys) / 2
    if distance > largest:
        raise AssertionError(f"distributions differ: total variation distance {distance:.3f}")


def read_shares(path_name):
    shares = {}
    with open(path_name) as f:
        for line in f:
            key, share = line.split()
            shares[key] = float(share)
    return shares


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


# Pauli algebra --------------------------------------------------------------------------------------

def pauli_inputs(kind, size):
    terms, qubits = size
    if kind == "sum":
        a = random_terms(qubits, terms, 1)
        b = dict(list(random_terms(qubits, terms // 2, 2).items()) + list(a.items())[: terms // 2])
    else:
        a, b = random_terms(qubits, terms, 1), random_terms(qubits, max(terms // 100, 2), 2)
    return a, b


def spo(terms):
    from qiskit.quantum_info import SparsePauliOp
    return SparsePauliOp([w[::-1] for w in terms], list(terms.values()))  # Qiskit's labels: qubit 0 last


def qiskit_pauli(kind):
    def make(size):
        a, b = (spo(t) for t in pauli_inputs(kind, size))
        box = {}
        def call():
            box["r"] = (a + b).simplify(atol=0) if kind == "sum" else a.dot(b).simplify(atol=0)
        def result():
            return {label[::-1]: complex(c) for label, c in box["r"].to_list()}
        return call, result
    return make


def numpy_pauli(kind):
    def compute(size):
        a, b = pauli_inputs(kind, size)
        if kind == "sum":
            out = dict(a)
            for w, c in b.items():
                out[w] = out.get(w, 0) + c
            return out
        table = {("I", x): (1, x) for x in "IXYZ"}
        table.update({(x, "I"): (1, x) for x in "XYZ"})
        table.update({(x, x): (1, "I") for x in "XYZ"})
        table.update({("X", "Y"): (1j, "Z"), ("Y", "Z"): (1j, "X"), ("Z", "X"): (1j, "Y"),
                      ("Y", "X"): (-1j, "Z"), ("Z", "Y"): (-1j, "X"), ("X", "Z"): (-1j, "Y")})
        out = {}
        for wa, ca in a.items():
            for wb, cb in b.items():
                c, word = ca * cb, ""
                for x, y in zip(wa, wb):
                    f, z = table[(x, y)]
                    c *= f
                    word += z
                out[word] = out.get(word, 0) + c
        return out
    return numpy_peer(compute)


def same_terms(ours, other, size):
    ours = {w: c for w, c in ours.items() if c != 0}
    other = {w: c for w, c in other.items() if abs(c) > 0}
    if set(ours) != set(other):
        raise AssertionError(f"terms differ: {len(set(ours) ^ set(other))} of {len(ours)}")
    gap = max(abs(ours[w] - other[w]) for w in ours)
    if gap > 1e-10:
        raise AssertionError(f"coefficients differ by {gap:.3g}")


def read_terms(path_name):
    out = {}
    with open(path_name) as f:
        for line in f:
            w, re, im = line.split()
            out[w] = complex(float(re), float(im))
    return out


def terms_file(terms):
    return ("file", "".join(f"{w} {c.real!r} {c.imag!r}\n" for w, c in terms.items()))


for _kind in ("sum", "product"):
    def _ours(size, kind=_kind):
        a, b = pauli_inputs(kind, size)
        return ("pauli_" + kind, [terms_file(a), terms_file(b)], read_terms)
    path("pauli_" + _kind, [(10_000, 20), (100_000, 60)] if _kind == "sum" else [(1_000, 20), (10_000, 60)],
         (20, 4), {"qiskit": qiskit_pauli(_kind), "numpy": numpy_pauli(_kind)}, same_terms,
         note="a + b, half of b's terms in a" if _kind == "sum" else "a * b, b of a hundredth of a's terms")(_ours)


# Channels -------------------------------------------------------------------------------------------

CHANNEL_ROUTES = ["kraus_to_superop", "kraus_to_choi", "choi_to_superop", "superop_to_choi", "choi_to_kraus"]


def channel_input(n):
    import numpy as np
    rng = np.random.default_rng(5)
    d = 2 ** n
    def cn(*s):
        return rng.standard_normal(s) + 1j * rng.standard_normal(s)
    q, _ = np.linalg.qr(cn(4 * d, d))
    kraus = [np.ascontiguousarray(q[i * d:(i + 1) * d]) for i in range(4)]
    g = cn(d, d)
    rho = g @ g.conj().T
    return kraus, rho / np.trace(rho)


def qutip_channel(route):
    def make(n):
        import qutip
        import numpy as np
        kraus, rho = channel_input(n)
        dims = [[2] * n, [2] * n]
        ops = [qutip.Qobj(k, dims=dims) for k in kraus]
        source, target = route.split("_to_")
        start = {"kraus": lambda: ops, "superop": lambda: qutip.kraus_to_super(ops),
                 "choi": lambda: qutip.kraus_to_choi(ops)}[source]()
        convert = {"kraus_to_superop": qutip.kraus_to_super, "kraus_to_choi": qutip.kraus_to_choi,
                   "choi_to_superop": qutip.to_super, "superop_to_choi": qutip.to_choi,
                   "choi_to_kraus": qutip.to_kraus}[route]
        box = {}
        def call():
            box["c"] = convert(start)
        def result():  # the converted channel on rho, as a check of it
            c = box["c"]
            superop = qutip.kraus_to_super(c) if isinstance(c, list) else qutip.to_super(c)
            vec = superop.full() @ rho.reshape(-1, order="F")
            return vec.reshape(rho.shape, order="F")
        return call, result
    return make


def numpy_channel(route):
    def compute(n):
        kraus, rho = channel_input(n)
        return sum(k @ rho @ k.conj().T for k in kraus)
    return numpy_peer(compute)


for _route in CHANNEL_ROUTES:
    def _ours(n, route=_route):
        import brisane
        kraus, rho = channel_input(n)
        kinds = {"kraus": brisane.Kraus, "superop": brisane.SuperOp, "choi": brisane.Choi}
        source, target = route.split("_to_")
        channel = brisane.Kraus(kraus)
        if source != "kraus":
            channel = kinds[source](channel)
        state = brisane.DensityMatrix(rho)
        box = {}
        def call():
            box["c"] = kinds[target](channel)
        return call, lambda: box["c"].evolve(state).ndarray()
    path(_route, [4, 5], 2, {"qutip": qutip_channel(_route), "numpy": numpy_channel(_route)}, close(1e-9),
         note="four random Kraus operators")(_ours)


# Transpiler -----------------------------------------------------------------------------------------

def grid_edges(rows, cols):
    edges = []
    for r in range(rows):
        for c in range(cols):
            v = r * cols + c
            if c + 1 < cols:
                edges.append((v, v + 1))
            if r + 1 < rows:
                edges.append((v, v + cols))
    return edges


def random_layers(n, seed=3):
    """10 layers of RY and RZ on every qubit and CNOTs on n/2 random disjoint pairs."""
    import numpy as np
    rng = np.random.default_rng(seed)
    gates = []
    for _ in range(10):
        for q in range(n):
            gates += [("RY", (q,), (float(rng.uniform(-3.14, 3.14)),)), ("RZ", (q,), (float(rng.uniform(-3.14, 3.14)),))]
        order = rng.permutation(n)
        gates += [("CNOT", (int(order[k]), int(order[k + 1])), ()) for k in range(0, n - 1, 2)]
    return gates


def transpile_input(size):
    rows, cols = size
    return random_layers(rows * cols), grid_edges(rows, cols)


def probabilities_sorted(gates, n):
    """Sorted outcome probabilities from |0...0>: the same for a circuit and any routed form of it."""
    import numpy as np
    try:
        import brisane
        state = brisane.StateVector(n).update_by_evolve(our_circuit(gates + [("RZ", (n - 1,), (0.0,))]))
        return np.sort(np.abs(state.ndarray()) ** 2)
    except ImportError:
        return np.sort(np.abs(numpy_state(gates, n)) ** 2)


def routed_agree(ours, other, size):
    import numpy as np
    gates, edges = transpile_input(size)
    n = size[0] * size[1]
    want = probabilities_sorted(gates, n)
    allowed = {tuple(e) for e in edges} | {tuple(reversed(e)) for e in edges}
    for side, result in (("ours", ours), ("peer", other)):
        if result is None or result[0] is None:
            continue
        out = result[0]
        off = [g for g in out if len(g[1]) == 2 and g[1] not in allowed]
        kinds = {g[0] for g in out}
        if off or not kinds <= {"CNOT", "U3"}:
            raise AssertionError(f"{side}: gates {sorted(kinds)}, {len(off)} off the map")
        gap = float(np.max(np.abs(probabilities_sorted(out, n) - want)))
        if gap > 1e-8:
            raise AssertionError(f"{side}: the routed circuit's outcome probabilities differ by {gap:.3g}")


def qiskit_transpile(level):
    def make(size):
        from qiskit import transpile
        from qiskit.transpiler import CouplingMap
        gates, edges = transpile_input(size)
        circuit = to_qiskit(gates, size[0] * size[1])
        coupling = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])
        box = {}
        def call():
            box["c"] = transpile(circuit, coupling_map=coupling, basis_gates=["cx", "u"], optimization_level=level,
                                 seed_transpiler=11)
        def result():
            out = box["c"]
            return from_qiskit(out), str(out.count_ops().get("cx", 0))
        return call, result
    return make


for _level in (1, 2):
    def _ours(size, level=_level):
        gates, edges = transpile_input(size)
        n = size[0] * size[1]
        return ("transpile", [("file", elvanir(gates, n)), ("file", "".join(f"{a} {b}\n" for a, b in edges)), level],
                lambda p: read_elvanir(open(p).read()))
    path(f"transpile_level{_level}", [(3, 4), (4, 5)], (2, 2), {"qiskit": qiskit_transpile(_level), "numpy": None},
         routed_agree, note="10 layers of RY, RZ and random disjoint CNOTs on a grid; CNOTs out beside time")(_ours)


# Basis translation ------------------------------------------------------------------------------------

def translation_input(count, seed=2026):
    """Random gates on 20 qubits: half one-qubit, half two-qubit, one in 50 a TOFFOLI."""
    import numpy as np
    rng = np.random.default_rng(seed)
    one, two = ["H", "T", "S", "RX", "RY", "RZ", "U3"], ["CNOT", "CZ", "SWAP", "CP", "RZZ", "ISWAP"]
    gates = []
    for _ in range(count):
        a, b, c = (int(x) for x in rng.choice(20, size=3, replace=False))
        p = [float(x) for x in rng.uniform(-3.14159, 3.14159, size=3)]
        draw = int(rng.integers(1 << 30))
        if draw % 50 == 0:
            gates.append(("TOFFOLI", (a, b, c), ()))
        elif draw % 2:
            kind = one[(draw >> 8) % 7]
            gates.append((kind, (a,), tuple(p[: 3 if kind == "U3" else 1 if kind[0] == "R" else 0])))
        else:
            kind = two[(draw >> 8) % 6]
            gates.append((kind, (a, b), tuple(p[:1] if kind in ("CP", "RZZ") else ())))
    return gates


def translated_agree(ours, other, size):
    """Only {CNOT, U3} out; up to 200 gates in, the outcome probabilities of the input too."""
    import numpy as np
    want = probabilities_sorted(translation_input(size), 20) if size <= 200 else None
    for side, result in (("ours", ours), ("peer", other)):
        if result is None or result[0] is None:
            continue
        kinds = {g[0] for g in result[0]}
        if not kinds <= {"CNOT", "U3"}:
            raise AssertionError(f"{side}: gates {sorted(kinds)}")
        if want is not None:
            gap = float(np.max(np.abs(probabilities_sorted(result[0], 20) - want)))
            if gap > 1e-8:
                raise AssertionError(f"{side}: outcome probabilities differ by {gap:.3g}")


def qiskit_translate(size):
    from qiskit import transpile
    circuit = to_qiskit(translation_input(size), 20)
    box = {}
    def call():
        box["c"] = transpile(circuit, basis_gates=["cx", "u"], optimization_level=0)
    return call, lambda: (from_qiskit(box["c"]), str(box["c"].count_ops().get("cx", 0)))


for _route in ("decompose", "pass", "device"):
    def _ours(size, route=_route):
        return ("translate", [("file", elvanir(translation_input(size), 20)), route, "cx_u3"],
                lambda p: read_elvanir(open(p).read()))
    path(f"translate_{_route}", [10_000, 100_000], 200, {"qiskit": qiskit_translate, "numpy": None},
         translated_agree, note="into {CNOT, U3}; Qiskit's transpile at level 0 with its basis")(_ours)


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


@path("mps_evolve", [(40, 12), (40, 14)], (5, 4), {"aer": lambda s: aer_mps(*s, 0), "numpy": numpy_peer(numpy_mps)},
      close(1e-8), note="CZ brickwork after random U3 gates")
def mps_evolve(size):
    n, depth = size
    return ("mps", [("file", elvanir(brickwork(n, depth), n)), n], read_doubles)


def shares_of_16(ours, other, size, largest=0.03):
    import numpy as np
    distance = float(np.abs(np.asarray(ours) - np.asarray(other)).sum() / 2)
    if distance > largest:
        raise AssertionError(f"distributions differ: total variation distance {distance:.3f}")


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


# Synthesis ------------------------------------------------------------------------------------------

def random_unitary(n, seed=9):
    import numpy as np
    rng = np.random.default_rng(seed)
    d = 2 ** n
    q, r = np.linalg.qr(rng.standard_normal((d, d)) + 1j * rng.standard_normal((d, d)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


def synthesis_agree(ours, other, size):
    for side, result in (("ours", ours), ("peer", other)):
        if result is not None and result[0] is not None and result[0] > 1e-7:
            raise AssertionError(f"{side}: the synthesis misses the operator by {result[0]:.3g}")


def qiskit_shannon(n):
    from qiskit.synthesis import qs_decomposition
    from qiskit import transpile
    from qiskit.quantum_info import Operator
    import numpy as np
    u = random_unitary(n)
    box = {}
    def call():
        box["c"] = qs_decomposition(u)
    def result():
        out = transpile(box["c"], basis_gates=["cx", "u"], optimization_level=0)
        return float(np.max(np.abs(Operator(out).data - u))), str(out.count_ops().get("cx", 0))
    return call, result


@path("shannon", [5, 7], 3, {"qiskit": qiskit_shannon, "numpy": None}, synthesis_agree,
      note="a random unitary, global phase kept; two-qubit gates out beside time")
def shannon(n):
    return ("shannon", [("file", random_unitary(n).astype(complex).tobytes()), n],
            lambda p: float(read_doubles(p)[0]))


def qiskit_mcx(controls):
    from qiskit import QuantumCircuit, transpile
    from qiskit.quantum_info import Operator
    from qiskit.circuit.library import MCXGate
    import numpy as np
    circuit = QuantumCircuit(controls + 1)
    circuit.append(MCXGate(controls), list(range(1, controls + 1)) + [0])
    box = {}
    def call():
        box["c"] = transpile(circuit, basis_gates=["cx", "u"], optimization_level=0)
    def result():
        out = box["c"]
        gap = 0.0
        if controls <= 9:
            want, got = Operator(circuit).data, Operator(out).data
            phase = np.trace(want.conj().T @ got) / want.shape[0]
            gap = float(np.max(np.abs(got - phase * want)) + abs(abs(phase) - 1))
        return gap, str(out.count_ops().get("cx", 0))
    return call, result


@path("mcx", [6, 12, 24], 3, {"qiskit": qiskit_mcx, "numpy": None}, synthesis_agree,
      note="an X with c controls, no ancillas, into {CNOT, U3}; CNOTs out beside time")
def mcx(controls):
    return ("mcx", [controls], lambda p: float(read_doubles(p)[0]))


# ------------------------------------------------------------------------------------------------ driver

COUNTED = ("transpile", "translate", "shannon", "mcx")  # results (value, two-qubit gates out)


def child(side, name, size, calls, out):
    """One side of one measurement, in a process of its own: first call's result to `out`, median time."""
    import time
    entry = PATHS[name]
    counted = name.startswith(COUNTED)
    if side == "ours":
        made = entry["ours"](size)
        if isinstance(made[0], str):  # a C++ path
            seconds, result, count = cxx(made[0], calls, made[1], made[2])
            with open(out, "wb") as f:
                pickle.dump((result, count) if counted else result, f)
            print(seconds)
            return
    else:
        made = entry["peers"][side](size)
    call, result = made
    call()
    first = result()
    if counted and not isinstance(first, tuple):
        first = (first, None)
    with open(out, "wb") as f:
        pickle.dump(first, f)
    times = []
    for _ in range(calls):
        began = time.perf_counter()
        call()
        times.append(time.perf_counter() - began)
    print(statistics.median(times))


def run_side(side, name, size, calls):
    with tempfile.NamedTemporaryFile(suffix=".pickle", delete=False) as f:
        out = f.name
    env = dict(os.environ, **ONE_THREAD)
    done = subprocess.run([sys.executable, __file__, "--child", side, name, json.dumps(size), str(calls), out],
                          env=env, capture_output=True, text=True)
    if done.returncode:
        raise RuntimeError(f"{side} {name} {size} failed:\n{done.stderr.strip()}")
    printed = done.stdout.split()
    with open(out, "rb") as f:
        result = pickle.load(f)
    os.unlink(out)
    return float(printed[-1]), result


def version(peer):
    try:
        return importlib.metadata.version(VERSIONS[peer])
    except importlib.metadata.PackageNotFoundError:
        return None


def measure(name, peer, size, rounds, calls):
    entry = PATHS[name]
    times = {"ours": [], peer: []}
    results = {}
    for r in range(rounds):
        order = ["ours", peer] if r % 2 == 0 else [peer, "ours"]
        for side in order:
            seconds, result = run_side(side, name, size, calls)
            times[side].append(seconds)
            results.setdefault(side, result)
        if r == 0:
            entry["agree"](results["ours"], results[peer], size)
    ratios = sorted(o / p for o, p in zip(times["ours"], times[peer]))
    count = lambda side: results[side][1] if isinstance(results[side], tuple) and len(results[side]) == 2 and \
        isinstance(results[side][1], str) else None
    return statistics.median(times["ours"]), statistics.median(times[peer]), ratios, count("ours"), count(peer)


def self_check(names):
    """Each path's agreement check at its tiny size, the NumPy stand-in as the peer where there is one."""
    failed = 0
    for name in names:
        entry = PATHS[name]
        size = entry["tiny"]
        try:
            _, ours = run_side("ours", name, size, 1)
            if entry["peers"].get("numpy"):
                _, other = run_side("numpy", name, size, 1)
            else:
                other = None
            entry["agree"](ours, other, size)
            print(f"{name}: agrees")
        except Exception as error:  # report every path, then fail
            failed += 1
            print(f"{name}: {error}")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("paths", nargs="*", help="paths to run (default: all): " + ", ".join(PATHS))
    parser.add_argument("--peers", help="peers to run against (default: every installed one)")
    parser.add_argument("--sizes", help="sizes in place of the path's own, as JSON values separated by ;")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=5)
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--build", default=BUILD)
    parser.add_argument("--self-check", action="store_true")
    args = parser.parse_args()
    os.environ["PEERS_BUILD"] = os.path.abspath(args.build)
    os.environ["PYTHONPATH"] = os.path.join(os.environ["PEERS_BUILD"], "python")
    sys.path.insert(0, os.environ["PYTHONPATH"])  # the checks simulate with brisane
    cpu = args.cpu if args.cpu is not None else min(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    names = args.paths or list(PATHS)
    if args.self_check:
        sys.exit(1 if self_check(names) else 0)
    print("| Path | Size | Peer | ours s | peer s | ours / peer (range) | CNOTs ours / peer |")
    print("|---|---|---|---|---|---|---|")
    for name in names:
        entry = PATHS[name]
        sizes = [json.loads(s) for s in args.sizes.split(";")] if args.sizes else entry["sizes"]
        peers = args.peers.split(",") if args.peers else [p for p in entry["peers"] if p != "numpy"]
        for peer in peers:
            if entry["peers"].get(peer) is None or version(peer) is None:
                continue
            for size in sizes:
                ours, other, ratios, count_ours, count_peer = measure(name, peer, size, args.rounds, args.calls)
                counts = f"{count_ours} / {count_peer}" if count_ours else ""
                print(f"| {name} | {size} | {VERSIONS[peer]} {version(peer)} | {ours:.4g} | {other:.4g} "
                      f"| {statistics.median(ratios):.3g} ({ratios[0]:.3g}-{ratios[-1]:.3g}) | {counts} |", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        side, name, size, calls, out = sys.argv[2:7]
        size = json.loads(size)
        if side == "ours":  # the library loads its OpenBLAS before NumPy does
            import korvo, ambrel, brisane  # noqa: F401
        child(side, name, tuple(size) if isinstance(size, list) else size, int(calls), out)
    else:
        main()
