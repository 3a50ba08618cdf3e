#!/usr/bin/env python3
"""Times python3's re with 1,000 keywords as one alternation over the first 10 MB of the text
bench_keyword_tree wrote, counting every occurrence (a lookahead, so overlapping ones count as
the tree counts them), and prints "<count> matches in 10 MB, <MB/s> MB/s" (CPU time)."""
import re
import sys
import time

text = open(sys.argv[1], encoding="ascii").read()[: 10 << 20]
words = [w for w in open(sys.argv[2], encoding="ascii").read().split("\n") if w]
pattern = re.compile("(?=(" + "|".join(re.escape(w) for w in sorted(set(words), key=len, reverse=True)) + "))")
start = time.process_time()
count = sum(1 for _ in pattern.finditer(text))
seconds = time.process_time() - start
print("%d matches in 10 MB, %.1f MB/s" % (count, len(text) / seconds / 1e6))
