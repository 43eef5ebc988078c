"""The cosine-sine split of the synthesis against scipy.linalg.cossin.

The factors of a split are not unique, so the test compares what is: the
angles as a sorted list, and the product of the factors with the input.
"""

import subprocess

import numpy as np
import pytest
from scipy.linalg import cossin

from children import build_folder

TOOL = build_folder() / "tests" / "cosine_sine_split"


def split(u):
    assert TOOL.exists(), f"{TOOL} is missing: build the test programs first"
    h = u.shape[0] // 2
    lines = [str(h)] + [f"{float(z.real)!r} {float(z.imag)!r}" for z in u.reshape(-1)]  # NumPy 2 reprs name the type
    try:  # the limit is a hang check
        run = subprocess.run([str(TOOL)], input="\n".join(lines), capture_output=True, text=True, check=False,
                             timeout=120)
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"{TOOL.name} hung on a {2 * h}-side unitary: no end within {hung.timeout} s\n{hung.stderr}")
    assert run.returncode == 0, run.stdout + run.stderr
    values = run.stdout.split()
    pos = 0

    def matrix():
        nonlocal pos
        flat = np.array(values[pos : pos + 2 * h * h], dtype=float)
        pos += 2 * h * h
        return (flat[0::2] + 1j * flat[1::2]).reshape(h, h)

    l0, l1 = matrix(), matrix()
    theta = np.array(values[pos : pos + h], dtype=float)
    pos += h
    r0, r1 = matrix(), matrix()
    return l0, l1, theta, r0, r1


def haar(dim, seed):
    rng = np.random.default_rng(seed)
    g = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))
    q, r = np.linalg.qr(g)
    return q * (np.diag(r) / np.abs(np.diag(r)))


def rebuild(l0, l1, theta, r0, r1):
    h = len(theta)
    c, s = np.diag(np.cos(theta)), np.diag(np.sin(theta))
    z = np.zeros((h, h))
    left = np.block([[l0, z], [z, l1]])
    right = np.block([[r0, z], [z, r1]])
    return left @ np.block([[c, -s], [s, c]]) @ right


def degenerate_cases():
    cases = {}
    for h in (1, 2, 4):
        eye, zero = np.eye(h), np.zeros((h, h))
        cases[f"identity {h}"] = np.eye(2 * h, dtype=complex)
        cases[f"x on top {h}"] = np.block([[zero, eye], [eye, zero]]).astype(complex)
        u = haar(h, 10 + h)
        cases[f"block diagonal {h}"] = np.block([[u, zero], [zero, haar(h, 20 + h)]])
        c = s = np.sqrt(0.5) * eye
        cases[f"angles of pi/4 {h}"] = np.block([[c, -s], [s, c]]).astype(complex)
        phases = np.exp(1j * np.linspace(0.1, 2.0, 2 * h))
        cases[f"permutation with phases {h}"] = np.eye(2 * h)[np.random.default_rng(h).permutation(2 * h)] * phases
    toffoli = np.eye(8, dtype=complex)
    toffoli[[6, 7]] = toffoli[[7, 6]]
    cases["toffoli"] = toffoli
    return cases


CASES = {f"haar h={h}": haar(2 * h, h) for h in range(1, 17)}
CASES.update(degenerate_cases())


@pytest.mark.parametrize("name", sorted(CASES))
def test_split_matches_scipy(name):
    u = CASES[name]
    l0, l1, theta, r0, r1 = split(u)
    h = u.shape[0] // 2
    _, expected_theta, _ = cossin(u, p=h, q=h, separate=True)
    np.testing.assert_allclose(np.sort(theta), np.sort(expected_theta), atol=1e-9)
    np.testing.assert_allclose(rebuild(l0, l1, theta, r0, r1), u, atol=1e-9)
    for factor in (l0, l1, r0, r1):
        np.testing.assert_allclose(factor.conj().T @ factor, np.eye(h), atol=1e-9)
