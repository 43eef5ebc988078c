"""What the paths of bench/peers.py share: their inputs, built from seeds, in each library's form; the
registry of paths; the run of bench/peer_paths for the C++ paths; the agreement checks."""

import os
import subprocess
import tempfile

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
    come out as their adjoints, in reverse order (CNOT, CZ, U3, RX and RZ only)."""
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
        elif name in ("CNOT", "CZ"):
            block.append((name, qubits, values))
        elif name in ("RX", "RZ"):
            block.append((name, qubits, (-values[0],)))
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


def numpy_peer(make_result):
    def make(size):
        box = {}
        def call():
            box["r"] = make_result(size)
        return call, lambda: box["r"]
    return make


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


def shares_of_16(ours, other, size, largest=0.03):
    import numpy as np
    distance = float(np.abs(np.asarray(ours) - np.asarray(other)).sum() / 2)
    if distance > largest:
        raise AssertionError(f"distributions differ: total variation distance {distance:.3f}")
