"""The import-time version check of both modules, as a pure function over two
version texts, reached through the C symbol each module exports."""

import ctypes

import pytest

import ambrel
import brisane

CASES = [
    ("3.11.7 (main, Dec 1 2026) [GCC 12.2.0]", "3.11", True),
    ("3.9.18", "3.9", True),
    ("3.9.0 (default)", "3.9", True),
    ("3.90", "3.9", False),
    ("3.10.12", "3.9", False),
    ("3.8.10", "3.9", False),
]


def mismatch(module, running, built):
    matcher = ctypes.CDLL(module.__file__).korvo_python_version_mismatch
    matcher.restype = ctypes.c_char_p
    return matcher(running.encode(), built.encode()).decode()


@pytest.mark.parametrize("module", [ambrel, brisane], ids=["ambrel", "brisane"])
@pytest.mark.parametrize("running, built, accepted", CASES)
def test_version_matcher(module, running, built, accepted):
    text = mismatch(module, running, built)
    if accepted:
        assert text == ""
    else:
        assert text == ("Python version mismatch: module was compiled for Python " + built
                        + ", but the interpreter version is incompatible: " + running + ".")
