"""The modules run in the main interpreter only: importing one in a sub-interpreter raises ImportError at
once, whether or not the main interpreter has imported any of them, and the main interpreter's imports keep
working afterwards (a repeated import gives the module it has)."""

import pytest

from children import run_script

CHILD = """
import sys
import _xxsubinterpreters as interpreters

first = {name: __import__(name) for name in sys.argv[1:]}
for name in ("korvo", "ambrel", "brisane"):
    sub = interpreters.create()
    try:
        interpreters.run_string(sub, f"import {name}")
        print(name, "imported")
    except interpreters.RunFailedError as error:  # its text: "<class 'ImportError'>: ..."
        kind, text = str(error).split(": ", 1)
        print(kind.endswith("'ImportError'>"), text)
    interpreters.destroy(sub)

import korvo, ambrel, brisane
for name, module in first.items():
    del sys.modules[name]
    assert __import__(name) is module, name
s = brisane.StateVector(1)
s.update_by_evolve(korvo.QCircuit() << korvo.create_gate("X", [0]))
c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.RY(0, c.Param([0]))
print("main", s.ndarray()[1].real, c.mutable_parameter_total())
"""


@pytest.mark.parametrize("imported_first", [[], ["korvo"], ["korvo", "ambrel", "brisane"]],
                         ids=["nothing imported first", "korvo imported first", "all imported first"])
def test_sub_interpreters_are_refused_at_import(imported_first):
    child = run_script(CHILD, *imported_first, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.splitlines() == [
        *(f"True {name} runs in the main interpreter only" for name in ("korvo", "ambrel", "brisane")),
        "main 1.0 1"]
