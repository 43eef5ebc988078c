"""Scripts run in a child interpreter, for what could kill or taint the test process: the child
finds the built modules where this process found them, and the helpers of this folder."""

import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run_script(code, *args, timeout=None, env=None):
    """The child's CompletedProcess. It runs in a process group of its own: past `timeout` the whole group
    (the child's own children too) is killed and TimeoutExpired raised. `env` adds variables."""
    import ambrel, brisane, korvo  # the children find them where this process did

    folders = {os.path.dirname(m.__file__) for m in (ambrel, brisane, korvo)}
    path = os.pathsep.join([*folders, HERE, os.environ.get("PYTHONPATH", "")])
    command = [sys.executable, "-c", code, *args]
    child = subprocess.Popen(command, env=dict(os.environ, **(env or {}), PYTHONPATH=path), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        out, err = child.communicate()
        raise subprocess.TimeoutExpired(command, timeout, out, err) from None
    return subprocess.CompletedProcess(command, child.returncode, out, err)


def bound_classes(module):
    """The classes `module` binds itself (imports nothing, so a child may use it with one module loaded)."""
    for name in dir(module):
        value = getattr(module, name)
        if isinstance(value, type) and type(value).__name__ == "pybind11_type" and value.__module__ == module.__name__:
            yield value
