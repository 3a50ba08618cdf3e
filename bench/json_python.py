#!/usr/bin/env python3
"""python3's json module on the document bench_json sends on stdin. Prints one line:
"<loads seconds> <dumps seconds> <peak bytes per byte of text>". Times are the best of five
runs in CPU time of this process, like Google Benchmark's; the peak is what tracemalloc
counts while json.loads builds the document from text already in memory."""
import json
import sys
import time
import tracemalloc

data = sys.stdin.buffer.read()
text = data.decode()
best_loads = best_dumps = 1e9
for _ in range(5):
    t = time.process_time()
    doc = json.loads(text)
    best_loads = min(best_loads, time.process_time() - t)
    t = time.process_time()
    json.dumps(doc, separators=(",", ":"), ensure_ascii=False)
    best_dumps = min(best_dumps, time.process_time() - t)
doc = None
tracemalloc.start()
doc = json.loads(text)
peak = tracemalloc.get_traced_memory()[1]
tracemalloc.stop()
print(best_loads, best_dumps, peak / len(data))
