#!/usr/bin/env python3
"""GETs PATH COUNT times over one keep-alive connection with python3's http.client from
127.0.0.1:PORT and prints "requests_per_second <n>".
Usage: http_python.py PORT PATH COUNT"""
import http.client
import sys
import time


def main():
    port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    conn = http.client.HTTPConnection('127.0.0.1', port)
    start = time.perf_counter()
    for _ in range(count):
        conn.request('GET', path)
        r = conn.getresponse()
        r.read()
    elapsed = time.perf_counter() - start
    print('requests_per_second %.1f' % (count / elapsed))


if __name__ == '__main__':
    main()
