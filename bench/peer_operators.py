"""Pauli algebra and channel conversions of bench/peers.py, beside Qiskit's SparsePauliOp and QuTiP."""

from peer_common import (close, numpy_peer, path, random_terms)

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
