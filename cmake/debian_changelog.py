"""Writes CHANGELOG.md as a Debian changelog, which the Debian package
carries as usr/share/doc/vostrel/changelog.gz.

    debian_changelog.py CHANGELOG OUTPUT VERSION MAINTAINER

Each "## VERSION (YYYY-MM-DD)" section becomes an entry dated that day, and
each of its "- " items one "  * " item, wrapped as dch wraps them. The
newest section must be VERSION. A VERSION of the newest section's with a
suffix (1.0.0+dirty) gets an entry of its own above it, dated
SOURCE_DATE_EPOCH, that says the build is not that release's.
"""

import datetime
import email.utils
import os
import re
import sys
import textwrap

SECTION = re.compile(r"^## (\S+) \((\d{4})-(\d{2})-(\d{2})\)$")


def sections(text):
    """(version, date, items) for each section, newest first."""
    found = []
    for line in text.splitlines():
        heading = SECTION.match(line)
        if heading:
            year, month, day = (int(part) for part in heading.groups()[1:])
            found.append((heading.group(1), datetime.datetime(year, month, day,
                                                              tzinfo=datetime.timezone.utc), []))
        elif not found or not line.strip():
            continue
        elif line.startswith("- "):
            found[-1][2].append(line[2:].strip())
        elif line.startswith("  ") and found[-1][2]:
            found[-1][2][-1] += " " + line.strip()
        else:
            sys.exit(f"debian_changelog.py: a line that is neither an item nor part of one: {line}")
    return found


def entry(version, date, items, maintainer):
    lines = [f"vostrel ({version}) unstable; urgency=medium", ""]
    for item in items:
        lines += textwrap.wrap(item, width=79, initial_indent="  * ", subsequent_indent="    ",
                               break_on_hyphens=False)
    lines += ["", f" -- {maintainer}  {email.utils.format_datetime(date)}"]
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    source, output, version, maintainer = sys.argv[1:]
    with open(source, encoding="utf-8") as file:
        found = sections(file.read())
    if not found:
        sys.exit(f"debian_changelog.py: {source} has no release section")
    newest = found[0][0]
    entries = []
    if version != newest:
        if not version.startswith(newest + "+"):
            sys.exit(f"debian_changelog.py: the newest section of {source} is {newest}, "
                     f"not {version}")
        built = datetime.datetime.fromtimestamp(int(os.environ["SOURCE_DATE_EPOCH"]),
                                                datetime.timezone.utc)
        entries.append(entry(version, built,
                             [f"Built from a source tree with changes that {newest} does not "
                              "hold."], maintainer))
    entries += [entry(*section, maintainer) for section in found]
    with open(output, "w", encoding="utf-8") as file:
        file.write("\n".join(entries))


if __name__ == "__main__":
    main()
