"""Circuits that keep the engines busy, for the child scripts of the thread, fork and exit tests."""

import threading

import ambrel
import korvo


def chain(n, layers=1, circuit=None):
    """`layers` rounds of RY on every qubit and a CNOT ladder on qubits 0..n-1, appended to `circuit` (a new
    QCircuit when none is given, or an Ambrel)."""
    circuit = korvo.QCircuit() if circuit is None else circuit
    for d in range(layers):
        for q in range(n):
            circuit << korvo.create_gate("RY", [q], [0.1 * q + d])
        for q in range(n - 1):
            circuit << korvo.create_gate("CNOT", [q, q + 1])
    return circuit


def variational(n):
    """An Ambrel of one RY per qubit, each on its own parameter, and a CNOT ladder."""
    c = ambrel.Ambrel()
    c.set_Param([n])
    for q in range(n):
        c << korvo.RY(q, c.Param([q]))
    for q in range(n - 1):
        c << korvo.create_gate("CNOT", [q, q + 1])
    return c


def keep_busy(call, threads=2):
    """Starts `threads` daemon threads that run `call` over and over; returns once all of them run."""
    started = threading.Barrier(threads + 1)

    def loop():
        started.wait(timeout=120)
        while True:
            call()

    for _ in range(threads):
        threading.Thread(target=loop, daemon=True).start()
    started.wait(timeout=120)  # a thread that never runs breaks the barrier: the caller fails, not hangs
