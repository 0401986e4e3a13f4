#!/usr/bin/env python3
"""ARCHITECTURE.md stays true to the code: every path it names exists, every
name in backticks is still a word of the sources, and a name given in
parentheses after a file, as in `DiskScan/ScanThreads.cpp` (`ScanReadBlocks`),
still stands in that file.  Usage: check_architecture.py SOURCE_ROOT"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
SOURCE_DIRS = ["Platform", "Base", "ParseFileSystem", "DiskScan", "FileModel", "CkCtrl", "App", "tools"]
PATH = re.compile(r"\b(?:Platform|Base|ParseFileSystem|DiskScan|FileModel|CkCtrl|App|tools|bench|tests|cmake|scripts)"
                  r"/[A-Za-z0-9_./-]*")
NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*$")
FILE_WITH_NAMES = re.compile(r"`([^`]+/[^`]+)` \(([^)]*)\)")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def words_of(path):
    return set(WORD.findall(path.read_text(encoding="utf-8", errors="replace")))


def main():
    doc = (ROOT / "ARCHITECTURE.md").read_text(encoding="utf-8")
    problems = []

    for match in sorted(set(PATH.findall(doc))):
        path = match.rstrip("/.*")
        if not (ROOT / path).exists():
            problems.append(f"no such path: {match}")

    source_words = set()
    for folder in SOURCE_DIRS:
        for f in (ROOT / folder).rglob("*"):
            if f.suffix in (".h", ".cpp"):
                source_words |= words_of(f)
    for span in sorted(set(re.findall(r"`([^`\n]+)`", doc))):
        if NAME.match(span):
            for part in span.split("::"):
                if part not in source_words:
                    problems.append(f"no longer in the sources: {span}")

    for path, names in FILE_WITH_NAMES.findall(doc):
        file = ROOT / path
        if not file.is_file():
            continue  # reported above
        here = words_of(file)
        for name in re.findall(r"`([^`]+)`", names):
            if NAME.match(name) and name.split("::")[-1] not in here:
                problems.append(f"{name} is not in {path}")

    for p in problems:
        print(p)
    print(f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
