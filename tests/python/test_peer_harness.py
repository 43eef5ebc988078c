"""bench/peers.py holds this library beside other simulators and compilers only after each path's two
results agree. Its --self-check runs every path's check at a tiny size against the script's NumPy
stand-in for the peer (no peer is installed here): a path whose input, result reading or check went
wrong would fail it, and so would a table built on results that never agreed."""

import pathlib
import sys

from children import build_folder, run_command

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "bench" / "peers.py"


def test_every_path_agrees_with_its_numpy_stand_in():
    done = run_command([sys.executable, str(SCRIPT), "--self-check", "--build", str(build_folder())], timeout=600)
    lines = done.stdout.splitlines()
    assert done.returncode == 0, done.stdout + done.stderr
    assert len(lines) >= 25 and all(line.endswith(": agrees") for line in lines), done.stdout
