"""Checks that the case folding table is what its generator makes of the
installed CaseFolding.txt, byte for byte.

    case_folding.py GENERATOR CASEFOLDING_TXT CHECKED_IN

Exits 77 (which ctest takes for a skip) when CASEFOLDING_TXT is missing:
Debian's unicode-data package provides it.
"""

import difflib
import os
import subprocess
import sys
import tempfile

SKIPPED = 77


def main(arguments):
    if len(arguments) != 3:
        print("usage: case_folding.py GENERATOR CASEFOLDING_TXT CHECKED_IN", file=sys.stderr)
        return 2
    generator, source, checked_in = arguments
    if not os.path.isfile(source):
        print(f"skipped: {source} is missing (Debian's unicode-data package has it)")
        return SKIPPED
    with tempfile.TemporaryDirectory() as scratch:
        made = os.path.join(scratch, "case_folding.cpp")
        subprocess.run([sys.executable, generator, source, made], check=True)
        with open(made, "rb") as file:
            fresh = file.read()
    with open(checked_in, "rb") as file:
        kept = file.read()
    if fresh == kept:
        return 0
    print(f"{checked_in} is not what {generator} makes of {source}:")
    sys.stdout.writelines(
        difflib.unified_diff(
            kept.decode("utf-8", "replace").splitlines(keepends=True),
            fresh.decode("utf-8", "replace").splitlines(keepends=True),
            "checked in",
            "generated",
        )
    )
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
