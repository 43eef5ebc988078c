"""An object of a bound class cannot be given the class of another C++ type: `obj.__class__ = Other`
raises TypeError, however the setter is reached, and the object stays as it was and usable; nor can
a class be given bases that bind other C++ types (`Cls.__bases__ = ...`). Every
ordered pair of the three modules' classes, found by introspection, is tried, with a working object
where one can be made and one made by __new__ otherwise. An assignment let through kills the process,
at once or at exit, so each case runs in a child interpreter that must exit cleanly."""

import json

import pytest

from children import run_script

REFUSED = "the C++ types they bind differ"

PAIRS = r"""
import importlib, json
import numpy as np

from children import bound_classes

MODULES = [importlib.import_module(name) for name in ("korvo", "ambrel", "brisane")]
korvo, ambrel, brisane = MODULES

def kraus():
    return brisane.Kraus([np.eye(2)])

# Working objects of classes that have no default constructor.
MAKERS = {
    "korvo.QGate": lambda: korvo.create_gate("H", [0]),
    "korvo.PauliOperator": lambda: korvo.PauliOperator({"X0 Z1": 0.5}),
    "korvo.Hamiltonian": lambda: korvo.Hamiltonian({"Z0": -1.0}),
    "korvo.RozudavError": lambda: korvo.depolarizing_error(0.1),
    "korvo.VariationalRozudavGate": lambda: korvo.RX(0, 0.5),
    "brisane.Unitary": lambda: brisane.Unitary(korvo.QCircuit() << korvo.create_gate("H", [0])),
    "brisane.Chi": lambda: brisane.Chi(kraus()),
    "brisane.Choi": lambda: brisane.Choi(kraus()),
    "brisane.SuperOp": lambda: brisane.SuperOp(kraus()),
    "brisane.PTM": lambda: brisane.PTM(kraus()),
}


def assign(obj, cls):
    obj.__class__ = cls


SETTERS = {
    "obj.__class__ = cls": assign,
    "object.__setattr__": lambda obj, cls: object.__setattr__(obj, "__class__", cls),
    "object's own descriptor": lambda obj, cls: vars(object)["__class__"].__set__(obj, cls),
}


def sample(cls):
    name = f"{cls.__module__}.{cls.__name__}"
    if name in MAKERS:
        return MAKERS[name](), True
    for value in vars(cls).values():
        if isinstance(value, cls):
            return value, True
    try:
        return cls(), True
    except TypeError:
        return cls.__new__(cls), False


def look(obj):
    # What the object shows of itself, or why it will not (one never initialised, an empty expression).
    try:
        return repr(obj) + "|" + str(obj)
    except Exception as error:
        return f"{type(error).__name__}: {error}"


classes = [cls for module in MODULES for cls in bound_classes(module)]
samples = {cls: sample(cls) for cls in classes}
before = {cls: look(obj) for cls, (obj, _) in samples.items()}
let_through, wrong_error, changed = [], [], []
for cls, (obj, _) in samples.items():
    for other in classes:
        for setter_name, setter in SETTERS.items():
            case = f"{cls.__module__}.{cls.__name__} -> {other.__module__}.{other.__name__} by {setter_name}"
            try:
                setter(obj, other)
            except TypeError as error:
                if other is cls or REFUSED not in str(error):
                    wrong_error.append(f"{case}: {error}")
            else:
                if other is not cls:
                    let_through.append(case)
                    setter(obj, cls)
            if type(obj) is not cls or look(obj) != before[cls]:
                changed.append(case)
print(json.dumps({"classes": [f"{c.__module__}.{c.__name__}" for c in classes],
                  "working": [f"{c.__module__}.{c.__name__}" for c, (_, live) in samples.items() if live],
                  "let_through": let_through, "wrong_error": wrong_error, "changed": changed}))
""".replace("REFUSED", repr(REFUSED))


def run_child(code):
    run = run_script(code, timeout=300)
    assert run.returncode == 0, f"the child died with code {run.returncode}:\n" + run.stderr[-3000:]
    return run.stdout


def test_every_pair_of_bound_classes_refuses_the_assignment():
    found = json.loads(run_child(PAIRS))
    assert found["let_through"] == []
    assert found["wrong_error"] == []
    assert found["changed"] == []
    assert len(found["classes"]) >= 27
    for name in ("korvo.QGate", "korvo.QCircuit", "brisane.StateVector", "brisane.DensityMatrix",
                 "ambrel.Ambrel", "ambrel.DiffMethod", "brisane.Chi"):
        assert name in found["working"]


NAMED = {
    "a gate becomes a circuit": """
g = korvo.create_gate("H", [0])
with pytest.raises(TypeError, match="'korvo.QGate' object cannot become 'korvo.QCircuit'"):
    g.__class__ = korvo.QCircuit
assert type(g) is korvo.QGate and g.__class__ is korvo.QGate
assert (g.name(), g.qubits(), str(g)) == ("H", [0], "H q[0]\\n")
""",
    "a circuit becomes a state vector": """
c = korvo.QCircuit()
with pytest.raises(TypeError, match="'korvo.QCircuit' object cannot become 'brisane.StateVector'"):
    c.__class__ = brisane.StateVector
c << korvo.create_gate("H", [0])
h = np.array([[1, 1], [1, -1]]) / np.sqrt(2)
assert np.allclose(brisane.Unitary(c).ndarray(), h)
""",
    "a state vector becomes a density matrix": """
s = brisane.StateVector(2)
with pytest.raises(TypeError, match="'brisane.StateVector' object cannot become 'brisane.DensityMatrix'"):
    s.__class__ = brisane.DensityMatrix
assert s.dim() == 4 and np.allclose(s.ndarray(), [1, 0, 0, 0])
assert isinstance(s, brisane.StateVector) and not isinstance(s, brisane.DensityMatrix)
""",
    "an enumeration value becomes another enumeration's": """
value = ambrel.DiffMethod.__members__[next(iter(ambrel.DiffMethod.__members__))]
with pytest.raises(TypeError, match="C\\+\\+ types they bind differ"):
    value.__class__ = brisane.StateSystemType
assert type(value) is ambrel.DiffMethod
""",
    # A Python subclass of a bound class holds the same C++ object: Python's own rules decide, as
    # they did before (between sibling subclasses they allow it, to and from the base they do not).
    "sibling subclasses of one bound class": """
class First(korvo.QCircuit):
    pass
class Second(korvo.QCircuit):
    pass
c = First() << korvo.create_gate("X", [1])
c.__class__ = Second
assert type(c) is Second and isinstance(c, korvo.QCircuit)
assert [(g.name(), g.qubits()) for g in c.gate_operations()] == [("X", [1])]
with pytest.raises(TypeError, match="deallocator differs"):
    c.__class__ = korvo.QCircuit
with pytest.raises(TypeError, match="deallocator differs"):
    korvo.QCircuit().__class__ = First
""",
    "a subclass of two bound classes": """
class Both(korvo.QCircuit, korvo.NoiseModel):
    pass
class One(korvo.QCircuit):
    pass
c = One()
with pytest.raises(TypeError, match="'One' object cannot become 'Both'"):
    c.__class__ = Both
c << korvo.create_gate("X", [0])
assert len(c.gate_operations()) == 1
""",
    "classes that bind nothing": """
import importlib.util, sys, types
class A:
    pass
class B:
    pass
a = A()
a.__class__ = B
assert type(a) is B
with pytest.raises(TypeError, match="cannot become 'A'"):
    korvo.QCircuit().__class__ = A
with pytest.raises(TypeError, match="cannot become 'korvo.QCircuit'"):
    B().__class__ = korvo.QCircuit
# The lazy loader re-types a module twice.
assert "colorsys" not in sys.modules
spec = importlib.util.find_spec("colorsys")
spec.loader = importlib.util.LazyLoader(spec.loader)
module = importlib.util.module_from_spec(spec)
sys.modules["colorsys"] = module
spec.loader.exec_module(module)
assert type(module) is not types.ModuleType
assert module.rgb_to_hsv(1.0, 0.0, 0.0) == (0.0, 1.0, 1.0) and type(module) is types.ModuleType
""",
    "pickling, copying and the call guard are as before": """
import copy, pickle, sys
events = []
sys.addaudithook(lambda event, args: events.append(args[1]) if event == "object.__setattr__" else None)
g = korvo.create_gate("H", [0])
for refuse in (pickle.dumps, copy.copy, copy.deepcopy):
    with pytest.raises(TypeError, match="cannot pickle 'korvo.QGate' object"):
        refuse(g)
with pytest.raises(TypeError, match="self must be a QGate object, not NoneType"):
    korvo.QGate.name(None)
with pytest.raises(TypeError, match="not initialised"):
    korvo.QGate.__new__(korvo.QGate).name()
g.__class__ = korvo.QGate
assert events == ["__class__"]
""",
}

BASES = "the C\\+\\+ types they bind differ"

# `Cls.__bases__ = ...` is refused where it would change the C++ types bound to the class or its objects;
# the class keeps its bases and its objects keep working.
REBASED = {
    "a bound class onto another": """
bases, mro = korvo.QGate.__bases__, korvo.QGate.__mro__
with pytest.raises(TypeError, match=r"^__bases__ assignment: 'korvo.QGate' cannot take the bases \\(korvo.QCircuit\\): BASES$"):
    korvo.QGate.__bases__ = (korvo.QCircuit,)
assert korvo.QGate.__bases__ == bases and korvo.QGate.__mro__ == mro
g = korvo.create_gate("H", [0])
assert not hasattr(g, "gate_operations") and (g.name(), g.qubits()) == ("H", [0])
""",
    "a channel onto a state": """
bases = brisane.Kraus.__bases__
with pytest.raises(TypeError, match=r"'brisane.Kraus' cannot take the bases \\(brisane.StateVector\\): BASES"):
    brisane.Kraus.__bases__ = (brisane.StateVector,)
assert brisane.Kraus.__bases__ == bases
k = brisane.Kraus([np.eye(2)])
assert not hasattr(k, "ndarray") and np.allclose(k.left()[0].ndarray(), np.eye(2))
""",
    "a subclass onto another bound class": """
class Mine(korvo.QCircuit):
    pass
c = Mine() << korvo.create_gate("X", [1])
with pytest.raises(TypeError, match=r"'Mine' cannot take the bases \\(korvo.QGate\\): BASES"):
    Mine.__bases__ = (korvo.QGate,)
with pytest.raises(TypeError, match=r"'Mine' cannot take the bases \\(korvo.QCircuit, korvo.NoiseModel\\): BASES"):
    Mine.__bases__ = (korvo.QCircuit, korvo.NoiseModel)
assert Mine.__bases__ == (korvo.QCircuit,)
assert [(g.name(), g.qubits()) for g in c.gate_operations()] == [("X", [1])]
assert [(g.name(), g.qubits()) for g in Mine().gate_operations()] == []
""",
    "the order of two bound bases": """
class Both(korvo.QCircuit, korvo.NoiseModel):
    pass
with pytest.raises(TypeError, match=r"'Both' cannot take the bases \\(korvo.NoiseModel, korvo.QCircuit\\): BASES"):
    Both.__bases__ = (korvo.NoiseModel, korvo.QCircuit)
assert Both.__bases__ == (korvo.QCircuit, korvo.NoiseModel)
""",
    "a Python base of a bound subclass": """
class Base:
    pass
class Sub(Base, korvo.QCircuit):
    pass
with pytest.raises(TypeError, match=r"'Base' cannot take the bases \\(korvo.QGate\\): BASES"):
    Base.__bases__ = (korvo.QGate,)
assert Base.__bases__ == (object,)
assert len((Sub() << korvo.create_gate("H", [0])).gate_operations()) == 1
""",
    # Bases that keep the bound C++ types are Python's to judge, as before.
    "a mixin added to a subclass, and classes that bind nothing": """
import sys
events = []
sys.addaudithook(lambda event, args: events.append(args[1]) if event == "object.__setattr__" else None)
class Mixin:
    def extra(self):
        return len(self.gate_operations())
class Mine(korvo.QCircuit):
    pass
c = Mine() << korvo.create_gate("H", [0])
Mine.__bases__ = (Mixin, korvo.QCircuit)
assert Mine.__bases__ == (Mixin, korvo.QCircuit) and c.extra() == 1 and isinstance(c, korvo.QCircuit)
Mine.__bases__ = (korvo.QCircuit,)
assert not hasattr(c, "extra")
class A:
    pass
class B:
    def name(self):
        return "B"
class C(A):
    pass
C.__bases__ = (B,)
assert C().name() == "B"
with pytest.raises(TypeError, match="can only assign non-empty tuple"):
    C.__bases__ = ()
with pytest.raises(TypeError, match="cannot delete"):
    del Mine.__bases__
assert events == ["__bases__"] * 4
""",
}


@pytest.mark.parametrize("case", REBASED)
def test_bases_assignment(case):
    prelude = "import numpy as np, pytest\nimport korvo, ambrel, brisane\n"
    run_child(prelude + REBASED[case].replace("BASES", BASES) + "\nprint('ok')\n")


@pytest.mark.parametrize("case", NAMED)
def test_named_assignment(case):
    prelude = "import numpy as np, pytest\nimport korvo, ambrel, brisane\n"
    run_child(prelude + NAMED[case] + "\nprint('ok')\n")


# The guard is installed by whichever module is imported first.
@pytest.mark.parametrize("module, make, other", [
    ("korvo", "korvo.QCircuit()", "korvo.NoiseModel"),
    ("ambrel", "ambrel.Ambrel()", "ambrel.ParamExpression"),
    ("brisane", "brisane.StateVector(2)", "brisane.DensityMatrix"),
])
def test_each_module_alone_refuses(module, make, other):
    run_child(f"""
import sys, {module}
assert {{"korvo", "ambrel", "brisane"}} & set(sys.modules) == {{"{module}"}}
obj = {make}
try:
    obj.__class__ = {other}
except TypeError as error:
    assert {REFUSED!r} in str(error), error
else:
    raise AssertionError("let through")
""")
