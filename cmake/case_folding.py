"""Writes rules/case_folding.cpp, the table of Unicode's simple case folding,
from the Unicode Character Database's CaseFolding.txt.

    case_folding.py CASEFOLDING_TXT OUTPUT

Debian's unicode-data package installs the file as
/usr/share/unicode/CaseFolding.txt. The entries of status C (common) and
S (simple) are taken, in every plane; F (full, which may make a string
longer) and T (Turkic) are left out. Code points that fold alike come in
runs: a first one, then every one or every second one after it, all moved
by the same amount. The output is the same bytes for the same input.
"""

import re
import sys


def foldings(text):
    """{code point: its simple folding} from the file's lines."""
    found = {}
    for line in text.splitlines():
        data = line.split("#", 1)[0].strip()
        if not data:
            continue
        fields = [field.strip() for field in data.split(";")]
        if len(fields) < 3:
            raise ValueError(f"not a folding: {line!r}")
        code, status, mapping = fields[:3]
        if status in ("C", "S"):
            folded = mapping.split()
            if len(folded) != 1:
                raise ValueError(f"a simple folding of more than one code point: {line!r}")
            found[int(code, 16)] = int(folded[0], 16)
    return found


def runs(folding):
    """[first, count, stride, delta] for the sorted entries, each run made
    of entries that follow one another in code point order."""
    made = []
    for code in sorted(folding):
        delta = folding[code] - code
        if made:
            run = made[-1]
            last = run[0] + run[2] * (run[1] - 1)
            step = code - last
            if run[3] == delta and (step == run[2] or (run[1] == 1 and step == 2)):
                run[2] = step
                run[1] += 1
                continue
        made.append([code, 1, 1, delta])
    # The runs stand for the entries and nothing else.
    spelt_out = {}
    for first, count, stride, delta in made:
        for k in range(count):
            spelt_out[first + k * stride] = first + k * stride + delta
    if spelt_out != folding:
        raise AssertionError("the runs do not give back the foldings")
    return made


def check(folding):
    # The UTF-16 form folds a unit or a pair in place: no folding may move a
    # code point into or out of the Basic Multilingual Plane.
    for code, folded in folding.items():
        if (code < 0x10000) != (folded < 0x10000):
            raise ValueError(f"U+{code:04X} folds across planes")


HEAD = """\
// Unicode's simple case folding (the C and S entries of CaseFolding.txt,
// every plane), by which names are compared ignoring case.
// Made by cmake/case_folding.py from {source}; do not edit.

#include "rules/case_folding.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vostrel {{
namespace {{

// `count` code points from `first`, `stride` apart, each folding to itself
// plus `delta`.
struct folding_run {{
    std::uint32_t first;
    std::uint16_t count;
    std::uint16_t stride;
    std::int32_t delta;
}};

// Sorted by `first`; no run reaches into the next.
// clang-format off
constexpr folding_run runs[] = {{
"""

TAIL = """\
}};
// clang-format on

}}  // namespace

std::uint32_t simple_case_folding(std::uint32_t code_point) {{
    const auto* after = std::upper_bound(
        std::begin(runs), std::end(runs), code_point,
        [](std::uint32_t value, const folding_run& run) {{ return value < run.first; }});
    if (after == std::begin(runs)) {{
        return code_point;
    }}
    const folding_run& run = *std::prev(after);
    const std::uint32_t offset = code_point - run.first;
    if (offset >= std::uint32_t{{run.count}} * run.stride || offset % run.stride != 0) {{
        return code_point;
    }}
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(code_point) + run.delta);
}}

}}  // namespace vostrel
"""


def source(text):
    """The C++ file for CaseFolding.txt's text."""
    first = text.splitlines()[0] if text else ""
    named = re.match(r"#\s*(CaseFolding-[0-9.]+\.txt)", first)
    if not named:
        raise ValueError("no CaseFolding-VERSION.txt line at the top")
    folding = foldings(text)
    check(folding)
    lines = [HEAD.format(source=named.group(1))]
    for first_code, count, stride, delta in runs(folding):
        lines.append(f"    {{0x{first_code:05X}, {count}, {stride}, {delta}}},\n")
    lines.append(TAIL.format())
    return "".join(lines)


def main(arguments):
    if len(arguments) != 2:
        print("usage: case_folding.py CASEFOLDING_TXT OUTPUT", file=sys.stderr)
        return 2
    with open(arguments[0], encoding="utf-8") as file:
        text = file.read()
    with open(arguments[1], "w", encoding="utf-8", newline="\n") as file:
        file.write(source(text))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
