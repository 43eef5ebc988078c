"""No call reaches C++ with a self that is no object of its class, or with an object made by
Cls.__new__(Cls) and never initialised: every method of the three modules, found by
introspection, is called through its class with None as self and on such an object, and every
such object is passed to the modules' functions, constructors and methods. Each call must raise
TypeError (one with the object inside a list need only leave the process alive). The walk runs in
a child interpreter, since the faults it looks for kill the process."""

import json

from children import run_script

WALK = r"""
import importlib, json, sys

from children import bound_classes

MODULES = [importlib.import_module(name) for name in ("korvo", "ambrel", "brisane")]
korvo, ambrel, brisane = MODULES
NAMES = {module.__name__ for module in MODULES}
# pybind11's names for the methods that initialise an object.
CONSTRUCTORS = {"__init__", "__setstate__"}
SHAPES = [(), (0,), ([0],), (None,), (None, None), (None, None, None), (None, None, None, None)]

returned, wrong_error, unexplained, walked = [], [], [], []
calls = 0


def attempt(text, call, args, wanted=None):
    # wanted: text the TypeError must hold. Returns whether it did.
    global calls
    calls += 1
    try:
        call(*args)
    except TypeError as error:
        return wanted is None or wanted in str(error)
    except Exception as error:
        wrong_error.append(f"{text}: {type(error).__name__}: {error}")
        return False
    returned.append(text)
    return False


def survive(call, args):
    # A receiver that takes no list may answer a list (an operator says NotImplemented, an
    # enumeration's == False) without reaching the object inside: only the process must live.
    global calls
    calls += 1
    try:
        call(*args)
    except Exception:
        pass


def own_members(cls):
    # What the modules' classes define; what object and pybind11's base class give is left out.
    for base in reversed(cls.__mro__):
        if base.__module__ in NAMES:
            yield from vars(base).items()


def methods(cls):
    # (name, function taking self first) for every method and property accessor.
    for name, member in own_members(cls):
        if type(member).__name__ == "pybind11_static_property" or isinstance(member, (staticmethod, classmethod)):
            continue
        if isinstance(member, property):
            for accessor in ("fget", "fset", "fdel"):
                if getattr(member, accessor) is not None:
                    yield f"{name}.{accessor}", getattr(member, accessor)
        elif callable(member):
            yield name, getattr(cls, name)


classes = [cls for module in MODULES for cls in bound_classes(module)]
unmade = {cls: cls.__new__(cls) for cls in classes}

for cls in classes:
    where = f"{cls.__module__}.{cls.__name__}"
    for name, method in methods(cls):
        print("walking", where, name, file=sys.stderr, flush=True)
        walked.append(f"{where}.{name}")
        for args in SHAPES:
            attempt(f"{where}.{name}(None, *{args!r})", method, (None, *args))
        if name in CONSTRUCTORS:
            continue
        said = [attempt(f"{where}.{name}(<unmade>, *{args!r})", method, (unmade[cls], *args), "not initialised")
                for args in SHAPES]
        if not any(said):
            unexplained.append(f"{where}.{name}")
    for use, protocol in (("__str__", str), ("__repr__", repr)):
        if any(name == use for name, _ in own_members(cls)):
            attempt(f"{protocol.__name__}(<unmade {where}>)", protocol, (unmade[cls],), "not initialised")

# Objects that work, for the places where an unmade one is passed beside them.
live = []
for cls in classes:
    live += [value for _, value in own_members(cls) if isinstance(value, cls)]
    try:
        live.append(cls())
    except TypeError:
        pass

# The warning category is a plain Python class, which takes any arguments.
receivers = [(f"{m.__name__}.{name}", value) for m in MODULES for name, value in vars(m).items()
             if callable(value) and not name.startswith("__") and value is not korvo.KorvoWarning]
receivers += [(f"<{type(obj).__name__} object>.{name}", getattr(obj, name)) for obj in live
              for name, _ in methods(type(obj)) if "." not in name and name not in CONSTRUCTORS]
print("walking arguments", file=sys.stderr, flush=True)
for cls, u in unmade.items():
    top_level = [(u,), (u, u)] + [(other, u) for other in live] + [(u, other) for other in live]
    for text, receiver in receivers:
        for args in top_level:
            attempt(f"{text}(<{cls.__name__} args {[type(a).__name__ for a in args]}>)", receiver, args)
        for args in [([u],), ([(u, u)],)]:
            survive(receiver, args)

# Objects met inside arguments, or beside working ones.
for text, call in [
        ("Ambrel() << <unmade QGate>", lambda: ambrel.Ambrel() << korvo.QGate.__new__(korvo.QGate)),
        ("Unitary(<unmade QCircuit>)", lambda: brisane.Unitary(korvo.QCircuit.__new__(korvo.QCircuit))),
        ("Kraus([<unmade Matrix>])", lambda: brisane.Kraus([brisane.Matrix.__new__(brisane.Matrix)])),
        ("Ambrel().append(Ambrel(), [(<unmade ParamExpression>, ParamExpression())])",
         lambda: ambrel.Ambrel().append(
             ambrel.Ambrel(), [(ambrel.ParamExpression.__new__(ambrel.ParamExpression), ambrel.ParamExpression())])),
        ("hellinger_distance(StateVector(), <unmade StateVector>)",
         lambda: brisane.hellinger_distance(brisane.StateVector(), brisane.StateVector.__new__(brisane.StateVector)))]:
    if not attempt(text, call, (), "not initialised"):
        unexplained.append(text)

print(json.dumps({"returned": returned, "wrong_error": wrong_error, "unexplained": unexplained,
                  "walked": walked, "calls": calls}))
"""


def walk():
    run = run_script(WALK, timeout=600)
    assert run.returncode == 0, f"the walk died with code {run.returncode}:\n" + run.stderr[-3000:]
    return json.loads(run.stdout)


def test_every_call_refuses_a_foreign_or_unmade_object():
    found = walk()
    assert found["returned"] == []
    assert found["wrong_error"] == []
    # Each method says the object was not initialised, for some argument list at least.
    assert found["unexplained"] == []
    walked = set(found["walked"])
    for method in ("korvo.QGate.name", "korvo.QCircuit.__lshift__", "ambrel.Ambrel.__call__",
                   "ambrel.DiffMethod.name.fget", "brisane.Matrix.L2", "brisane.Kraus.clear"):
        assert method in walked
    assert len(walked) > 130
