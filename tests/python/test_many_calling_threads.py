"""Many Python threads calling the library at once: GNU's OpenMP runtime keeps a team's threads for every
thread that opened a region, and a thread it cannot start ends the process. The library's teams draw on
one budget for the process, so hundreds of callers under an address-space limit finish, beside a bounded
number of team threads. Runs in a child interpreter under a time limit (children.py)."""

import os

from children import run_script

CHILD = """
import os, sys, threading
import korvo, brisane

CALLERS = 400
# Threads that were there before the callers (a NumPy's own BLAS threads, say) are not the library's.
before = len(os.listdir("/proc/self/task"))
threading.stack_size(512 << 10)
circuit = korvo.QCircuit()
for q in range(16):
    circuit << korvo.create_gate("H", [q])
ready = threading.Barrier(CALLERS)
most, wrong, lock = [0], [0], threading.Lock()

def call():
    ready.wait(timeout=120)  # every caller opens its teams while the others hold theirs
    for _ in range(2):
        state = brisane.StateVector(16)
        state.update_by_evolve(circuit)
        amplitudes = state.ndarray()
        with lock:
            most[0] = max(most[0], len(os.listdir("/proc/self/task")))
            if abs(abs(amplitudes[12345]) ** 2 - 2.0 ** -16) > 1e-12:
                wrong[0] += 1

threads = [threading.Thread(target=call, daemon=True) for _ in range(CALLERS)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(most[0] - before, wrong[0])
"""


def test_hundreds_of_calling_threads_under_an_address_space_limit_finish():
    # Teams of four for every caller would take 400 x 3 x 8 MiB of stacks, three times the limit. glibc's
    # malloc reserves 64 MiB of address space for each of up to 8 arenas per core, which alone would not
    # fit: a few arenas leave the limit to the threads.
    result = run_script(CHILD, timeout=300, env={"OMP_NUM_THREADS": "4", "MALLOC_ARENA_MAX": "4"},
                        address_space=3 << 30)
    assert result.returncode == 0, result.stderr[-2000:]
    most, wrong = map(int, result.stdout.split())
    assert wrong == 0
    # The callers and at most the budget of four team threads per core, beyond the threads there before.
    # A caller that ends gives its share back at once, while its team's threads leave a moment later: one
    # team's threads (three) may still be counted while the next caller's start.
    assert most <= 400 + 4 * os.cpu_count() + 3
