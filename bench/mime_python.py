#!/usr/bin/env python3
"""Builds and renders the messages bench_mime measures with python3's email package and prints
"messages_per_second <n>". Usage: mime_python.py ATTACHMENT_PATH COUNT"""
import sys
import time
from email.message import EmailMessage
from email import policy


def build(i, path):
    msg = EmailMessage(policy=policy.SMTP)
    msg['From'] = 'Billing Office <billing@example.com>'
    msg['To'] = 'Customer %d <customer%d@example.com>' % (i, i)
    msg['Subject'] = 'Invoice %d for December' % i
    msg.set_content('Hello,\r\nplease find invoice %d attached.\r\n\r\nRegards\r\n' % i)
    with open(path, 'rb') as f:
        data = f.read()
    msg.add_attachment(data, maintype='application', subtype='pdf', filename='invoice-%d.pdf' % i)
    return msg.as_bytes()


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    build(0, path)
    start = time.perf_counter()
    total = 0
    for i in range(count):
        total += len(build(i, path))
    elapsed = time.perf_counter() - start
    print('messages_per_second %.1f' % (count / elapsed))
    print('bytes_per_message %d' % (total // count))


if __name__ == '__main__':
    main()
