"""Python threads evolving states side by side under caps on tasks and address space.

GNU's OpenMP runtime ends the process ("libgomp: Thread creation failed", status 1) where the system
refuses a thread of a team. The library's teams grow only within what the caps leave when they grow:
the tasks left under RLIMIT_NPROC (which counts every task of the user) and the address space left
under RLIMIT_AS. Each case runs in a child under a time limit; the callers all start before any of
them computes, and every state must be the one the main thread computes alone."""

import os
import sys

import pytest

from capabilities import reason
from children import run_script

CALLERS = r"""
import os, resource, sys, threading
mode, cap, callers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
if mode == "tasks":
    # A user of its own: RLIMIT_NPROC counts all of a user's tasks, and binds every user but root.
    user = 200000 + os.getpid() % 100000
    os.setgid(user)
    os.setuid(user)
    resource.setrlimit(resource.RLIMIT_NPROC, (cap, cap))
import numpy as np
import ambrel, brisane, korvo
if mode == "space":
    mapped = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (mapped + (cap << 20),) * 2)
circuit = korvo.QCircuit()
for q in range(16):
    circuit << korvo.create_gate("H", [q]) << korvo.create_gate("RZ", [q], [0.1 * q + 0.2])
for q in range(15):
    circuit << korvo.create_gate("CNOT", [q, q + 1])
threading.stack_size(512 << 10)
together = threading.Barrier(callers)
states, most = [None] * callers, [0]


def call(i):
    together.wait()
    state = brisane.StateVector(16)
    for _ in range(3):
        state.update_by_evolve(circuit)
        most[0] = max(most[0], len(os.listdir("/proc/self/task")))
    states[i] = state.ndarray()


threads = [threading.Thread(target=call, args=(i,)) for i in range(callers)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
alone = brisane.StateVector(16)
for _ in range(3):
    alone.update_by_evolve(circuit)
print(sum(np.array_equal(s, alone.ndarray()) for s in states), most[0])
"""


def run_callers(mode, cap, callers, env=None):
    child = run_script(CALLERS, mode, str(cap), str(callers), timeout=120, env=env)
    assert child.returncode == 0 and "Thread creation failed" not in child.stderr, (child.returncode,
                                                                                      child.stderr[-2000:])
    right, most = map(int, child.stdout.split())
    assert right == callers, child.stdout
    return most


@pytest.mark.skipif(not sys.platform.startswith("linux") or os.getuid() != 0,
                    reason=reason("root on Linux, to give the child a user of its own"))
@pytest.mark.parametrize("cap, callers", [(20, 12), (24, 8), (20, 8)])
def test_callers_under_a_task_cap(cap, callers):
    assert run_callers("tasks", cap, callers) <= cap


# glibc reserves 64 MiB of address space for every thread's own malloc arena: two arenas leave the cap
# to the states and the threads' stacks.
@pytest.mark.parametrize("room_mib", [200, 350, 500])
def test_callers_under_an_address_space_cap(room_mib):
    run_callers("space", room_mib, 10, env={"MALLOC_ARENA_MAX": "2"})
