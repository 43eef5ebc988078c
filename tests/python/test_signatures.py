"""help() names classes by their Python names: a module's own classes in any import order, and
every class when the modules are imported in the order docs/python.md imports them."""

import inspect
import json
import subprocess
import sys

import pytest

import ambrel
import brisane
import korvo
from children import run_script

DOCS_ORDER = ("korvo", "ambrel", "brisane")

# Run in a fresh interpreter: signatures depend on which modules were imported before.
WALK = r"""
import importlib, inspect, json, re, sys
found = []
for module in [importlib.import_module(name) for name in sys.argv[1:]]:
    for name, obj in vars(module).items():
        docs = [(name, obj.__doc__)]
        if inspect.isclass(obj):
            for attr, member in vars(obj).items():
                if isinstance(member, property):
                    docs += [(name + "." + attr, member.__doc__), (name + "." + attr, member.fget.__doc__)]
                elif callable(member):
                    docs.append((name + "." + attr, member.__doc__))
        for where, doc in docs:
            for cpp in re.findall(r"Korvo3::[\w:]+", doc or ""):
                found.append([module.__name__, where, cpp])
print(json.dumps(found))
"""


def cpp_names(order):
    try:  # the limit is a hang check
        run = run_script(WALK, *order, timeout=120)
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"importing {', '.join(order)} and walking their docs hung: no end within {hung.timeout} s\n"
                    f"{hung.stderr}")
    assert run.returncode == 0, run.stderr
    return [tuple(entry) for entry in json.loads(run.stdout)]


def classes_imported_after(order, module):
    later = order[order.index(module) + 1:]
    return {name for m in later for name, obj in vars(sys.modules[m]).items() if inspect.isclass(obj)}


@pytest.mark.parametrize("order", [DOCS_ORDER, ("ambrel", "brisane", "korvo")], ids="-".join)
def test_docstrings_name_python_classes(order):
    found = cpp_names(order)
    # Only a class that a module imported later registers may keep its C++ name.
    own = [(module, where, cpp) for module, where, cpp in found
           if cpp.rsplit("::", 1)[-1] not in classes_imported_after(order, module)]
    assert own == []
    if order == DOCS_ORDER:
        assert found == []
    else:
        assert ("ambrel", "Ambrel.__lshift__", "Korvo3::QGate") in found
        assert ("brisane", "Unitary.__init__", "Korvo3::QCircuit") in found
