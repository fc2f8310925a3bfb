"""Runs lintian on the release's Debian package, as a Debian developer
would check it.

    lintian.py DIST VERSION_FILE

Runs it with every tag shown and explained. Fails on any error or warning, and on any other tag (info, pedantic,
experimental) that README.md does not list, with its reason, under
"Lintian tags accepted".
"""

import os
import re
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def accepted():
    """The tags README.md lists as accepted: the `tag` that starts each
    item of the section, with the reason after it."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as file:
        readme = file.read()
    section = re.search(r"^#+ Lintian tags accepted\n(.*?)(?=^#)", readme, re.MULTILINE | re.DOTALL)
    if not section:
        sys.exit("lintian.py: README.md has no section \"Lintian tags accepted\"")
    tags = {}
    for tag, reason in re.findall(r"^- `([a-z0-9-]+)`[:,]? *(.*)$", section.group(1), re.MULTILINE):
        if not reason.strip():
            sys.exit(f"lintian.py: README.md accepts {tag} with no reason")
        tags[tag] = reason
    return tags


def main():
    dist, version_file = sys.argv[1:]
    with open(version_file, encoding="ascii") as file:
        version = file.read().strip()
    package = os.path.join(dist, f"vostrel_{version}_amd64.deb")
    # --display-info shows the info tags, --info explains each tag shown.
    # lintian leaves files of its own in the temporary folder.
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run(["lintian", "--pedantic", "--display-info", "--info",
                              "--display-experimental", "--tag-display-limit", "0", package],
                             capture_output=True, text=True, env=dict(os.environ, TMPDIR=scratch))
    # lintian's status is 0, or 2 when it reports an error tag; 1 is its
    # own failure.
    if run.returncode not in (0, 2):
        sys.exit(f"lintian.py: lintian failed ({run.returncode}):\n{run.stdout}{run.stderr}")
    allowed = accepted()
    refused = []
    reported = []
    for line in run.stdout.splitlines():
        found = re.match(r"^([EWIPXO]): vostrel(?: \w+)?: (\S+)", line)
        if not found:
            continue
        severity, tag = found.groups()
        reported.append(line)
        if severity in "EW" or (severity != "O" and tag not in allowed):
            refused.append(line)
    if refused:
        sys.exit("lintian.py: lintian reports what the package must not have:\n  "
                 + "\n  ".join(refused))
    print(f"lintian --pedantic --info: {os.path.basename(package)} "
          + ("has no tag" if not reported else "has only accepted tags:\n  "
             + "\n  ".join(reported)))


if __name__ == "__main__":
    main()
