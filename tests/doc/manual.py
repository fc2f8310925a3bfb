"""Checks that the manual page says what the program's --help says.

    manual.py VOSTREL PAGE

The page must render with man(1) without a warning; its synopsis must hold
every form of the usage text (and otherwise only a form that gives an option
of its own); its options, with their values, must be those of the usage
text; every figure of the usage text must be in it; and its footer must
carry the version that --version prints.
"""

import os
import re
import subprocess
import sys

OPTION = re.compile(r"^(--?[A-Za-z][\w-]*)(?:[ =]([A-Z]+))?$")


def fail(message):
    sys.exit(f"manual.py: {message}")


def options_of(head, where):
    """Maps each option of an item's head ("-o, --output FILE") to its value."""
    pieces = [piece.strip() for piece in head.split(",")]
    found = {}
    for piece in pieces:
        match = OPTION.match(piece)
        if not match:
            fail(f"{where}: can not read {piece!r} in {head!r} as an option")
        found[match.group(1)] = match.group(2)
    # "-o, --output FILE": the value belongs to every spelling.
    values = {value for value in found.values() if value}
    if len(values) > 1:
        fail(f"{where}: {head!r} gives more than one value")
    return {option: next(iter(values), None) for option in found}


def sections(text):
    """The rendered page's sections, by heading, as lists of lines."""
    result = {}
    current = None
    for line in text.splitlines():
        if line and not line[0].isspace():
            current = line.strip()
            result[current] = []
        elif current:
            result[current].append(line)
    return result


def main():
    vostrel, page = sys.argv[1:]
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    rendered = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                              capture_output=True, text=True, env=env, check=False)
    if rendered.returncode != 0 or rendered.stderr:
        fail(f"man -l {page} says:\n{rendered.stderr}")
    manual = sections(rendered.stdout)

    help_text = subprocess.run([vostrel, "--help"], capture_output=True, text=True,
                               check=True).stdout.splitlines()
    version = subprocess.run([vostrel, "--version"], capture_output=True, text=True,
                             check=True).stdout.splitlines()[-1]

    # The usage text: forms, then option items ("  -o, --output FILE   text").
    help_forms = [re.sub(r"^(Usage:)?\s+", "", line) for line in help_text
                  if re.match(r"^(Usage: |\s{7})vostrel\b", line)]
    help_options = {}
    for line in help_text:
        match = re.match(r"^\s+(-\S.*?)(?:\s{2,}|$)", line)
        if match:
            help_options.update(options_of(match.group(1), "--help"))
    if not help_forms or not help_options:
        fail("can not find the forms and options in --help")

    manual_forms = [" ".join(line.split()) for line in manual.get("SYNOPSIS", []) if line.strip()]
    for form in help_forms:
        if form not in manual_forms:
            fail(f"the synopsis lacks {form!r}")
    for form in manual_forms:
        words = form.split()
        if form not in help_forms and not (
                len(words) == 2 and help_options.get(words[1], "") is None):
            fail(f"the synopsis has {form!r}, which --help has not")

    # Items of OPTIONS: their heads are the lines indented once.
    manual_options = {}
    for line in manual.get("OPTIONS", []):
        if re.match(r"^ {7}-", line):
            manual_options.update(options_of(line.strip(), "the manual"))
    if manual_options != help_options:
        fail(f"the manual's options {manual_options} are not --help's {help_options}")

    text = rendered.stdout
    for figure in sorted(set(re.findall(r"\b(?:0x[0-9A-F]+|\d+)\b", "\n".join(help_text)))):
        if not re.search(rf"\b{figure}\b", text):
            fail(f"the manual lacks the figure {figure} of --help")

    footer = text.rstrip().splitlines()[-1]
    if not re.match(rf"^{re.escape(version)}\s", footer):
        fail(f"the manual's footer {footer!r} is not for {version!r}")


if __name__ == "__main__":
    main()
