"""The bound enumerations hold only their members: a number that names none is refused by the
constructor, by `__setstate__` (on an object made by `__new__`) and so by `pickle.loads`, with the
constructor's text; members still pickle and copy."""

import copy
import pickle

import pytest

from children import run_script

import ambrel
import brisane
import korvo

# (enum, its one member, numbers naming no member, the refusal's text for a number)
ENUMS = [
    (ambrel.DiffMethod, ambrel.ADJOINT_DIFF, [0, 2, 7, 99],
     lambda value: f"DiffMethod: value {value} names no differentiation method"),
    (brisane.StateSystemType, brisane.StateSystemType.Q2Q1Q0, [0, 2, 7, 2**32 - 1],
     lambda value: f"StateSystemType: value {value} names no system type; the only one is Q2Q1Q0 = 1"),
]


@pytest.mark.parametrize("enum, member, bad, text", ENUMS)
def test_members_pickle_and_copy(enum, member, bad, text):
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(member, protocol)) == member
    assert copy.copy(member) == member and copy.deepcopy(member) == member
    made = enum.__new__(enum)
    made.__setstate__(int(member))
    assert made == member and repr(made) == repr(member)


@pytest.mark.parametrize("enum, member, bad, text", ENUMS)
def test_numbers_naming_no_member_are_refused_however_made(enum, member, bad, text):
    for value in bad:
        with pytest.raises(ValueError, match=f"^{text(value)}$"):
            enum(value)
        forged = enum.__new__(enum)
        with pytest.raises(ValueError, match=f"^{text(value)}$"):
            forged.__setstate__(value)
        # The object stays uninitialised, and every use of it says so, until it is given a member.
        with pytest.raises(TypeError, match="was not initialised"):
            int(forged)
        forged.__setstate__(int(member))
        assert forged == member
    # pickle makes an object with __new__ and hands it the stored number.
    payload = pickle.dumps(member, 2)
    assert payload.count(b"K\x01b") == 1  # BININT1 1, BUILD
    for value in (0, 7):
        with pytest.raises(ValueError, match=f"^{text(value)}$"):
            pickle.loads(payload.replace(b"K\x01b", b"K" + bytes([value]) + b"b"))


def test_a_forged_system_type_reaches_no_unitary():
    forged = brisane.StateSystemType.__new__(brisane.StateSystemType)
    with pytest.raises(ValueError, match="value 0 names no system type"):
        forged.__setstate__(0)
    circuit = korvo.QCircuit() << korvo.create_gate("H", [0])
    with pytest.raises(TypeError, match="argument 2, a StateSystemType object, was not initialised"):
        brisane.Unitary(circuit, forged)


def test_classes_that_bind_nothing_make_no_objects():
    # copyreg's protocols 0 and 1 call pybind11's base class on the object, which once ended the process.
    run = run_script("""
import pickle, pytest
import ambrel, brisane, korvo
base = korvo.QCircuit.__mro__[1]
class Derived(base):
    pass
for make in (base, lambda: base.__new__(base), Derived):
    with pytest.raises(TypeError, match="instances: the class binds no C\\+\\+ type"):
        make()
for obj in (ambrel.ADJOINT_DIFF, brisane.StateSystemType.Q2Q1Q0, korvo.QCircuit()):
    for protocol in (0, 1):
        with pytest.raises(TypeError, match="cannot create 'pybind11_object' instances"):
            pickle.dumps(obj, protocol)
print("ok")
""", timeout=120)
    assert run.returncode == 0 and run.stdout == "ok\n", run.stderr[-3000:]
