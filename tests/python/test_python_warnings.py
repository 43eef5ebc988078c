"""From Python, what the core would write to standard error goes through Python: warnings through the
`warnings` module (filterable, once per line by default), and nothing beside an exception raised."""

import sys
import threading
import warnings

import numpy as np
import pytest

import ambrel
import brisane
import korvo
from children import run_script

NO_MEASUREMENTS = "Warning: There is no measure nodes for excuting expectation with noise model."


def noisy_run():
    circuit = ambrel.Ambrel()
    circuit.set_Param([1])
    circuit << korvo.RY(0, circuit.Param([0]))
    noise = korvo.NoiseModel()
    noise.add_rozudav_error(korvo.depolarizing_error(0.1), "RY", [])
    return circuit(np.array([0.3])), korvo.Hamiltonian({"Z0": 1.0}), noise


def test_a_noisy_value_warns_once_per_line_through_warnings_and_not_on_stderr(capfd):
    run, h, noise = noisy_run()
    capfd.readouterr()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default")
        for _ in range(3):
            run.expval_hamiltonian(h, 100, noise)  # one line: one warning
        run.expval_hamiltonian(h, 100, noise)      # another line: another
    assert [w.category for w in caught] == [UserWarning, UserWarning]
    assert all(str(w.message).startswith(NO_MEASUREMENTS) and not str(w.message).endswith("\n") for w in caught)
    assert {w.filename for w in caught} == {__file__}
    assert caught[0].lineno != caught[1].lineno
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("action, raised", [("ignore", None), ("error", UserWarning)])
def test_filters_hide_the_warning_or_make_it_the_call_s_error(action, raised, capfd):
    run, h, noise = noisy_run()
    capfd.readouterr()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter(action)
        if raised is None:
            assert len(run.expval_hamiltonian(h, 100, noise)) == 1
        else:
            with pytest.raises(raised, match="There is no measure nodes"):
                run.expval_hamiltonian(h, 100, noise)
    assert caught == []
    assert capfd.readouterr().err == ""


def test_a_call_from_another_thread_warns_there():
    run, h, noise = noisy_run()
    got = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        threads = [threading.Thread(target=lambda: got.append(run.expval_hamiltonian(h, 100, noise)))
                   for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert len(got) == 4
    assert 1 <= len(caught) <= 4 and all(NO_MEASUREMENTS in str(w.message) for w in caught)


# Each raises; before, the core also wrote a line naming its source file on standard error.
ERRORS = [
    (lambda: korvo.create_gate("FOO", [0]), RuntimeError, "create_gate: unknown gate name FOO"),
    (lambda: korvo.NoiseModel().add_read_out_error([[0.9, 0.2], [0.1, 0.9]], 0), RuntimeError,
     "single qubit read out arg error."),
    (lambda: korvo.NoiseModel().add_read_out_error([[0.9, 0.1]], 0), RuntimeError, "add_read_out_error arg error."),
    (lambda: brisane.StateVector(2).update_by_evolve(korvo.QCircuit() << korvo.create_gate("X", [3])), RuntimeError,
     "the circuit spans 4 qubits"),
]


@pytest.mark.parametrize("call, error, text", ERRORS)
def test_an_error_raised_prints_nothing_beside_it(call, error, text, capfd):
    capfd.readouterr()
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)
    assert capfd.readouterr() == ("", "")


def test_noisy_calls_in_daemon_threads_at_exit_end_cleanly():
    code = """
import threading
import numpy as np
import ambrel, korvo
circuit = ambrel.Ambrel()
circuit.set_Param([1])
circuit << korvo.RY(0, circuit.Param([0]))
noise = korvo.NoiseModel()
noise.add_rozudav_error(korvo.depolarizing_error(0.1), "RY", [])
h = korvo.Hamiltonian({"Z0": 1.0})
run = circuit(np.array([0.3]))
started = threading.Barrier(5)
def work():
    started.wait()
    while True:
        run.expval_hamiltonian(h, 2000, noise)
for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
started.wait()
print("exiting", flush=True)
"""
    for _ in range(3):
        child = run_script(code, timeout=120)
        assert child.returncode == 0, child.stderr[-2000:]
        assert child.stdout.strip() == "exiting"
        assert "Traceback" not in child.stderr and "Fatal" not in child.stderr, child.stderr[-2000:]
