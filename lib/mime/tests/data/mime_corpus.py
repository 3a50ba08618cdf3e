#!/usr/bin/env python3
"""A corpus of messages built with python's email package, and python's view of them.

  mime_corpus.py make DIR    writes NAME.eml (EmailMessage, policy.SMTP) and NAME.view.json
  mime_corpus.py check DIR   for every NAME: NAME.ours.json (the view the loader under test
                             wrote) must equal NAME.view.json, and NAME.out.eml (what it rendered)
                             must parse without defects into the same view.
  mime_corpus.py judge DIR   for every NAME.eml in DIR (messages made elsewhere): python's view
                             of it must equal NAME.ours.json.

A view is the part tree: media type, file name, decoded Subject, From, To, Cc and X-Note of
every message (nested message/rfc822 included), text bodies as text (line ends as LF) and other
bodies as SHA-256 of their bytes (text attachments with LF line ends). Prints one line per mismatch; exits 1 when there is any."""
import email
import email.policy
import hashlib
import json
import os
import sys
from email.message import EmailMessage
from email.headerregistry import Address

from check_message import defects_of as defects

POLICY = email.policy.SMTP

PNG = bytes.fromhex('89504e470d0a1a0a0000000d4948445200000001000000010806000000'
                    '1f15c4890000000d49444154789c6360000002000185d42d5e0000000049454e44ae426082')
PDF = b'%PDF-1.4\n' + bytes(range(256)) * 40 + b'\n%%EOF\n'
ZIPPED = bytes((i * 7 + 3) % 256 for i in range(5000))


def base(subject, **kw):
    m = EmailMessage(policy=POLICY)
    m['Subject'] = subject
    m['From'] = kw.get('sender', Address('Jörg Müller', 'joerg', 'example.org'))
    m['To'] = kw.get('to', [Address('Ann Example', 'ann', 'example.com'), Address('', 'bob', 'example.net')])
    if 'cc' in kw:
        m['Cc'] = kw['cc']
    if 'note' in kw:
        m['X-Note'] = kw['note']
    m['Date'] = 'Tue, 02 Jan 2024 10:00:00 +0000'
    m['Message-ID'] = '<corpus-%s@example.org>' % hashlib.sha1(subject.encode()).hexdigest()[:12]
    return m


def corpus():
    out = {}

    m = base('Grüße aus Köln – plain', cc=[Address('Zoë Åström', 'zoe', 'example.se')],
             note='Ünïcödé note, with a comma; and more text to make it fold across a line boundary ok')
    m.set_content('Hallo Ann,\n\nschöne Grüße.\nA line with = and trailing space \n')
    out['plain'] = m

    m = base('Alternative bodies')
    m.set_content('Plain version\n')
    m.add_alternative('<html><body><p>HTML <b>version</b> – ü</p></body></html>\n', subtype='html')
    out['alternative'] = m

    m = base('Related image')
    m.set_content('See the picture.\n')
    m.add_alternative('<html><body><img src="cid:pic@example.org"></body></html>\n', subtype='html')
    m.get_payload()[1].add_related(PNG, 'image', 'png', cid='<pic@example.org>', filename='pic.png')
    out['related'] = m

    m = base('Invoices attached', cc='Carol <carol@example.com>')
    m.set_content('Please find the documents attached.\n')
    m.add_attachment(PDF, 'application', 'pdf', filename='Übersicht März 2024.pdf')
    m.add_attachment(ZIPPED, 'application', 'zip', filename='a-rather-long-file-name-that-needs-continuations-'
                     'in-its-parameter-value-éèêë.zip')
    m.add_attachment('id;name\n1;Zoë\n', subtype='csv', filename='list.csv')
    out['mixed'] = m

    inner = base('Inner message – ünïcödé', sender=Address('Inner Sender', 'inner', 'example.org'))
    inner.set_content('The forwarded text.\n')
    m = base('Forwarded')
    m.set_content('Forwarding a message.\n')
    m.add_attachment(inner)
    out['nested'] = m

    m = base('Every transfer encoding')
    m.make_mixed()
    for cte, text in (('7bit', 'seven bit text\n'), ('8bit', 'eight bit text – ü\n'),
                      ('quoted-printable', 'quoted printable – ü ' + 'x' * 90 + '\n'),
                      ('base64', 'base sixty-four – ü\n')):
        part = EmailMessage(policy=POLICY)
        part.set_content(text, cte=cte)
        m.attach(part)
    out['encodings'] = m

    m = base('日本語の件名', sender=Address('山田 太郎', 'taro', 'example.jp'))
    m.set_content('こんにちは、世界。\nISO-2022-JPの本文です。\n', charset='iso-2022-jp')
    out['iso2022jp'] = m

    m = base('シフトJIS')
    m.set_content('シフトJISの本文です。\n', charset='shift_jis')
    out['shiftjis'] = m

    m = base('UTF-16 body')
    # set_content(text, charset='utf-16') splits the encoded bytes at b'\n' and breaks them.
    m.set_content('Text in UTF-16 – ü ☃\n'.encode('utf-16'), 'text', 'plain', cte='base64')
    m.set_param('charset', 'utf-16')
    out['utf16'] = m

    m = base('Latin-1 body')
    m.set_content('Café crème à la française\n', charset='iso-8859-1', cte='quoted-printable')
    out['latin1'] = m
    return out


def addresses(msg, name):
    value = msg[name]
    if value is None:
        return []
    return [[a.display_name, a.addr_spec] for a in value.addresses]


def view(msg):
    node = {'type': msg.get_content_type()}
    name = msg.get_filename()
    if name:
        node['filename'] = name
    if msg['Subject'] is not None or msg['From'] is not None:
        node['subject'] = str(msg['Subject'] or '')
        node['from'] = addresses(msg, 'From')
        node['to'] = addresses(msg, 'To')
        node['cc'] = addresses(msg, 'Cc')
        if msg['X-Note'] is not None:
            node['note'] = str(msg['X-Note'])
    if msg.is_multipart():
        node['parts'] = [view(p) for p in msg.iter_parts()]
    elif msg.get_content_type() == 'message/rfc822':
        node['parts'] = [view(msg.get_payload(0))]
    elif msg.get_content_maintype() == 'text' and msg.get_content_disposition() != 'attachment':
        node['text'] = msg.get_content().replace('\r\n', '\n')
    else:
        data = msg.get_payload(decode=True) or b''
        if msg.get_content_maintype() == 'text':
            data = data.replace(b'\r\n', b'\n')  # the parser gives text attachments LF line ends
        node['sha256'] = hashlib.sha256(data).hexdigest()
    return node


def diff(a, b, path, out):
    if isinstance(a, dict) and isinstance(b, dict):
        for k in sorted(set(a) | set(b)):
            diff(a.get(k), b.get(k), path + '.' + k, out)
    elif isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        for i, (x, y) in enumerate(zip(a, b)):
            diff(x, y, '%s[%d]' % (path, i), out)
    elif a != b:
        out.append('%s: expected %r, got %r' % (path, a, b))


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    if mode == 'make':
        for name, msg in corpus().items():
            with open(os.path.join(folder, name + '.eml'), 'wb') as f:
                f.write(msg.as_bytes())
            with open(os.path.join(folder, name + '.eml'), 'rb') as f:
                again = email.message_from_binary_file(f, policy=email.policy.default)
            with open(os.path.join(folder, name + '.view.json'), 'w', encoding='utf-8') as f:
                json.dump(view(again), f, ensure_ascii=False, indent=1)
        return 0
    problems = []
    if mode == 'judge':
        for file in sorted(os.listdir(folder)):
            if not file.endswith('.eml'):
                continue
            name = file[:-4]
            with open(os.path.join(folder, file), 'rb') as f:
                msg = email.message_from_binary_file(f, policy=email.policy.default)
            # Bytes that are not UTF-8 show up as a mismatch rather than stop the judging.
            with open(os.path.join(folder, name + '.ours.json'), encoding='utf-8', errors='replace') as f:
                ours = json.load(f)
            diff(view(msg), ours, name, problems)
        for p in problems:
            print(p)
        return 1 if problems else 0
    for name in sorted(corpus()):
        with open(os.path.join(folder, name + '.view.json'), encoding='utf-8') as f:
            expected = json.load(f)
        with open(os.path.join(folder, name + '.ours.json'), encoding='utf-8') as f:
            ours = json.load(f)
        out = []
        diff(expected, ours, name + ' loaded', out)
        with open(os.path.join(folder, name + '.out.eml'), 'rb') as f:
            rendered = email.message_from_binary_file(f, policy=email.policy.default)
        out.extend('%s rendered: defect %s' % (name, d) for d in defects(rendered))
        diff(expected, view(rendered), name + ' rendered', out)
        problems.extend(out)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
