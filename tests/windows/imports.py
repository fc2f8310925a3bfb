"""The Windows exe must run from a bare folder: it may import only DLLs
that every Windows has.

Usage: imports.py OBJDUMP EXE
"""
import re
import subprocess
import sys

SYSTEM = re.compile(r"(kernel32|msvcrt|ucrtbase|user32|advapi32|api-ms-win-.*)\.dll")

objdump, exe = sys.argv[1:3]
headers = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
dlls = re.findall(r"^\s*DLL Name: (\S+)", headers, re.MULTILINE)
print(f"{exe} imports: {' '.join(dlls)}")
if not dlls:
    sys.exit("no imports found: is this a PE file?")
foreign = [dll for dll in dlls if not SYSTEM.fullmatch(dll.lower())]
if foreign:
    sys.exit("needs DLLs that Windows does not ship: " + ", ".join(foreign))
