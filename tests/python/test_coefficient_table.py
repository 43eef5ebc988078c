"""The exact values of the edge-of-range coefficient table of the C++ operator tests are those of exact
fractions: each row's x / y or x * y, from float.as_integer_ratio, rounded part by part to the nearest
double."""

import pathlib
import re
from fractions import Fraction

import pytest

TABLE_FILE = pathlib.Path(__file__).resolve().parents[1] / "core" / "operators" / "EdgeOfRangeCoefficientsTest.cpp"
NUMBER = r"(-?[0-9.]+(?:e[+-]?[0-9]+)?)"
ROW = re.compile(r"\{\{%s, %s\}, \{%s, %s\}, \{%s, %s\}\}," % ((NUMBER,) * 6))


def rows(name):
    """The rows of the C++ array `name`, as six floats each."""
    text = TABLE_FILE.read_text()
    body = text[text.index(f"const Row {name}[] = {{"):]
    body = body[: body.index("};")]
    found = [tuple(float(v) for v in match.groups()) for match in ROW.finditer(body)]
    assert found, name
    return found


def exact(value):
    return Fraction(*value.as_integer_ratio())


def product(a, b, c, d):
    a, b, c, d = map(exact, (a, b, c, d))
    return a * c - b * d, a * d + b * c


def quotient(a, b, c, d):
    a, b, c, d = map(exact, (a, b, c, d))
    norm = c * c + d * d
    return (a * c + b * d) / norm, (b * c - a * d) / norm


@pytest.mark.parametrize("name, operation", [("kQuotients", quotient), ("kProducts", product)])
def test_table_rows_are_the_exact_values_rounded(name, operation):
    for a, b, c, d, real, imag in rows(name):
        want = operation(a, b, c, d)
        # Fraction's float() rounds to nearest, and raises OverflowError past the largest double.
        assert (float(want[0]), float(want[1])) == (real, imag), (a, b, c, d)
        if operation is product:
            # Each product passes the range in plain complex arithmetic: a product of two parts overflows.
            assert any(abs(p * q) == float("inf") for p in (a, b) for q in (c, d)), (a, b, c, d)
