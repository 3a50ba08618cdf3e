#!/usr/bin/env python3
"""The 20 MB message bench_mime_parse loads, and python3's email parser on it.

  mime_parse_python.py make PATH        writes the message (text, HTML, four attachments)
  mime_parse_python.py parse PATH N     parses it N times with BytesParser(policy=default),
                                        decoding every leaf as a loader must; prints
                                        "parse_seconds <s>" (the mean) and "parse_only_seconds <s>"."""
import sys
import time
import email.parser
import email.policy
from email.message import EmailMessage


def make(path):
    m = EmailMessage(policy=email.policy.SMTP)
    m['From'] = 'Billing Office <billing@example.com>'
    m['To'] = 'Customer <customer@example.com>'
    m['Subject'] = 'Quarterly documents – März'
    m.set_content('Hello,\nplease find the documents attached.\n' * 50)
    m.add_alternative('<html><body>' + '<p>Hello – please find the documents attached.</p>\n' * 200 +
                      '</body></html>\n', subtype='html')
    x = 12345
    for i, size in enumerate((6_000_000, 4_000_000, 3_000_000, 1_900_000)):
        data = bytearray(size)
        for k in range(0, size, 4):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            data[k:k + 4] = x.to_bytes(4, 'little')
        m.add_attachment(bytes(data), 'application', 'pdf', filename='document-%d.pdf' % i)
    with open(path, 'wb') as f:
        f.write(m.as_bytes())


def parse(path, count):
    with open(path, 'rb') as f:
        raw = f.read()
    parser = email.parser.BytesParser(policy=email.policy.default)
    only = full = 0.0
    for _ in range(count):
        start = time.perf_counter()
        msg = parser.parsebytes(raw)
        middle = time.perf_counter()
        for part in msg.walk():
            if not part.is_multipart():
                part.get_payload(decode=True)
        end = time.perf_counter()
        only += middle - start
        full += end - start
    print('parse_seconds %.6f' % (full / count))
    print('parse_only_seconds %.6f' % (only / count))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    else:
        parse(sys.argv[2], int(sys.argv[3]))
