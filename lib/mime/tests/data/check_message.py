#!/usr/bin/env python3
"""Reads a rendered message with python's email package and compares it with what the test
expected. Usage: check_message.py MESSAGE EXPECTED_JSON [--strict-mbox]

EXPECTED_JSON names the recipients, subject, bodies and attachments (file name, path of
the original bytes, content type) the message must carry.

Default: email.parser.BytesParser(policy=email.policy.default); every defect is a failure.
--strict-mbox: the message goes through a mailbox.mbox file and is read back with
email.policy.strict, which raises on any defect.
Prints one line per mismatch and exits 1 when there is any."""
import email
import email.parser
import email.policy
import hashlib
import json
import mailbox
import os
import sys
import tempfile


def defects_of(msg):
    found = []
    for part in msg.walk():
        found.extend(type(d).__name__ for d in part.defects)
        for name, value in part.items():
            for d in getattr(value, 'defects', ()):
                found.append('%s in %s' % (type(d).__name__, name))
    return found


def addresses(msg, name):
    value = msg[name]
    if value is None:
        return []
    return [[a.display_name, a.addr_spec] for a in value.addresses]


def digest(data, ctype, text_line_ends):
    # An mbox file stores text with its own line ends, so text parts compare by lines there.
    if text_line_ends and ctype.startswith('text/'):
        data = data.replace(b'\r\n', b'\n')
    return hashlib.sha256(data).hexdigest()


def classify(msg, text_line_ends):
    bodies, attachments = {}, []
    for part in msg.walk():
        if part.is_multipart():
            continue
        ctype = part.get_content_type()
        disposition = part.get_content_disposition()
        filename = part.get_filename()
        if ctype in ('text/plain', 'text/html') and disposition != 'attachment' and filename is None \
                and ctype not in bodies:
            bodies[ctype] = part.get_content().replace('\r\n', '\n')
        else:
            data = part.get_payload(decode=True) or b''
            attachments.append([filename or '', digest(data, ctype, text_line_ends), ctype])
    return bodies, attachments


def compare(msg, expected, text_line_ends=False):
    problems = ['defect: ' + d for d in defects_of(msg)]
    for field in ('to', 'cc'):
        got = addresses(msg, field)
        if got != expected.get(field, []):
            problems.append('%s: got %r, expected %r' % (field, got, expected.get(field, [])))
    if 'from' in expected and addresses(msg, 'from') != [expected['from']]:
        problems.append('from: got %r, expected %r' % (addresses(msg, 'from'), expected['from']))
    if msg['bcc'] is not None:
        problems.append('a Bcc field reached the message')
    for name in msg.keys():
        if name.lower().startswith(('vox-', 'voz-')):
            problems.append('private field %s reached the message' % name)
    if str(msg['subject'] or '') != expected.get('subject', ''):
        problems.append('subject: got %r, expected %r' % (str(msg['subject']), expected.get('subject')))
    bodies, attachments = classify(msg, text_line_ends)
    plain = expected.get('plain')
    if plain is not None and bodies.get('text/plain', '').rstrip('\n') != plain.replace('\r\n', '\n').rstrip('\n'):
        problems.append('plain body: got %r, expected %r' % (bodies.get('text/plain'), plain))
    html = expected.get('html')
    if html is not None and html not in bodies.get('text/html', ''):
        problems.append('html body: got %r, expected to contain %r' % (bodies.get('text/html'), html))
    want = []
    for name, source, ctype in expected.get('attachments', []):
        with open(source, 'rb') as f:
            want.append([name, digest(f.read(), ctype, text_line_ends), ctype])
    if sorted(attachments) != sorted(want):
        problems.append('attachments: got %r, expected %r' % (attachments, want))
    return problems


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    with open(expected_path, encoding='utf-8') as f:
        expected = json.load(f)
    with open(path, 'rb') as f:
        data = f.read()
    problems = []
    for lineno, line in enumerate(data.split(b'\r\n')[:-1], 1):
        if b'\n' in line or b'\r' in line:
            problems.append('bare line end in line %d' % lineno)
        if len(line) > 998:
            problems.append('line %d longer than 998 bytes' % lineno)
    if '--strict-mbox' in sys.argv:
        folder = tempfile.mkdtemp()
        box_path = os.path.join(folder, 'box')
        box = mailbox.mbox(box_path)
        box.add(data)
        box.flush()
        box.close()
        try:
            reader = mailbox.mbox(box_path, factory=lambda f: email.message_from_binary_file(
                f, policy=email.policy.strict))
            messages = list(reader)
            if len(messages) != 1:
                problems.append('mbox holds %d messages' % len(messages))
            else:
                problems.extend(compare(messages[0], expected, True))
        except Exception as exc:  # strict parsing raises on the first defect
            problems.append('strict reader failed: %s: %s' % (type(exc).__name__, exc))
        finally:
            os.remove(box_path)
            os.rmdir(folder)
    else:
        msg = email.parser.BytesParser(policy=email.policy.default).parsebytes(data)
        problems.extend(compare(msg, expected))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
