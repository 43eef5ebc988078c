#!/usr/bin/env bash
# Makes build/venv-numpy2: a venv of Debian's /usr/bin/python3 (the
# interpreter the modules are built for) without the system's packages,
# holding NumPy 2 and the test references of scripts/numpy2-requirements.txt.
# Quiet and offline when the venv already holds that list; prints its python.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
requirements="$root/scripts/numpy2-requirements.txt"
venv="$root/build/venv-numpy2"
if ! cmp -s "$requirements" "$venv/requirements.txt"; then
  echo "numpy2_venv: installing $(grep -c '==' "$requirements") pinned packages into build/venv-numpy2" >&2
  rm -rf "$venv"
  /usr/bin/python3 -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check --root-user-action=ignore --only-binary=:all: \
    -r "$requirements" >&2
  cp "$requirements" "$venv/requirements.txt"
fi
echo "$venv/bin/python"
