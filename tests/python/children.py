"""Scripts run in a child interpreter, for what could kill or taint the test process: the child
finds the built modules where this process found them, and the helpers of this folder."""

import ctypes
import importlib.util
import os
import pathlib
import resource
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_script(code, *args, timeout=None, env=None, address_space=None, launcher=()):
    """The child's CompletedProcess (see run_command), for `code` run by this interpreter, started through
    `launcher` (a command and its arguments, such as taskset's) where given."""
    import ambrel, brisane, korvo  # the children find them where this process did

    folders = {os.path.dirname(m.__file__) for m in (ambrel, brisane, korvo)}
    path = os.pathsep.join([*folders, HERE, os.environ.get("PYTHONPATH", "")])
    return run_command([*launcher, sys.executable, "-c", code, *args], timeout=timeout,
                       env=dict(env or {}, PYTHONPATH=path), address_space=address_space)


def run_command(command, timeout=None, env=None, address_space=None):
    """The child's CompletedProcess. It runs in a process group of its own: past `timeout` the whole group
    (the child's own children too) is killed and TimeoutExpired raised. `env` adds variables to this
    process's, or removes those it maps to None; `address_space` caps the child's (bytes)."""
    environment = dict(os.environ, **(env or {}))
    environment = {name: value for name, value in environment.items() if value is not None}

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    child = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True, preexec_fn=cap if address_space else None)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        out, err = child.communicate()
        raise subprocess.TimeoutExpired(command, timeout, out, err) from None
    return subprocess.CompletedProcess(command, child.returncode, out, err)


def build_folder():
    """KORVO_BUILD_DIR, else the build the Python modules are imported from (<build>/python)."""
    if "KORVO_BUILD_DIR" in os.environ:
        return pathlib.Path(os.environ["KORVO_BUILD_DIR"])
    module = importlib.util.find_spec("korvo")
    assert module is not None, "the Python modules are not on PYTHONPATH"
    return pathlib.Path(module.origin).resolve().parent.parent


def bound_classes(module):
    """The classes `module` binds itself (imports nothing, so a child may use it with one module loaded)."""
    for name in dir(module):
        value = getattr(module, name)
        if isinstance(value, type) and type(value).__name__ == "pybind11_type" and value.__module__ == module.__name__:
            yield value


# glibc's mallopt parameters, and how long a reading of the library's memory account serves requests far
# below what it left (its kReadingLife).
M_MMAP_THRESHOLD, M_ARENA_MAX = -3, -8
READING_LIFE = 0.010


def settle_allocator():
    """Fixes what a limit set next measures, whatever this process did before and the load: blocks from 1 MiB
    on are mapped and unmapped each time (each counts against a limit as it is made, not cut from free heap
    left by earlier work), one arena serves every thread (a team, whose size follows the load, reserves no
    64 MiB arena per thread), and the heap's free top is given back before what is mapped is read."""
    libc = ctypes.CDLL(None)
    libc.mallopt(M_MMAP_THRESHOLD, 1 << 20)
    libc.mallopt(M_ARENA_MAX, 1)
    libc.malloc_trim(0)


def limits_changed():
    """Waits out the memory account's last reading after a limit was set or moved: until then a request far
    below what that reading left is granted from it, past the new limit."""
    time.sleep(2 * READING_LIFE)


def mapped_now():
    """What this process maps (the first field of /proc/self/statm), in bytes."""
    return int(pathlib.Path("/proc/self/statm").read_text().split()[0]) * os.sysconf("SC_PAGE_SIZE")


def cap_address_space(room, hard=None):
    """Caps this process's address space at what it maps now, its allocator settled, and `room` bytes (the
    hard limit too where `hard` is None), then waits out the account's reading; what it mapped."""
    settle_allocator()
    mapped = mapped_now()
    resource.setrlimit(resource.RLIMIT_AS, (mapped + room, mapped + room if hard is None else hard))
    limits_changed()
    return mapped
