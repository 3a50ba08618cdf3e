#!/usr/bin/env python3
"""Checks that each module names exactly the modules its own sources include: the DEPS of its
vo_module(...) line and its "Uses:" in the README's module ladder, against the #include lines
of the folder's .cpp and .h files (tests/ and fuzz/ not counted). Outside libraries are left
out of the comparison. Prints each difference; exit status 1 when there is any.

    tools/module-check/includes_match_deps.py [SOURCE_DIR]
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..'))


def modules():
    found = []
    for top in ('lib', 'platform', 'plugin'):
        for name in sorted(os.listdir(os.path.join(root, top))):
            if os.path.isfile(os.path.join(root, top, name, 'CMakeLists.txt')):
                found.append(top + '/' + name)
    return found


def target_to_module(target):
    for prefix, top in (('vo_', 'lib'), ('platform_', 'platform'), ('plugin_', 'plugin')):
        if target.startswith(prefix):
            return top + '/' + target[len(prefix):]
    return None


def cmake_deps(module):
    text = open(os.path.join(root, module, 'CMakeLists.txt')).read()
    m = re.search(r'vo_module\(\s*(\S+)([^)]*)\)', text)
    words = m.group(2).split()
    deps, on = set(), False
    for w in words:
        if w in ('DEPS', 'TEST_DEPS'):
            on = w == 'DEPS'
        elif on:
            dep = target_to_module(w)
            if dep is not None:
                deps.add(dep)
    return deps


def included(module, all_modules):
    uses = {}
    folder = os.path.join(root, module)
    for name in os.listdir(folder):
        if not name.endswith(('.cpp', '.h', '.c')):
            continue
        for line in open(os.path.join(folder, name), encoding='utf-8', errors='replace'):
            m = re.match(r'\s*#\s*include\s+"((?:lib|platform|plugin)/[^/"]+)/', line)
            if m and m.group(1) != module and m.group(1) in all_modules:
                uses.setdefault(m.group(1), name)
    return uses


def ladder(all_modules):
    """The README's "Uses:" of each module entry."""
    text = open(os.path.join(root, 'README.md')).read()
    section = text[text.index('## Module ladder'):]
    section = section[:section.index('\n## ', 1)]
    entries = re.split(r'\n- `', section)
    libs = {m.split('/')[1] for m in all_modules if m.startswith('lib/')}
    result = {}
    for entry in entries[1:]:
        name = entry[:entry.index('`')]
        m = re.search(r'Uses:(.*?)(?:\.\s*$|\.\Z)', ' '.join(entry.split()), re.S)
        if m is None:
            continue
        uses = set()
        for word in m.group(1).split(','):
            w = word.strip()
            if w in libs:
                uses.add('lib/' + w)
            elif w in all_modules:
                uses.add(w)
        result[name] = uses
    return result


def main():
    all_modules = modules()
    readme = ladder(all_modules)
    faults = 0
    for module in all_modules:
        uses = included(module, all_modules)
        actual = set(uses)
        for what, named in (('vo_module DEPS', cmake_deps(module)), ('README ladder', readme.get(module))):
            if named is None:
                print(f'{module}: no entry in the {what}')
                faults += 1
                continue
            for dep in sorted(actual - named):
                print(f'{module}: includes {dep} ({uses[dep]}) but the {what} does not name it')
                faults += 1
            for dep in sorted(named - actual):
                print(f'{module}: the {what} names {dep}, which no source includes')
                faults += 1
    print('modules checked: %d, differences: %d' % (len(all_modules), faults))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
