#!/usr/bin/env python3
"""Checks that every module defines the members of its own classes, and no module defines a
member of a class declared in another module. Usage: members_at_home.py SOURCE_DIR NM
MODULE=ARCHIVE...

A class belongs to the module whose headers define it (a "class Name" or "struct Name" with a
body, not a forward declaration). For each archive, the strong definitions nm reports (text,
data, read-only data, bss) of members "vorlane::Class::..." are compared with the owner of
Class; inline functions and template instances (weak symbols) are every user's and are not
counted. Prints each member found away from home and exits 1 when there is any."""
import glob
import os
import re
import subprocess
import sys

source_dir, nm = sys.argv[1], sys.argv[2]
archives = dict(arg.split('=', 1) for arg in sys.argv[3:])

owner = {}
class_def = re.compile(r'^\s*(?:class|struct)\s+([A-Za-z_]\w*)(?:\s+final)?\s*(?::[^;{]*)?\{?\s*$', re.M)
for module in archives:
    for header in glob.glob(os.path.join(source_dir, 'lib', module, '*.h')):
        with open(header, encoding='utf-8', errors='replace') as f:
            text = f.read()
        for m in class_def.finditer(text):
            # A definition opens a body on this line or the next; a forward declaration ends in ';'.
            rest = text[m.end():m.end() + 200].lstrip()
            if m.group(0).rstrip().endswith('{') or rest.startswith('{'):
                owner.setdefault(m.group(1), module)

member = re.compile(r'^[0-9a-f]+ ([TDRB]) vorlane::([A-Za-z_]\w*)::')
away = []
for module, archive in archives.items():
    out = subprocess.run([nm, '-C', '--defined-only', archive], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        m = member.match(line)
        if m is None:
            continue
        home = owner.get(m.group(2))
        if home is not None and home != module:
            away.append('%s defines a member of %s (module %s): %s' % (module, m.group(2), home,
                                                                       line.split(' ', 2)[2]))
for line in sorted(set(away)):
    print(line)
sys.exit(1 if away else 0)
