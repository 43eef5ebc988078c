#!/usr/bin/env python3
"""The fenced code blocks of a documentation page, and the C++ program that runs a page's C++ blocks.

A page's blocks are read in order. Languages: `python` and `cpp` are examples, run by the tests; `text` is the
output of the nearest example above it on the page, compared with what that example prints; `sh` is a shell
command, not run; `cmake` is a project's CMakeLists.txt, built by a test with the page's next whole C++ program
as its main.cpp, which must print what the page shows for it. A `cpp` block with its own `int main(` is a whole program; any other `cpp` block is a fragment,
compiled and run as the body of a function. `cpp compile-only` is compiled but not run (it needs what a test
machine lacks, such as a GPU or a file of the user's).

    code_blocks.py cpp PAGE.md OUT.cpp    writes the program that runs the page's C++ blocks
    code_blocks.py cmake PAGE.md DIR      writes the page's CMake project into DIR: CMakeLists.txt, main.cpp
                                          and expected.txt (what main.cpp prints, normalised)
"""

import dataclasses
import re
import sys

LANGUAGES = {"python", "cpp", "sh", "text", "cmake"}
FENCE = re.compile(r"^```(\S*)(.*)$")


@dataclasses.dataclass
class Block:
    language: str
    options: list
    line: int  # where the opening fence is, counting from 1
    code: str
    output: str = None  # the text block that belongs to it, if any


def normalised(text):
    """Output as compared: trailing blanks of each line and blank lines at either end dropped, runs of blank
    lines read as one."""
    lines = []
    for line in text.splitlines():
        if line.rstrip() or (lines and lines[-1]):
            lines.append(line.rstrip())
    while lines and not lines[0]:
        lines.pop(0)
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(lines)


def blocks(path):
    """The examples of a page, each with its shown output; raises ValueError on a block the tests cannot place."""
    found, current, last_example = [], None, None
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            if current is None:
                fence = FENCE.match(line.rstrip("\n"))
                if fence:
                    language, options = fence.group(1), fence.group(2).split()
                    if language not in LANGUAGES:
                        raise ValueError(f"{path}:{number}: a code block needs one of the languages {sorted(LANGUAGES)}")
                    current = Block(language, options, number, "")
            elif line.rstrip() == "```":
                if current.language == "text":
                    if last_example is None or last_example.output is not None:
                        raise ValueError(f"{path}:{current.line}: an output block needs an example above it")
                    last_example.output = current.code
                elif current.language in ("python", "cpp", "cmake"):
                    found.append(current)
                    last_example = current
                current = None
            else:
                current.code += line
    if current is not None:
        raise ValueError(f"{path}:{current.line}: the code block is not closed")
    return found


def is_whole_program(block):
    return re.search(r"^int main\(", block.code, re.M) is not None


def cmake_project(path):
    """(CMakeLists.txt, main.cpp, expected output) of the page's `cmake` block and the first whole C++ program
    after it; raises ValueError where the page has no such pair."""
    found = blocks(path)
    for index, block in enumerate(found):
        if block.language != "cmake":
            continue
        for program in found[index + 1:]:
            if program.language == "cpp" and is_whole_program(program):
                if program.output is None:
                    raise ValueError(f"{path}:{program.line}: the project's program needs its output shown")
                return block.code, program.code, normalised(program.output) + "\n"
        raise ValueError(f"{path}:{block.line}: a cmake block needs a whole C++ program after it")
    raise ValueError(f"{path}: no cmake block")


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return  # unchanged: nothing to rebuild
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def cpp_literal(text):
    return 'R"korvo_doc(' + text + ')korvo_doc"'


def cpp_program(path):
    """One program for every C++ block of the page: each block in a namespace of its own, run in page order; an
    example with shown output has std::cout captured and compared. Exits 1 on the first difference."""
    examples = [b for b in blocks(path) if b.language == "cpp"]
    if not examples:
        return "int main() { return 0; }\n"
    includes = {"#include <iostream>", "#include <sstream>", "#include <string>", '#include "Korvo3.h"'}
    parts, calls = [], []
    for index, block in enumerate(examples):
        body = []
        for line in block.code.splitlines():
            if line.startswith("#include"):
                includes.add(line.strip())
                line = ""  # keeps the page's line numbers in the compiler's messages
            body.append(line)
        code = "\n".join(body)
        where = f"{path}:{block.line}"
        line = f'#line {block.line + 1} "{path}"'
        if is_whole_program(block):
            code = line + "\n" + re.sub(r"^int main\(", "int example_main(", code, flags=re.M)
        else:
            code = "int example_main() {\n  using namespace Korvo3;\n" + line + "\n" + code + "\n  return 0;\n}"
        parts.append(f"namespace example_{index} {{\n{code}\n}}  // namespace example_{index}\n")
        if "compile-only" in block.options:
            calls.append(f"  (void)&example_{index}::example_main;  // compiled, not run: {where}")
            continue
        expected = cpp_literal(normalised(block.output)) if block.output is not None else "nullptr"
        calls.append(f'  if (!run_example("{where}", &example_{index}::example_main, {expected})) return 1;')
    runner = r'''
namespace {

// As normalised() of code_blocks.py: trailing blanks and blank lines at either end dropped, runs of blank
// lines read as one.
std::string normalised(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  bool blank = false;  // a blank line since the last printed one
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (line.empty()) {
      blank = !out.empty();
      continue;
    }
    if (!out.empty()) out += blank ? "\n\n" : "\n";
    out += line;
    blank = false;
  }
  return out;
}

// Runs one example; with an expected output, std::cout is captured meanwhile and compared.
bool run_example(const char* where, int (*example)(), const char* expected) {
  std::ostringstream captured;
  std::streambuf* saved = expected ? std::cout.rdbuf(captured.rdbuf()) : nullptr;
  int status = 0;
  try {
    status = example();
  } catch (const std::exception& error) {
    if (saved) std::cout.rdbuf(saved);
    std::cerr << where << ": the example threw: " << error.what() << "\n";
    return false;
  }
  if (saved) std::cout.rdbuf(saved);
  if (status != 0) {
    std::cerr << where << ": the example returned " << status << "\n";
    return false;
  }
  if (expected && normalised(captured.str()) != expected) {
    std::cerr << where << ": the example printed\n" << normalised(captured.str()) << "\ninstead of\n" << expected << "\n";
    return false;
  }
  std::cout << where << ": ok\n";
  return true;
}

}  // namespace
'''
    return ("// Generated from " + path + " by tests/docs/code_blocks.py: edit the page, not this file.\n"
            + "\n".join(sorted(includes)) + "\n" + runner + "\n" + "\n".join(parts)
            + "\nint main() {\n" + "\n".join(calls) + "\n  return 0;\n}\n")


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("cpp", "cmake"):
        sys.exit(__doc__)
    if sys.argv[1] == "cpp":
        write_if_changed(sys.argv[3], cpp_program(sys.argv[2]))
    else:
        import os

        os.makedirs(sys.argv[3], exist_ok=True)
        for name, text in zip(("CMakeLists.txt", "main.cpp", "expected.txt"), cmake_project(sys.argv[2])):
            write_if_changed(os.path.join(sys.argv[3], name), text)
