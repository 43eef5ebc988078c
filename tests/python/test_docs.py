"""The documentation's promises hold: every Python example of README.md and docs/ runs against the built
modules and prints what its page shows, every link between the pages leads somewhere, and the pages keep
their paragraphs short. The C++ examples run in ctest (Docs.<page>)."""

import json
import os
import pathlib
import re
import sys

import pytest

from children import run_script

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "docs"))
import code_blocks  # noqa: E402

PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
PAGE_IDS = [str(page.relative_to(ROOT)) for page in PAGES]

# A page's Python examples run in a fresh interpreter, in page order and in one namespace (an example may use
# what an earlier one made), from a scratch folder; each example's output is captured on its own.
RUN_PAGE = r"""
import contextlib, io, json, os, sys, traceback
sys.path.insert(0, sys.argv[1])
import code_blocks
os.chdir(sys.argv[3])
namespace, printed = {"__name__": "__main__"}, []
for block in code_blocks.blocks(sys.argv[2]):
    if block.language != "python":
        continue
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            exec(compile("\n" * block.line + block.code, sys.argv[2], "exec"), namespace)
    except BaseException:
        printed.append([block.line, out.getvalue(), traceback.format_exc()])
        break
    printed.append([block.line, out.getvalue(), None])
print(json.dumps(printed))
"""


def test_every_page_is_found():
    names = {page.name for page in PAGES}
    assert {"README.md", "cpp.md", "python.md", "threads-and-processes.md", "performance.md", "limits.md"} <= names


@pytest.mark.parametrize("page", PAGES, ids=PAGE_IDS)
def test_python_examples_print_what_the_page_shows(page, tmp_path):
    examples = [b for b in code_blocks.blocks(page) if b.language == "python"]
    if not examples:
        return
    child = run_script(RUN_PAGE, str(ROOT / "tests" / "docs"), str(page), str(tmp_path), timeout=600)
    assert child.returncode == 0, child.stderr[-3000:]
    printed = json.loads(child.stdout.splitlines()[-1])
    for block, (line, out, failure) in zip(examples, printed):
        assert failure is None, f"{page.name}:{line}\n{failure}"
        if block.output is not None:
            assert code_blocks.normalised(out) == code_blocks.normalised(block.output), f"{page.name}:{line}"
    assert len(printed) == len(examples)


def test_korvo_help_says_what_each_call_does():
    """Every public function and method of korvo has a line of text beside its signature in help()."""
    import korvo

    bare = []
    for name, obj in vars(korvo).items():
        members = [(name, obj)]
        if isinstance(obj, type):
            members = [(f"{name}.{attr}", member) for attr, member in vars(obj).items()
                       if callable(member) and (not attr.startswith("_") or attr == "__init__")]
        for where, member in members:
            if name.startswith("_") or not callable(member):
                continue
            lines = [line for line in (member.__doc__ or "").splitlines() if line.strip()]
            text = [line for line in lines if not re.match(r"^(\d+\. )?\w+\(.*\)( -> .*)?$", line.strip())
                    and line.strip() != "Overloaded function."]
            if not text:
                bare.append(where)
    assert bare == []


def anchors(page):
    """The anchors a page's headings make: lower case, punctuation dropped, blanks as hyphens."""
    found = set()
    for line in prose_lines(page):
        heading = re.match(r"^#+ (.*)$", line[1])
        if heading:
            text = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower())
            found.add(text.replace(" ", "-"))
    return found


def prose_lines(page):
    """(number, line) of the lines outside code blocks."""
    inside = False
    for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("```"):
            inside = not inside
            continue
        if not inside:
            yield number, line


@pytest.mark.parametrize("page", PAGES, ids=PAGE_IDS)
def test_links_lead_to_pages_and_headings(page):
    for number, line in prose_lines(page):
        for target in re.findall(r"\]\(([^)]+)\)", line):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            assert linked.exists(), f"{page.name}:{number}: {target}"
            if anchor and linked.suffix == ".md":
                assert anchor in anchors(linked), f"{page.name}:{number}: {target}"


@pytest.mark.parametrize("page", PAGES, ids=PAGE_IDS)
def test_paragraphs_and_list_items_are_short(page):
    start, length = None, 0
    for number, line in [*prose_lines(page), (None, "")]:
        begins_item = re.match(r"^\s*([-*]|\d+\.) ", line) is not None
        if not line.strip() or line.startswith(("#", "|")) or begins_item:
            assert length <= 12, f"{page.name}:{start}: a block of prose of {length} lines"
            start, length = None, 0
        if line.strip() and not line.startswith(("#", "|")):
            start, length = (number, 1) if start is None else (start, length + 1)


def test_the_packages_building_md_names_are_those_setup_installs():
    # The manual route's list is the scripts' own, for the library's build: one list to keep.
    install = re.search(r"apt-get install ((?:\\\n|[^\n])*)", (ROOT / "docs" / "building.md").read_text())
    assert install, "building.md names no packages to install"
    named = set(install.group(1).replace("\\\n", " ").split())
    setup = (ROOT / "scripts" / "setup.sh").read_text()
    listed = re.search(r"^packages=\((.*?)^\)", setup, re.M | re.S).group(1)
    installed = {word for line in listed.splitlines() for word in line.split("#")[0].split()}
    installed |= set(re.findall(r"packages\+=\(([\w.+-]+)\)", setup))
    assert named <= installed, named - installed
    # What the library's CMakeLists.txt asks for at configure time, by package.
    assert {"libeigen3-dev", "libfmt-dev", "rapidjson-dev", "libopenblas0-openmp", "g++", "cmake",
            "ninja-build"} <= named
