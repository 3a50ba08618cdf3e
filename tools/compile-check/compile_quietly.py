#!/usr/bin/env python3
"""Compiles source files to nothing, one compiler process per file, and fails when a compile
fails or prints anything at all: an error, a warning of the compiler or one of the assembler.
Usage: compile_quietly.py COMPILER [FLAG...] -- SOURCE...

The object is written to /dev/null, so the whole way to machine code is taken (the assembler
included), and nothing is left behind. Exits 77 when COMPILER is not installed, which the test
that runs it reports as skipped."""
import os
import shutil
import subprocess
import sys

# The first lines of a compile's output are shown; the rest are counted.
SHOWN_LINES = 40


def main(argv):
    if len(argv) < 3 or '--' not in argv[2:]:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    split = argv.index('--', 2)
    compiler, flags, sources = argv[1], argv[2:split], argv[split + 1:]
    path = shutil.which(compiler)
    if path is None:
        print(f'{compiler} is not installed; nothing compiled')
        return 77
    runs = [(source, subprocess.Popen([path, *flags, '-c', '-o', os.devnull, source], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, errors='replace'))
            for source in sources]
    noisy = 0
    for source, run in runs:
        output = run.communicate()[0]
        lines = output.splitlines()
        if run.returncode == 0 and not lines:
            print(f'{source}: compiled without a word')
            continue
        noisy += 1
        print(f'{source}: exit status {run.returncode}, {len(lines)} lines of output:')
        print('\n'.join(lines[:SHOWN_LINES]))
        if len(lines) > SHOWN_LINES:
            print(f'... and {len(lines) - SHOWN_LINES} more lines')
    if noisy:
        print(f'{noisy} of {len(sources)} files did not compile quietly with {path}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
