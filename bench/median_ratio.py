#!/usr/bin/env python3
"""Runs one benchmark binary several times pinned to one core and prints, for each pair of
benchmark names, the anchor's time over ours (CPU time; wall time for the ones named
".../real_time") in every run and the median of those ratios
(higher is better for us). Each run measures both sides, so a busy machine slows both alike.

  bench/median_ratio.py --core 5 build-bench/bench/bench_pubkey \\
      'OursX25519=OpensslDerive/X25519' 'OursEcdh/P256=OpensslDerive/P256'
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--core", type=int, default=0, help="the core the runs are pinned to")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("binary")
    ap.add_argument("pairs", nargs="+", help="OURS=ANCHOR, full benchmark names")
    args = ap.parse_args()
    pairs = [p.split("=", 1) for p in args.pairs]
    names = sorted({n for p in pairs for n in p})
    # Only the regular-expression operators are escaped: the benchmark library's std::regex
    # rejects the escaped spaces and hyphens that re.escape adds (argument names hold both).
    filt = "^(" + "|".join(re.sub(r"([.^$|?*+()\[\]{}\\])", r"\\\1", n) for n in names) + ")$"
    ratios = {tuple(p): [] for p in pairs}
    for run in range(args.runs):
        out = subprocess.run(["taskset", "-c", str(args.core), args.binary, "--benchmark_filter=" + filt,
                              "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
        # CPU time where the benchmark runs on one thread (other engineers' processes sharing
        # the core then do not count); wall time where it asked for it (threads of its own).
        times = {b["name"]: b["real_time"] if b["name"].endswith("/real_time") else b["cpu_time"]
                 for b in json.loads(out)["benchmarks"]}
        load = os.getloadavg()[0]
        for ours, anchor in pairs:
            if ours not in times or anchor not in times:
                sys.exit("no figure for %s or %s" % (ours, anchor))
            ratios[(ours, anchor)].append(times[anchor] / times[ours])
        print("run %d (load %.1f): %s" % (run + 1, load, "  ".join(
            "%s %.0f" % (n, t) for n, t in sorted(times.items()))))
    for (ours, anchor), r in ratios.items():
        print("%-40s vs %-40s %s  median %.2f" % (ours, anchor, " ".join("%.2f" % x for x in r),
                                                  statistics.median(r)))


if __name__ == "__main__":
    main()
