#!/usr/bin/env python3
"""Sends COUNT copies of the message bench_smtp sends (read from MESSAGE_PATH) over one SMTP
session with python3's smtplib to 127.0.0.1:PORT and prints "messages_per_second <n>".
Usage: smtp_python.py PORT MESSAGE_PATH COUNT"""
import smtplib
import sys
import time


def main():
    port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    with open(path, 'rb') as f:
        message = f.read()
    start = time.perf_counter()
    with smtplib.SMTP('127.0.0.1', port) as s:
        for _ in range(count):
            s.sendmail('billing@example.com', ['customer@example.com'], message)
    elapsed = time.perf_counter() - start
    print('messages_per_second %.1f' % (count / elapsed))


if __name__ == '__main__':
    main()
