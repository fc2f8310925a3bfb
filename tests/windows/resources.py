"""The Windows exe must carry its manifest (long paths, asInvoker) and the
version information that Explorer shows.

Usage: resources.py EXE
"""
import re
import sys

exe = open(sys.argv[1], "rb").read()


def utf16(text):
    return re.escape(text.encode("utf-16-le"))


wanted = {
    "manifest": re.escape(b"<longPathAware"),
    "asInvoker": re.escape(b'level="asInvoker"'),
    "version information": utf16("VS_VERSION_INFO"),
    # A value follows its key after padding to four bytes.
    "product name": utf16("ProductName") + b"(\0\0)+" + utf16("vostrel"),
}
missing = [what for what, pattern in wanted.items() if not re.search(pattern, exe)]
if missing:
    sys.exit(f"{sys.argv[1]} lacks its " + ", ".join(missing))
print(f"{sys.argv[1]} carries its manifest and version information")
