"""Module brisane's channels and distances against qutip, SciPy and NumPy.

Our conventions: column-stacking vectorisation, the input index high in the Choi matrix, Pauli
bases I, X, Y, Z with the leftmost factor on the high bits, and rho -> 2^-n sum chi_pq P_p rho P_q^dagger.
The mappings to qutip's conventions are stated as small functions and checked on fixed channels
before the random comparisons rely on them.
"""

import itertools
import math
import threading

import numpy as np
import pytest
import scipy.stats

qutip = pytest.importorskip("qutip")
kraus_to_super = qutip.kraus_to_super  # qutip 4 and 5 both export it at the top

import brisane  # noqa: E402

RNG = np.random.default_rng(29)
PAULIS = [np.eye(2), np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1.0, -1.0])]
X = PAULIS[1].astype(complex)
LOWERING = np.array([[0, 1], [0, 0]], dtype=complex)


def qobj(op):
    n = int(round(math.log2(op.shape[0])))
    return qutip.Qobj(op, dims=[[2] * n, [2] * n])


def qutip_super(kraus):
    return kraus_to_super([qobj(k) for k in kraus])


# The mappings from qutip's forms to ours.
def choi_from_qutip(choi):
    return choi.full()  # the same index order: input high, output low


def chi_from_qutip(chi, n):
    # qutip's identity channel has chi_00 = 4^n, ours 2^n; and qutip's basis holds -Y where ours holds Y
    # (seen on the lowering channel: chi_XY is -i/2 for us, +i for qutip), so each Y factor flips a sign.
    signs = np.array([(-1)**sum(((index >> (2 * k)) & 3) == 2 for k in range(n)) for index in range(4**n)])
    return np.outer(signs, signs) * chi.full() / 2**n


def apply_chi(chi, rho, n):
    """rho -> 2^-n sum chi_pq P_p rho P_q^dagger, the definition of our chi matrix."""
    return sum(chi[p, q] * pauli(p, n) @ rho @ pauli(q, n).conj().T
               for p in range(4**n) for q in range(4**n)) / 2**n


def superop_from_qutip(superop):
    return superop.full()  # both stack columns


def pauli(index, n):
    """P_index, its most significant base-4 digit on the leftmost factor."""
    digits = [(index >> (2 * (n - 1 - k))) & 3 for k in range(n)]
    out = np.array([[1.0 + 0j]])
    for d in digits:
        out = np.kron(out, PAULIS[d])
    return out


def apply_kraus(left, right, rho):
    return sum(a @ rho @ b.conj().T for a, b in zip(left, right))


def random_kraus(n, count):
    """Kraus operators of a random channel: the blocks of a random isometry."""
    d = 2**n
    z = RNG.normal(size=(d * count, d)) + 1j * RNG.normal(size=(d * count, d))
    q, _ = np.linalg.qr(z)
    return [q[k * d:(k + 1) * d, :] for k in range(count)]


def random_density(n):
    a = RNG.normal(size=(2**n, 2**n)) + 1j * RNG.normal(size=(2**n, 2**n))
    rho = a @ a.conj().T
    return rho / np.trace(rho)


@pytest.mark.parametrize("kraus", [[np.eye(2, dtype=complex)], [X], [LOWERING]])
def test_mappings_to_qutip_on_fixed_channels(kraus):
    ours = brisane.Kraus(kraus)
    q = qutip_super(kraus)
    assert np.allclose(dense_of(brisane.SuperOp(ours)), superop_from_qutip(q))
    assert np.allclose(dense_of(brisane.Choi(ours)), choi_from_qutip(qutip.to_choi(q)))
    chi = brisane.Chi(ours).ndarray()
    assert np.allclose(chi, chi_from_qutip(qutip.to_chi(q), 1))
    rho = random_density(1)
    assert np.allclose(apply_chi(chi, rho, 1), apply_kraus(kraus, kraus, rho))
    # The Parts' own values: chi of the identity has (0, 0) = 2, of X has (1, 1) = 2.
    if kraus[0] is X:
        assert np.isclose(brisane.Chi(ours).ndarray()[1, 1], 2)
    elif np.allclose(kraus[0], np.eye(2)):
        assert np.isclose(brisane.Chi(ours).ndarray()[0, 0], 2)


def dense_of(channel):
    """The representation matrix of a channel, read back from its text (only Chi has ndarray)."""
    exact = {"complex_kind": lambda z: repr(complex(z))}  # shortest exact form, no blanks
    with np.printoptions(formatter=exact, threshold=10**6, linewidth=10**6):
        text = str(channel)
    rows = [row.split() for row in text.replace("[", " ").split("]") if row.strip()]
    return np.array([[complex(v) for v in row] for row in rows])


CHANNEL_CASES = [(1, 1), (1, 3), (2, 2), (2, 4)]


@pytest.mark.parametrize("n, count", CHANNEL_CASES)
def test_representations_against_qutip(n, count):
    kraus = random_kraus(n, count)
    ours = brisane.Kraus(kraus)
    q = qutip_super(kraus)
    assert np.allclose(dense_of(brisane.SuperOp(ours)), superop_from_qutip(q), atol=1e-10)
    assert np.allclose(dense_of(brisane.Choi(ours)), choi_from_qutip(qutip.to_choi(q)), atol=1e-10)
    assert np.allclose(brisane.Chi(ours).ndarray(), chi_from_qutip(qutip.to_chi(q), n), atol=1e-10)
    assert str(brisane.Chi(ours)) == str(brisane.Chi(ours).ndarray())


@pytest.mark.parametrize("n, count", CHANNEL_CASES)
def test_evolution_against_qutip(n, count):
    kraus = random_kraus(n, count)
    q = qutip_super(kraus)
    rho = random_density(n)
    expected = qutip.vector_to_operator(q * qutip.operator_to_vector(qobj(rho))).full()
    channel = brisane.Kraus(kraus)
    density = brisane.DensityMatrix(rho)
    for form in (channel, brisane.Choi(channel), brisane.SuperOp(channel), brisane.Chi(channel),
                 brisane.PTM(channel)):
        out = form.evolve(density)
        assert isinstance(out, brisane.DensityMatrix)
        assert np.allclose(out.ndarray(), expected, atol=1e-10)
    assert np.allclose(density.ndarray(), rho)  # unchanged
    psi = RNG.normal(size=2**n) + 1j * RNG.normal(size=2**n)
    psi /= np.linalg.norm(psi)
    expected = apply_kraus(kraus, kraus, np.outer(psi, psi.conj()))
    assert np.allclose(brisane.PTM(channel).evolve(brisane.StateVector(psi)).ndarray(), expected, atol=1e-10)


@pytest.mark.parametrize("n, count", CHANNEL_CASES)
def test_kraus_from_choi_acts_as_qutip_kraus(n, count):
    kraus = random_kraus(n, count)
    choi = brisane.Choi(brisane.Kraus(kraus))
    theirs = [k.full() for k in qutip.to_kraus(qutip.to_choi(qutip_super(kraus)))]
    ours = [m.ndarray() for m in brisane.Kraus(choi).left()]
    for _ in range(3):
        rho = random_density(n)
        assert np.allclose(apply_kraus(ours, ours, rho), apply_kraus(theirs, theirs, rho), atol=1e-10)


@pytest.mark.parametrize("n, count", [(1, 2), (2, 3)])
def test_pauli_transfer_matrix_against_its_definition(n, count):
    kraus = random_kraus(n, count)
    expected = np.array([[np.trace(pauli(p, n) @ apply_kraus(kraus, kraus, pauli(q, n))) / 2**n
                          for q in range(4**n)] for p in range(4**n)])
    assert np.allclose(dense_of(brisane.PTM(brisane.Kraus(kraus))), expected, atol=1e-10)


def test_every_conversion_keeps_the_channel():
    kraus = random_kraus(1, 2)
    base = brisane.Kraus(kraus)
    forms = {cls: cls(base) for cls in (brisane.Choi, brisane.SuperOp, brisane.Chi, brisane.PTM)}
    forms[brisane.Kraus] = base
    for target, source in itertools.product(forms, forms):
        converted = target(forms[source])
        if target is not brisane.Kraus:  # Kraus lists are unique only up to a unitary mixing
            assert converted == target(base)
        rho = random_density(1)
        assert np.allclose(converted.evolve(brisane.DensityMatrix(rho)).ndarray(),
                           apply_kraus(kraus, kraus, rho), atol=1e-10)


def test_two_lists_act_as_a_rho_b_dagger():
    a, b = random_kraus(1, 2), random_kraus(1, 2)
    channel = brisane.Kraus(left=a, right=b)
    rho = random_density(1)
    assert np.allclose(channel.evolve(brisane.DensityMatrix(rho)).ndarray(), apply_kraus(a, b, rho), atol=1e-12)
    assert np.allclose(brisane.SuperOp(channel).evolve(brisane.DensityMatrix(rho)).ndarray(),
                       apply_kraus(a, b, rho), atol=1e-10)


TWO = np.array([[1, 2], [3, 4]], dtype=complex)


# (call, number of left operators, number of right operators, operator shape)
@pytest.mark.parametrize("call, lefts, rights, shape", [
    (lambda: brisane.Kraus(), 0, 0, None),
    (lambda: brisane.Kraus([]), 0, 0, None),
    (lambda: brisane.Kraus([], []), 0, 0, None),
    (lambda: brisane.Kraus(TWO), 1, 0, (2, 2)),
    (lambda: brisane.Kraus(matrix=TWO), 1, 0, (2, 2)),
    (lambda: brisane.Kraus(TWO.real), 1, 0, (2, 2)),
    (lambda: brisane.Kraus(brisane.Matrix(TWO)), 1, 0, (2, 2)),
    (lambda: brisane.Kraus(np.array([1, 0, 0], dtype=complex)), 1, 0, (3, 1)),
    (lambda: brisane.Kraus([TWO, TWO]), 2, 0, (2, 2)),
    (lambda: brisane.Kraus([TWO.real, TWO.real]), 2, 0, (2, 2)),
    (lambda: brisane.Kraus(np.array([TWO, TWO, TWO])), 3, 0, (2, 2)),
    (lambda: brisane.Kraus([brisane.Matrix(TWO), brisane.Matrix(TWO)]), 2, 0, (2, 2)),
    (lambda: brisane.Kraus([[1, 0], [0, 1]]), 2, 0, (2, 1)),  # nested lists: a list of two columns
    (lambda: brisane.Kraus(left=[TWO, TWO], right=[TWO, 2 * TWO]), 2, 2, (2, 2)),
    (lambda: brisane.Kraus([brisane.Matrix(TWO)], [brisane.Matrix(TWO)]), 1, 1, (2, 2)),
    (lambda: brisane.Kraus([TWO], []), 1, 0, (2, 2)),
    (lambda: brisane.Kraus(brisane.Choi(brisane.Kraus(X))), 1, 0, (2, 2)),
    (lambda: brisane.Kraus(brisane.Chi(brisane.Kraus(X))), 1, 0, (2, 2)),
    (lambda: brisane.Kraus(brisane.SuperOp(brisane.Kraus(X))), 1, 0, (2, 2)),
    (lambda: brisane.Kraus(brisane.PTM(brisane.Kraus(X))), 1, 0, (2, 2)),
    (lambda: brisane.Kraus(brisane.Kraus([TWO, TWO])), 2, 0, (2, 2)),
])
def test_kraus_forms(call, lefts, rights, shape):
    channel = call()
    assert (len(channel.left()), len(channel.right())) == (lefts, rights)
    if shape:
        assert channel.left()[0].ndarray().shape == shape
        assert (channel.get_output_dim(), channel.get_input_dim()) == shape
    else:
        assert (channel.get_output_dim(), channel.get_input_dim()) == (0, 0)


def test_kraus_lists_change_only_through_its_methods():
    channel = brisane.Kraus([TWO, TWO])
    assert channel.append(channel) is True and len(channel.left()) == 4
    channel.left()[0]  # a copy
    channel.left_push_back(TWO)
    channel.left_push_back(brisane.Matrix(TWO))
    assert len(channel.left()) == 6
    with pytest.raises(RuntimeError) as error:
        channel.left_push_back(np.eye(4))
    assert "\t<Requestment> Dim of input should be same with existing Kraus.\n" in str(error.value)
    with pytest.raises(RuntimeError):
        channel.append(brisane.Kraus(np.eye(4)))
    assert len(channel.left()) == 6
    channel.clear()
    assert channel.left() == [] and channel.get_input_dim() == 0
    assert "Kraus_left:" in str(brisane.Kraus(X))


def test_kraus_changed_by_one_thread_while_others_convert_it():
    channel = brisane.Kraus([X])
    errors = []

    def convert():
        try:
            for _ in range(50):
                superop = brisane.SuperOp(channel)
                assert superop.get_input_dim() == 2
                channel.evolve(brisane.DensityMatrix())
        except Exception as error:  # noqa: BLE001
            errors.append(error)

    threads = [threading.Thread(target=convert) for _ in range(4)]
    for t in threads:
        t.start()
    for _ in range(200):
        channel.left_push_back(X)
    for t in threads:
        t.join()
    assert errors == [] and len(channel.left()) == 201


def test_channel_equality():
    # Every representation's entries move by about 2e-5 (near) or 2e-3 (far).
    base = brisane.Kraus([X])
    near = brisane.Kraus([X * (1 + 1e-5)])
    far = brisane.Kraus([X * (1 + 1e-3)])
    for cls in (brisane.Kraus, brisane.Choi, brisane.SuperOp, brisane.Chi, brisane.PTM):
        assert cls(base) == cls(near) and cls(base) != cls(far)
        assert cls(base) != cls(brisane.Kraus(np.eye(4))) and not cls(base) == 1 and cls(base) != None  # noqa: E711
        with pytest.raises(TypeError):
            hash(cls(base))
    for cls in (brisane.Choi, brisane.SuperOp, brisane.PTM):
        assert not hasattr(cls(base), "ndarray")


def test_channel_signatures_name_later_classes_by_python_name():
    doc = brisane.Chi.__init__.__doc__
    assert "2. __init__(self: brisane.Chi, other: brisane.Choi) -> None" in doc
    assert "1. __init__(self: brisane.Chi, other: brisane.Chi) -> None" in doc
    assert ("evolve(self: brisane.Kraus, state: brisane.DensityMatrix) -> "
            "brisane.DensityMatrix") in brisane.Kraus.evolve.__doc__
    assert "8. __init__(self: brisane.Kraus, other: brisane.Choi) -> None" in brisane.Kraus.__init__.__doc__
    assert brisane.Chi.get_output_dim.__doc__.endswith("RozudavChannel\n\n")
    assert brisane.Choi.get_output_dim.__doc__.endswith("RozudavChannel\n            \n")


# Distances --------------------------------------------------------------------------------


def random_distribution(size):
    p = RNG.random(size)
    return p / p.sum()


def test_distance_mappings_on_one_case():
    p, q = np.array([0.5, 0.5]), np.array([0.9, 0.1])
    d = math.sqrt(sum((math.sqrt(a) - math.sqrt(b))**2 for a, b in zip(p, q))) / math.sqrt(2)
    assert np.isclose(qutip.hellinger_dist(qutip.Qobj(np.diag(p)), qutip.Qobj(np.diag(q))) / math.sqrt(2), d)
    assert np.isclose(qutip.fidelity(qutip.Qobj(np.diag(p)), qutip.Qobj(np.diag(q)))**2, (1 - d**2)**2)
    assert np.isclose(brisane.hellinger_distance({0: 0.5, 1: 0.5}, {0: 0.9, 1: 0.1}), d)
    assert np.isclose(brisane.hellinger_fidelity({0: 0.5, 1: 0.5}, {0: 0.9, 1: 0.1}), (1 - d**2)**2)


@pytest.mark.parametrize("size", [2, 5, 8])
def test_distances_against_qutip_and_scipy(size):
    p, q = random_distribution(size), random_distribution(size)
    int_p, int_q = dict(enumerate(p)), dict(enumerate(q))
    text_p, text_q = ({format(k, "b"): v for k, v in d.items()} for d in (int_p, int_q))
    dp, dq = qutip.Qobj(np.diag(p)), qutip.Qobj(np.diag(q))
    distance = brisane.hellinger_distance(int_p, int_q)
    assert np.isclose(distance, qutip.hellinger_dist(dp, dq) / math.sqrt(2), atol=1e-12)
    assert brisane.hellinger_distance(text_p, text_q) == pytest.approx(distance, abs=1e-15)
    fidelity = brisane.hellinger_fidelity(p=int_p, q=int_q)
    assert np.isclose(fidelity, qutip.fidelity(dp, dq)**2, atol=1e-12)
    assert brisane.hellinger_fidelity(text_p, text_q) == pytest.approx(fidelity, abs=1e-15)
    assert np.isclose(brisane.KL_divergence(list(p), list(q)), scipy.stats.entropy(p, q), atol=1e-12)
    assert np.isclose(brisane.KL_divergence(p=tuple(p), q=np.array(q)), scipy.stats.entropy(p, q), atol=1e-12)


def test_kl_divergence_of_density_functions():
    calls = []

    def p_pdf(x):
        calls.append(("p", x))
        return 1.0

    def q_pdf(x):
        calls.append(("q", x))
        return 2

    assert brisane.KL_divergence(p_pdf, q_pdf, 0.0, 0.5, 0.25) == pytest.approx(0.5 * math.log(0.5))
    assert calls == [("p", 0.0), ("q", 0.0), ("p", 0.25), ("q", 0.25)]
    calls.clear()
    assert brisane.KL_divergence(p_pdf, q_pdf, 1.0, 1.0) == 0.0 and calls == []
    # The default step is 1e-4, as a left Riemann sum of p log(p / q).
    p, q = (lambda x: 2 * x), (lambda x: 1.0)
    xs, x = [], 0.0
    while x < 1.0:  # each point the previous plus dx, as the sum steps
        xs.append(x)
        x += 1e-4
    xs = np.array(xs)
    expected = np.sum(np.where(xs > 0, 2 * xs * np.log(np.maximum(2 * xs, 1e-300)), 0)) * 1e-4
    value = brisane.KL_divergence(p, q, 0.0, 1.0)
    assert value == pytest.approx(expected, rel=1e-9)
    assert brisane.KL_divergence(q_pdf=q, p_pdf=p, x_end=1.0, x_start=0.0, dx=0.0001) == value


def test_distance_overloads_and_docstrings():
    assert brisane.hellinger_distance({0: 1}, {0: 1}) == 0.0  # int values through the second pass
    assert brisane.hellinger_fidelity({"0": 0.5, "1": 0.5}, {"0": 0.5, "1": 0.5}) == pytest.approx(1.0)
    assert brisane.KL_divergence([0.5, 0.5], [0.5, 0.5]) == 0.0
    doc = brisane.KL_divergence.__doc__
    assert doc.startswith("KL_divergence(*args, **kwargs)\nOverloaded function.\n\n1. KL_divergence(p: list[float], "
                          "q: list[float]) -> float\n\n\n@brief Calculates the Kullback-Leibler (KL) divergence")
    assert "dx: float = 0.0001) -> float" in doc
    assert "\\mathrm{KL}(\\mathrm{p} \\| \\mathrm{q})=\\int" in doc and doc.endswith("not commutative.\n        \n")
