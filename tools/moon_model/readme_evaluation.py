#!/usr/bin/env python3
"""Puts an evaluation's tables (evaluate.py's evaluation.md) into the project:
the file itself as docs/moon_evaluation.md, and its tables, as they are, into
the README between its two evaluation markers. A test holds the README to the
file, so that no figure is typed by hand.

    readme_evaluation.py EVALUATION.md     # after evaluate.py (--combine) wrote it
    readme_evaluation.py                   # the README again from docs/moon_evaluation.md
"""
import argparse
import os
import shutil
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RECORD = os.path.join(ROOT, "docs", "moon_evaluation.md")
README = os.path.join(ROOT, "README.md")
BEGIN = "<!-- moon evaluation: docs/moon_evaluation.md from its tables on -->"
END = "<!-- end of moon evaluation -->"


def tables(record_text):
    """The record from its first table's heading on: the line above it says
    what was run, which the README says in its own words."""
    lines = record_text.rstrip("\n").split("\n")
    first = next((i for i, line in enumerate(lines) if line.startswith("**")), None)
    if first is None:
        raise ValueError("no table heading (a line starting with **) in the evaluation")
    return "\n".join(lines[first:])


def with_tables(readme_text, block):
    begin, end = readme_text.find(BEGIN), readme_text.find(END)
    if begin < 0 or end < begin:
        raise ValueError("README.md lacks the evaluation markers")
    return readme_text[:begin + len(BEGIN)] + "\n" + block + "\n" + readme_text[end:]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("evaluation", nargs="?", help="evaluation.md to record (default: the record)")
    a = ap.parse_args()
    try:
        if a.evaluation:
            tables(open(a.evaluation).read())  # refuse a file without tables before copying
            shutil.copyfile(a.evaluation, RECORD + ".tmp")
            os.replace(RECORD + ".tmp", RECORD)
        readme = with_tables(open(README).read(), tables(open(RECORD).read()))
    except (OSError, ValueError) as e:
        print(f"readme_evaluation.py: {e}", file=sys.stderr)
        return 1
    with open(README + ".tmp", "w") as f:
        f.write(readme)
    os.replace(README + ".tmp", README)
    print(f"README.md: tables of {os.path.relpath(RECORD, ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
