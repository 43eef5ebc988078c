#!/usr/bin/env python3
"""Builds one benchmark source of this tree against another tree's headers and library, to weigh the same
sweep on two versions of the code side by side.

    bench/build_against.py /work/main bench/cnot_cancellation_bench.cpp /tmp/old_cnot_cancellation_bench

TREE must hold a configured and built build/ folder (libkorvo_core.a). The compile and link lines are those
TREE's build uses for its benchmark noise_model_bench, with the source and the include folder swapped; this
tree's bench/ folder is searched too, for the shared bench headers.
"""

import json
import os
import shlex
import subprocess
import sys


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    tree, source, output = (os.path.abspath(a) for a in sys.argv[1:])
    build = os.path.join(tree, "build")
    bench = os.path.dirname(os.path.abspath(__file__))
    commands = json.load(open(os.path.join(build, "compile_commands.json")))
    model = next(c for c in commands if c["file"].endswith("/bench/noise_model_bench.cpp"))
    compile_args = shlex.split(model["command"])
    cut = compile_args.index("-o")
    compile_args = compile_args[:cut] + [f"-I{bench}", "-o", output + ".o", "-c", source]
    subprocess.run(compile_args, cwd=build, check=True)
    ninja = open(os.path.join(build, "build.ninja")).read()
    block = ninja[ninja.index("build bench/noise_model_bench:"):]
    fields = {}
    for line in block.splitlines()[1:]:
        if not line.startswith("  "):
            break
        key, _, value = line.strip().partition(" = ")
        fields[key] = value
    link = [compile_args[0], *shlex.split(fields.get("FLAGS", "")), *shlex.split(fields.get("LINK_FLAGS", "")),
            output + ".o", "-o", output, *shlex.split(fields.get("LINK_PATH", "")),
            *shlex.split(fields["LINK_LIBRARIES"])]
    subprocess.run(link, cwd=build, check=True)
    os.remove(output + ".o")


if __name__ == "__main__":
    main()
