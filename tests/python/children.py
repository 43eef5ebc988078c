"""Scripts run in a child interpreter, for what could kill or taint the test process: the child
finds the built modules where this process found them, and the helpers of this folder."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run_script(code, *args, timeout=None):
    import ambrel, brisane, korvo  # the children find them where this process did

    folders = {os.path.dirname(m.__file__) for m in (ambrel, brisane, korvo)}
    path = os.pathsep.join([*folders, HERE, os.environ.get("PYTHONPATH", "")])
    return subprocess.run([sys.executable, "-c", code, *args], env=dict(os.environ, PYTHONPATH=path),
                          capture_output=True, text=True, timeout=timeout)


def bound_classes(module):
    """The classes `module` binds itself (imports nothing, so a child may use it with one module loaded)."""
    for name in dir(module):
        value = getattr(module, name)
        if isinstance(value, type) and type(value).__name__ == "pybind11_type" and value.__module__ == module.__name__:
            yield value
