"""Noise models in long calls: a noisy call made by a signal handler inside another keeps the outer call's model,
nothing of a model stays behind its calls, and a long list of pairs is expanded without the interpreter lock,
ending in MemoryError, model unchanged, where memory runs out. Each case runs in a child under a time limit."""

import pytest

from children import run_script

# 14 qubits, the measured qubit rotated by 0.9 and then damped by half: <Z0> = 1 - sin(0.45)^2 = 0.8108, and
# 10,000 shots give a standard deviation below 0.006. The other qubits' H gates are damped too: branches weighed
# on the state, in thousands of distinct sequences that each run on their own, so the call lasts long enough for
# the handler to run several times. The handler's model flips every RY, which on the outer call would turn the
# value to about -0.81.
NESTED = """
import math, signal
import numpy as np
import ambrel, korvo

n = 14
c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.RY(0, c.Param([0]))
for q in range(1, n):
    c << korvo.create_gate("H", [q]) << korvo.create_gate("H", [q])
result = c(np.array([0.9]))
h = korvo.Hamiltonian({"Z0": 1.0})
outer = korvo.NoiseModel()
outer.add_rozudav_error(korvo.amplitude_damping_error(0.5), "RY", [0])
outer.add_rozudav_error(korvo.amplitude_damping_error(0.5), "H", [])

inner = korvo.NoiseModel()
inner.add_rozudav_error(korvo.pauli_x_error(1.0), "RY", [0])
small = ambrel.Ambrel()
small.set_Param([1])
small << korvo.RY(0, small.Param([0]))
small_result = small(np.array([0.0]))
inner_values = []

def handler(*_):
    inner_values.append(small_result.expval_hamiltonian(h, 3, inner)[0])

signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
value = result.expval_hamiltonian(h, 10000, outer)[0]
signal.setitimer(signal.ITIMER_REAL, 0)
print(len(inner_values), set(inner_values), value)
assert len(inner_values) >= 3, inner_values
assert set(inner_values) == {-1.0}, inner_values  # RY(0) then a sure flip: |1>
assert abs(value - (1 - math.sin(0.45) ** 2)) < 5 * 0.006, value
"""


def test_a_noisy_call_made_by_a_signal_handler_leaves_the_outer_model_alone():
    child = run_script(NESTED, timeout=300)
    assert child.returncode == 0, child.stdout + child.stderr[-2000:]


# A model of 499,500 pair entries (about 75 MB) used by four threads, then dropped: the process gives its
# memory back (no thread keeps a copy of the last model it ran).
RELEASED = """
import ctypes, gc, threading
import numpy as np
import ambrel, korvo

def resident_mb():
    libc.malloc_trim(0)
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096 / 2**20

libc = ctypes.CDLL("libc.so.6")
c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.RY(0, c.Param([0])) << korvo.create_gate("CNOT", [0, 1])
result = c(np.array([0.4]))
h = korvo.Hamiltonian({"Z0": 1.0})
result.expval_hamiltonian(h, 5, korvo.NoiseModel())
before = resident_mb()
model = korvo.NoiseModel()
model.add_rozudav_error(korvo.depolarizing_error(0.01), "CNOT", list(range(1000)))
built = resident_mb()
threads = [threading.Thread(target=lambda: result.expval_hamiltonian(h, 5, model)) for _ in range(4)]
for t in threads: t.start()
for t in threads: t.join()
result.expval_hamiltonian(h, 5, model)
del model
gc.collect()
after = resident_mb()
print(f"before {before:.0f} MB, with the model {built:.0f} MB, after {after:.0f} MB")
assert built - before > 50, (before, built)
assert after - before < 20, (before, built, after)
"""


def test_nothing_of_a_model_stays_behind_its_calls():
    child = run_script(RELEASED, timeout=300)
    assert child.returncode == 0, child.stdout + child.stderr[-2000:]


# 6,000 qubits make 18 million pairs, about 2.7 GB: under a 2 GB address space the expansion runs out of
# memory midway. Meanwhile another thread keeps running Python code.
OUT_OF_MEMORY = """
import threading, time
import numpy as np
import ambrel, korvo

c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.create_gate("X", [0]) << korvo.RY(1, c.Param([0]))
result = c(np.array([0.0]))
h = korvo.Hamiltonian({"Z0": 1.0})
model = korvo.NoiseModel()
model.add_rozudav_error(korvo.pauli_x_error(1.0), "X", [0])
assert result.expval_hamiltonian(h, 20, model)[0] == 1.0  # X, then a sure flip back

# The counter ticks only while the main thread is inside the expansion. A call that kept the lock would let it
# in at most at the switches next to the call, twice, however long the call; one that lets the lock go lets it
# tick at least once a second of the call's processor time, a share the load takes from both alike.
ticks, done, inside = [0], threading.Event(), [False]
def count():
    while not done.is_set():
        if inside[0]:
            ticks[0] += 1
        time.sleep(0.001)
counter = threading.Thread(target=count)
counter.start()
processor = time.thread_time()
inside[0] = True
try:
    model.add_rozudav_error(korvo.depolarizing_error(0.05), "CNOT", list(range(6000)))
    print("added")
except MemoryError:
    print("MemoryError")
finally:
    inside[0] = False
processor = time.thread_time() - processor
done.set()
counter.join()
print("ticks per processor second", ticks[0] / processor)
assert ticks[0] > 2 + processor, (ticks[0], processor)  # the lock was let go during the expansion
assert result.expval_hamiltonian(h, 20, model)[0] == 1.0
model.add_rozudav_error(korvo.pauli_x_error(1.0), "X", [0])  # a second flip: X stays
assert result.expval_hamiltonian(h, 20, model)[0] == -1.0
"""


def test_a_pair_list_too_long_for_memory_raises_memory_error_and_leaves_the_model():
    # OpenBLAS maps 128 MiB a thread of its starting count at its load: two threads keep the 2 GiB cap's
    # room for the list the same on a machine of any size.
    child = run_script(OUT_OF_MEMORY, timeout=300, address_space=2 << 30, env={"OMP_NUM_THREADS": "2"})
    assert child.returncode == 0, child.stdout + child.stderr[-2000:]
    assert child.stdout.splitlines()[0] == "MemoryError", child.stdout


# Changes to a model that other threads keep reading. Reads and changes take turns: a waiting change holds back
# the reads that start after it, so it waits only for the reads in flight, and a held-back read goes after one
# change, before the changes queued behind; a thread inside a read (or waiting to change the model) whose signal
# handler reads the model again goes past the waiting change, which waits for that thread anyway.
CHANGES_BESIDE_READERS = """
import signal, threading, time
import numpy as np
import ambrel, korvo

# 13 qubits and a damping on every H and CNOT whose branches are weighed on the state: the shots take thousands of
# distinct sequences of branches, each run on its own, so a long read lasts long enough for handlers and
# changes to meet it.
n = 13
c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.RY(0, c.Param([0]))
for q in range(1, n):
    c << korvo.create_gate("H", [q]) << korvo.create_gate("CNOT", [q - 1, q])
h = korvo.Hamiltonian({"Z0": 1.0})
m = korvo.NoiseModel()
m.add_rozudav_error(korvo.amplitude_damping_error(0.3), "H", [])
m.add_rozudav_error(korvo.amplitude_damping_error(0.3), "CNOT", [])
small = ambrel.Ambrel()
small.set_Param([1])
small << korvo.RY(0, small.Param([0]))
small_result = small(np.array([0.0]))

def flips():
    # RY(0) then the model's sure flips on RY: <Z0> is -1 after an odd count, +1 after an even one.
    return small_result.expval_hamiltonian(h, 3, m)[0]

reading = [False]

def long_read(shots):
    result = c(np.array([0.9]))
    reading[0] = True
    result.expval_hamiltonian(h, shots, m)

def task_stat(thread):
    try:
        with open(f"/proc/self/task/{thread.native_id}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:
        raise AssertionError("the thread ended instead of waiting") from None

def asleep(thread):
    return task_stat(thread)[0] in "SD"

def processor_ticks(thread):
    fields = task_stat(thread)
    return int(fields[11]) + int(fields[12])

def wait_until_reading(thread, flag=reading):
    # long_read sets reading[0] just before its read, with nothing between that lets the interpreter lock go: once
    # it is set, the thread is inside the read, and once it has spent two ticks of processor time there it is past
    # the moment the read is marked, which comes first.
    while not flag[0]:
        time.sleep(0.01)
    first = processor_ticks(thread)
    while processor_ticks(thread) < first + 2:
        time.sleep(0.01)

def wait_until_waiting(thread, calling):
    # The thread sets calling[0] just before its call, with nothing between that lets the interpreter lock go, and
    # the call lets it go only inside: once calling[0] is set and the thread is asleep in the kernel several
    # looks running, it waits inside its call. Order by sleeps alone would follow the load.
    looks = 0
    while looks < 5:
        time.sleep(0.01)
        looks = looks + 1 if calling[0] and asleep(thread) else 0

def one_after_another(calls, threads, then=lambda: None):
    # Each of calls(calling) comes in a thread of its own once the one before waits, the first once the main
    # thread's long read is under way; then() follows the last.
    wait_until_reading(threading.main_thread())
    for call in calls:
        calling = [False]
        threads.append(threading.Thread(target=call, args=(calling,)))
        threads[-1].start()
        wait_until_waiting(threads[-1], calling)
    then()

def coming(calls, then=lambda: None):
    # The thread that starts calls one after another (see one_after_another), and the list of their threads.
    threads = []
    starter = threading.Thread(target=one_after_another, args=(calls, threads, then))
    starter.start()
    return starter, threads

def signal_main_thread():
    signal.pthread_kill(threading.main_thread().ident, signal.SIGALRM)

{case}
print("done", flush=True)
"""

CHANGE_CASES = {
    # Six threads keep the model read, each started once the one before reads, so that some read is in flight.
    "a change beside looping readers": """
stop, calls, inside = threading.Event(), [0] * 6, [[False] for _ in range(6)]
def read(k):
    result = c(np.array([0.9]))
    inside[k][0] = True
    while not stop.is_set():
        result.expval_hamiltonian(h, 300 + 100 * k, m)
        calls[k] += 1
readers = [threading.Thread(target=read, args=(k,)) for k in range(6)]
for k, t in enumerate(readers):
    t.start()
    wait_until_reading(t, inside[k])  # each starts once the one before reads
while min(calls) == 0: time.sleep(0.01)
for k in range(4):
    wait_until_reading(readers[k], inside[k])  # a read is in flight when the change comes
    m.add_rozudav_error(korvo.pauli_x_error(1.0), "RY", [0])
stop.set()
for t in readers: t.join()
assert flips() == 1.0  # four flips
print(calls)
""",
    # Eight threads change the model without a break; a reader's wait ends with its read marked, so it gets its
    # turn between two changes rather than finding the next one queued each time it comes back.
    "a reader beside changes without a break": """
stop, changes = threading.Event(), [0] * 8
def change(k):
    identity = [[1.0, 0.0], [0.0, 1.0]]
    while not stop.is_set():
        m.add_read_out_error(identity, k % n)
        changes[k] += 1
changers = [threading.Thread(target=change, args=(k,)) for k in range(8)]
for t in changers: t.start()
while min(changes) == 0: time.sleep(0.01)
values = [flips() for _ in range(30)]
stop.set()
for t in changers: t.join()
assert values == [1.0] * 30, values  # no flip in the model; identity read-out errors change nothing
print(sum(changes))
""",
    # The main thread's long read is in flight when another thread's change starts waiting; the main thread's
    # signal handler reads the model meanwhile.
    "a handler reading inside the read a change waits for": """
seen = []
signal.signal(signal.SIGALRM, lambda *_: seen.append(flips()))
def change(calling):
    calling[0] = True
    m.add_rozudav_error(korvo.pauli_x_error(1.0), "RY", [0])
starter, threads = coming([change])
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
long_read(5000)
signal.setitimer(signal.ITIMER_REAL, 0)
starter.join()
for t in threads: t.join()
print(len(seen), set(seen))
# The change waited for the read and its handlers; the timer may fire once more between the read's return and
# its stop, and that last read may see the change.
assert len(seen) >= 3 and set(seen[:-1]) == {1.0} and seen[-1] in (1.0, -1.0), seen
assert flips() == -1.0
""",
    # The main thread's change waits for another thread's long read; its signal handler reads the model.
    "a handler reading while its own change waits": """
seen = []
reader = threading.Thread(target=long_read, args=(20000,))
reader.start()
wait_until_reading(reader)
signal.signal(signal.SIGALRM, lambda *_: seen.append(flips()))
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
m.add_rozudav_error(korvo.pauli_x_error(1.0), "RY", [0])
signal.setitimer(signal.ITIMER_REAL, 0)
reader.join()
print(len(seen), set(seen))
# The timer may fire once more between the change's return and its stop: that last read sees the change.
assert len(seen) >= 2 and set(seen[:-1]) == {1.0} and seen[-1] in (1.0, -1.0), seen
assert flips() == -1.0
""",
    # Ctrl-C ends a waiting change; the reads it held back go on while the read it waited for is in flight.
    "a cancelled change lets the reads behind it go": """
reader = threading.Thread(target=long_read, args=(20000,))
reader.start()
wait_until_reading(reader)
def interrupt(*_): raise KeyboardInterrupt
signal.signal(signal.SIGALRM, interrupt)
changing = [False]
def interrupt_once_waiting():
    wait_until_waiting(threading.main_thread(), changing)
    signal_main_thread()
interrupter = threading.Thread(target=interrupt_once_waiting)
interrupter.start()
try:
    changing[0] = True
    m.add_rozudav_error(korvo.pauli_x_error(1.0), "RY", [0])
    raise AssertionError("the change did not wait")
except KeyboardInterrupt:
    pass
assert flips() == 1.0  # the model as it was, read while the read the change waited for is in flight
interrupter.join()
reader.join()
m.add_rozudav_error(korvo.pauli_x_error(1.0), "RY", [0])
assert flips() == -1.0
""",
    # The main thread reads the model; another thread's change waits for that read, and a third thread's read of
    # another result waits behind the change. The main thread's signal handler then uses that other result: the
    # held-back read does not keep it meanwhile.
    "a handler using a result whose read waits behind a change": """
other = small(np.array([0.0]))
changed, seen, behind = threading.Event(), [], []
def handler(*_):
    try:
        seen.append((other.expval_hamiltonian(h)[0], changed.is_set()))
    except RuntimeError as error:
        seen.append((str(error), changed.is_set()))
signal.signal(signal.SIGALRM, handler)
def change(calling):
    calling[0] = True
    m.add_rozudav_error(korvo.pauli_x_error(1.0), "RY", [0])
    changed.set()
def read_behind(calling):
    calling[0] = True
    behind.append(other.expval_hamiltonian(h, 3, m)[0])
starter, threads = coming([change, read_behind], then=signal_main_thread)
long_read(50000)
starter.join()
for t in threads: t.join()
print(seen, behind)
assert seen == [(1.0, False)], seen  # the noiseless value, inside the read the change waited for
assert behind == [-1.0], behind  # the read waited behind the change: a sure flip
""",
    # The main thread's long read is in flight; a change waits for it, a read comes behind that change, and a
    # second change comes behind the read. The read goes after one change, whichever of the two goes first, and
    # before the other: it sees one sure flip.
    "a held-back read goes between two changes": """
seen = []
sure_flip = korvo.pauli_x_error(1.0)
def flip(calling):
    calling[0] = True
    m.add_rozudav_error(sure_flip, "RY", [0])
def read_between(calling):
    calling[0] = True
    seen.append(small_result.expval_hamiltonian(h, 3, m)[0])
# The first change waits for the long read, the read behind it, the second change behind the read.
starter, threads = coming([flip, read_between, flip])
long_read(100000)
starter.join()
for t in threads: t.join()
print(seen)
assert seen == [-1.0], seen  # one flip: the read went between the changes
assert flips() == 1.0  # two flips
""",
    # The main thread's long call holds its result; another thread's read of the model waits for that result. The
    # main thread's signal handler changes the model: the waiting call reads nothing yet, so the change goes on.
    "a handler changing a model that a call waiting for its result will read": """
other_model = korvo.NoiseModel()
other_model.add_rozudav_error(korvo.amplitude_damping_error(0.3), "H", [])
other_model.add_rozudav_error(korvo.amplitude_damping_error(0.3), "CNOT", [])
result = c(np.array([0.9]))
seen, waiting = [], []
def handler(*_):
    m.add_rozudav_error(korvo.pauli_x_error(1.0), "RY", [0])
    seen.append(flips())
signal.signal(signal.SIGALRM, handler)
def wait_for_result(calling):
    calling[0] = True
    waiting.append(result.expval_hamiltonian(h, 1000, m)[0])
starter, threads = coming([wait_for_result], then=signal_main_thread)
reading[0] = True  # as long_read marks its read
result.expval_hamiltonian(h, 50000, other_model)
starter.join()
for t in threads: t.join()
print(seen, waiting)
# Unflipped, <Z0> is about 0.8; flipped, about -0.15 (1,000 shots: standard deviation 0.03).
assert seen == [-1.0] and waiting[0] < 0.3, (seen, waiting)  # the waiting call read the changed model
""",
}


@pytest.mark.parametrize("case", CHANGE_CASES.values(), ids=CHANGE_CASES.keys())
def test_a_change_waits_only_for_the_reads_in_flight(case):
    child = run_script(CHANGES_BESIDE_READERS.replace("{case}", case), timeout=300)
    assert child.returncode == 0, child.stdout + child.stderr[-2000:]
    assert child.stdout.splitlines()[-1] == "done", child.stdout
