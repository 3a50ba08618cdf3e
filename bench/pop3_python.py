#!/usr/bin/env python3
"""Retrieves messages 1..COUNT with python3's poplib from 127.0.0.1:PORT as USER/PASS and
prints "messages_per_second <n>". Usage: pop3_python.py PORT USER PASSWORD COUNT"""
import poplib
import sys
import time


def main():
    port, user, password, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    start = time.perf_counter()
    p = poplib.POP3('127.0.0.1', port)
    p.user(user)
    p.pass_(password)
    for n in range(1, count + 1):
        p.retr(n)
    p.quit()
    elapsed = time.perf_counter() - start
    print('messages_per_second %.1f' % (count / elapsed))


if __name__ == '__main__':
    main()
