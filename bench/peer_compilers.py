"""The compilers' paths of bench/peers.py: transpiling, basis translation and synthesis, beside Qiskit."""

from peer_common import (elvanir, from_qiskit, numpy_state, our_circuit, path, read_doubles, read_elvanir,
                         to_qiskit)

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


BASES = {"cx_u3": (["CNOT", "U3"], ["cx", "u"]), "cz_rx_rz": (["CZ", "RX", "RZ"], ["cz", "rx", "rz"])}


def translated_agree(basis):
    """Only the basis' gates out; up to 200 gates in, the outcome probabilities of the input too."""
    def agree(ours, other, size):
        import numpy as np
        want = probabilities_sorted(translation_input(size), 20) if size <= 200 else None
        for side, result in (("ours", ours), ("peer", other)):
            if result is None or result[0] is None:
                continue
            kinds = {g[0] for g in result[0]}
            if not kinds <= set(BASES[basis][0]):
                raise AssertionError(f"{side}: gates {sorted(kinds)}")
            if want is not None:
                gap = float(np.max(np.abs(probabilities_sorted(result[0], 20) - want)))
                if gap > 1e-8:
                    raise AssertionError(f"{side}: outcome probabilities differ by {gap:.3g}")
    return agree


def qiskit_translate(basis):
    def prepare(size):
        from qiskit import transpile
        circuit = to_qiskit(translation_input(size), 20)
        box = {}
        def call():
            box["c"] = transpile(circuit, basis_gates=BASES[basis][1], optimization_level=0)
        return call, lambda: (from_qiskit(box["c"]), str(box["c"].count_ops().get(BASES[basis][1][0], 0)))
    return prepare


for _basis in BASES:
    for _route in ("decompose", "pass", "device"):
        def _ours(size, route=_route, basis=_basis):
            return ("translate", [("file", elvanir(translation_input(size), 20)), route, basis],
                    lambda p: read_elvanir(open(p).read()))
        _names = ", ".join(BASES[_basis][0])
        path(f"translate_{_route}" + ("" if _basis == "cx_u3" else f"_{_basis}"), [10_000, 100_000], 200,
             {"qiskit": qiskit_translate(_basis), "numpy": None}, translated_agree(_basis),
             note=f"into {{{_names}}}; Qiskit's transpile at level 0 with its basis")(_ours)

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


def controlled_unitary(n, control, seed=9):
    """|0><0| (x) I + |1><1| (x) V on qubit `control`, V Haar on the others; bit j of an index on qubit j."""
    import numpy as np
    v = random_unitary(n - 1, seed)
    low = (1 << control) - 1
    spread = [((i & ~low) << 1) | (1 << control) | (i & low) for i in range(1 << (n - 1))]
    u = np.eye(1 << n, dtype=complex)
    u[np.ix_(spread, spread)] = v
    return u


def tensor_unitary(n, free, seed=9):
    """V Haar on every qubit but `free`, the identity on that one."""
    import numpy as np
    v = random_unitary(n - 1, seed)
    low = (1 << free) - 1
    u = np.zeros((1 << n, 1 << n), dtype=complex)
    for bit in (0, 1):
        spread = [((i & ~low) << 1) | (bit << free) | (i & low) for i in range(1 << (n - 1))]
        u[np.ix_(spread, spread)] = v
    return u


def diagonal_unitary(n, seed=9):
    import numpy as np
    return np.diag(np.exp(1j * np.random.default_rng(seed).uniform(-np.pi, np.pi, 1 << n)))


def permutation_unitary(n, seed=9):
    """A random permutation of the basis states, each with a random phase."""
    import numpy as np
    rng = np.random.default_rng(seed)
    u = np.zeros((1 << n, 1 << n), dtype=complex)
    u[rng.permutation(1 << n), np.arange(1 << n)] = np.exp(1j * rng.uniform(-np.pi, np.pi, 1 << n))
    return u


# A size is a qubit count, or [qubits, qubit] where the family names a qubit.
SHANNON_FAMILIES = {
    "": (random_unitary, [5, 7], "a Haar-random unitary"),
    "_controlled": (controlled_unitary, [[n, k] for n in (3, 4, 5) for k in range(n)],
                    "|0><0| (x) I + |1><1| (x) V, V Haar, the control on qubit k of size [n, k]"),
    "_tensor": (tensor_unitary, [[n, k] for n in (3, 4, 5) for k in range(n)],
                "V Haar on every qubit but k of size [n, k], the identity on k"),
    "_diagonal": (diagonal_unitary, [3, 4, 5], "random phases on the diagonal"),
    "_permutation": (permutation_unitary, [3, 4, 5], "a random permutation of the basis, random phases"),
}


def family_matrix(family, size):
    make = SHANNON_FAMILIES[family][0]
    return make(*size) if isinstance(size, (list, tuple)) else make(size)


def qiskit_shannon(family):
    def prepare(size):
        from qiskit.synthesis import qs_decomposition
        from qiskit import transpile
        from qiskit.quantum_info import Operator
        import numpy as np
        u = family_matrix(family, size)
        box = {}
        def call():
            box["c"] = qs_decomposition(u)
        def result():
            out = transpile(box["c"], basis_gates=["cx", "u"], optimization_level=0)
            return float(np.max(np.abs(Operator(out).data - u))), str(out.count_ops().get("cx", 0))
        return call, result
    return prepare


for _family, (_make, _sizes, _note) in SHANNON_FAMILIES.items():
    def _ours(size, family=_family):
        u = family_matrix(family, size)
        n = size[0] if isinstance(size, (list, tuple)) else size
        return ("shannon", [("file", u.astype(complex).tobytes()), n], lambda p: float(read_doubles(p)[0]))
    path(f"shannon{_family}", _sizes, [3, 1] if isinstance(_sizes[0], list) else 3,
         {"qiskit": qiskit_shannon(_family), "numpy": None}, synthesis_agree,
         note=_note + ", global phase kept; two-qubit gates out beside time")(_ours)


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
