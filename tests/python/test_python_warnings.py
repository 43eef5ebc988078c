"""From Python, what the core would write to standard error goes through Python: warnings through the
`warnings` module in the library's category (filterable, once per line by default, raised by the call that
made them, on its thread), and nothing beside an exception raised."""

import sys
import threading
import warnings

import numpy as np
import pytest

import ambrel
import brisane
import korvo
from capabilities import absent
from children import run_script

NO_MEASUREMENTS = "Warning: There is no measure nodes for excuting expectation with noise model."


# noisy_run in a child script: `circuit`, `noise`, `h` and `run` (needs
# numpy as np, ambrel and korvo imported).
CHILD_NOISY_RUN = """circuit = ambrel.Ambrel()
circuit.set_Param([1])
circuit << korvo.RY(0, circuit.Param([0]))
noise = korvo.NoiseModel()
noise.add_rozudav_error(korvo.depolarizing_error(0.1), "RY", [])
h = korvo.Hamiltonian({"Z0": 1.0})
run = circuit(np.array([0.3]))
"""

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
    assert [w.category for w in caught] == [korvo.KorvoWarning, korvo.KorvoWarning]
    assert all(str(w.message).startswith(NO_MEASUREMENTS) and not str(w.message).endswith("\n") for w in caught)
    assert {w.filename for w in caught} == {__file__}
    assert caught[0].lineno != caught[1].lineno
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("action, raised", [("ignore", None), ("error", korvo.KorvoWarning)])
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
    assert len(caught) == 4 and all(NO_MEASUREMENTS in str(w.message) for w in caught)


def test_the_category_is_one_user_warning_class_that_one_filter_exempts():
    assert issubclass(korvo.KorvoWarning, UserWarning) and korvo.KorvoWarning.__module__ == "korvo"
    assert ambrel.KorvoWarning is korvo.KorvoWarning and brisane.KorvoWarning is korvo.KorvoWarning
    run, h, noise = noisy_run()
    circuit = ambrel.Ambrel()
    circuit.set_Param([1])
    circuit << korvo.RY(0, circuit.Param([0]))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", category=korvo.KorvoWarning)
        assert len(run.expval_hamiltonian(h, 100, noise)) == 1
        circuit.get_gradients(np.zeros((1, 1)), h, ambrel.ADJOINT_DIFF)  # warns of its 2-D array
        with pytest.raises(UserWarning, match="not the library's"):
            warnings.warn("not the library's")
    assert caught == []


def test_the_category_filter_on_the_command_line():
    code = """
import numpy as np
import ambrel, korvo
""" + CHILD_NOISY_RUN + """print(len(run.expval_hamiltonian(h, 100, noise)))
"""
    exempt = run_script(code, env={"PYTHONWARNINGS": "error,ignore::korvo.KorvoWarning"}, timeout=120)
    assert (exempt.returncode, exempt.stdout.strip(), exempt.stderr) == (0, "1", ""), exempt.stderr[-2000:]
    strict = run_script(code, env={"PYTHONWARNINGS": "error"}, timeout=120)
    assert strict.returncode == 1 and "korvo.KorvoWarning: Warning: There is no measure" in strict.stderr, \
        strict.stderr[-2000:]


def test_each_thread_s_calls_raise_their_own_warnings_and_never_another_s():
    run, h, noise = noisy_run()
    mine = ambrel.Ambrel()
    mine.set_Param([1])
    calls = 40
    raised, worker_errors, main_warnings, seen = [], [], [], []
    started = threading.Barrier(2)

    def worker():
        started.wait(timeout=120)
        for _ in range(calls):
            try:
                run.expval_hamiltonian(h, 100, noise)
                worker_errors.append("a noisy call returned under 'error'")
            except korvo.KorvoWarning as warning:
                raised.append(str(warning))
            except Exception as error:  # noqa: BLE001 - reported below
                worker_errors.append(repr(error))

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        thread = threading.Thread(target=worker)
        thread.start()
        started.wait(timeout=120)  # a thread that never comes breaks the barrier: the test fails, not hangs
        for k in range(calls * 20):
            try:
                mine << korvo.RY(0, mine.Param([0]))
                if k % 20 == 0:
                    run.expval_hamiltonian(h)  # exact: no warning of its own
            except Exception as error:  # noqa: BLE001 - reported below
                main_warnings.append(repr(error))
        thread.join(timeout=600)
    assert not thread.is_alive(), "the worker's calls did not end"
    assert worker_errors == [] and main_warnings == []
    assert len(raised) == calls and all(text.startswith(NO_MEASUREMENTS) for text in raised)

    # Shown rather than raised, each warning names the thread that made the call.
    def show(message, category, filename, lineno, file=None, line=None):
        seen.append((threading.get_ident(), category))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        thread = threading.Thread(target=lambda: [run.expval_hamiltonian(h, 100, noise) for _ in range(10)])
        thread.start()
        for _ in range(200):
            mine << korvo.RY(0, mine.Param([0]))
        thread.join()
    assert seen == [(thread.ident, korvo.KorvoWarning)] * 10


def test_a_forked_child_starts_with_no_warning_of_its_parent():
    code = """
import os, threading, warnings
import numpy as np
import ambrel, korvo
""" + CHILD_NOISY_RUN + """other = circuit(np.array([0.5]))
warnings.simplefilter("ignore")
stop, calls = threading.Event(), [0]
def work():
    while not stop.is_set():
        run.expval_hamiltonian(h, 2000, noise)
        calls[0] += 1
worker = threading.Thread(target=work)
worker.start()
while calls[0] < 3: pass
failures = 0
for _ in range(5):
    pid = os.fork()
    if pid == 0:
        warnings.simplefilter("error")
        try:
            mine = ambrel.Ambrel()
            mine.set_Param([1])
            mine << korvo.RY(0, mine.Param([0]))
            other.expval_hamiltonian(h)
        except BaseException:
            os._exit(1)
        try:
            other.expval_hamiltonian(h, 100, noise)
            os._exit(2)
        except korvo.KorvoWarning:
            os._exit(0)
        except BaseException:
            os._exit(3)
    failures += os.waitpid(pid, 0)[1] != 0
stop.set()
worker.join()
print("failures", failures)
"""
    child = run_script(code, timeout=120)
    assert child.returncode == 0 and child.stdout.strip() == "failures 0", child.stdout + child.stderr[-2000:]


@pytest.mark.parametrize("one_circuit", [False, True])
def test_a_warning_known_before_the_work_is_raised_before_it(one_circuit):
    # The GPU machine is asked for after the warning: here it is missing, so a call that raised its warning only
    # after starting its work would fail with the GPU's error instead.
    run, h, noise = noisy_run()
    call = (lambda: run.expval_hamiltonian(h, [0], 100, noise, 4, "GPU")) if one_circuit else \
        (lambda: run.expval_hamiltonian(h, 100, noise, 4, "GPU"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            call()
            absent("a machine without a GPU")
        except RuntimeError:  # the GPU's error
            pass
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(korvo.KorvoWarning, match="There is no measure nodes"):
            call()
    # The same while other threads change the model, so that the call often finds it marked and reads it only
    # inside its work.
    stop = threading.Event()

    def change():
        flip, refused = korvo.pauli_x_error(0.5), list(range(17)) + [1 << 40]  # wide, then refused
        while not stop.is_set():
            try:
                noise.add_rozudav_error(flip, "T", refused)
            except ValueError:
                pass

    changers = [threading.Thread(target=change) for _ in range(3)]
    for thread in changers:
        thread.start()
    raised = []
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            for _ in range(50):
                try:
                    call()
                except Exception as error:  # noqa: BLE001 - checked below
                    raised.append(type(error))
    finally:
        stop.set()
        for thread in changers:
            thread.join()
    assert raised == [korvo.KorvoWarning] * 50
    # Given early, the warning is given once: the core's own report of it in the work is not repeated.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        values = run.expval_hamiltonian(h, [0], 100, noise) if one_circuit else run.expval_hamiltonian(h, 100, noise)
    assert [w.category for w in caught] == [korvo.KorvoWarning]
    assert np.all(np.abs(values) <= 1.0)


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
""" + CHILD_NOISY_RUN + """started = threading.Barrier(5)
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


def test_a_warning_shown_as_the_interpreter_ends_is_shown_whole_and_none_starts_after():
    # The daemon thread's display lets the interpreter lock go midway, as a write to standard error may; the main
    # thread ends meanwhile. The display ends before Python stops the thread, and no later call of the thread
    # shows anything.
    code = """
import sys, threading, time, warnings
import numpy as np
import ambrel, korvo
""" + CHILD_NOISY_RUN + """showing = threading.Event()
def show(message, category, filename, lineno, file=None, line=None):
    showing.set()
    sys.stderr.write("shown ")
    time.sleep(0.5)
    sys.stderr.write("whole\\n")
warnings.simplefilter("always")
warnings.showwarning = show
def work():
    while True:
        run.expval_hamiltonian(h, 100, noise)
threading.Thread(target=work, daemon=True).start()
showing.wait()
print("exiting", flush=True)
"""
    child = run_script(code, timeout=120)
    assert child.returncode == 0 and child.stdout.strip() == "exiting", child.stderr[-2000:]
    assert child.stderr.endswith("shown whole\n") and "Fatal" not in child.stderr, child.stderr[-2000:]
