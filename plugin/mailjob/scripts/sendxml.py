#!/usr/bin/python3
# Sends the e-mails of an XML file written by Dispatchery's script transport through the
# system's mail submission program (sendmail interface).
#
#   sendxml.py -xmlfile FILE -logfile FILE [-sendmail PROGRAM]
#
# The file holds one root element Emails with one Email element per message; its attributes
# are mailto, mailcc, mailbcc (addresses separated by ";" or ","), subject, from, body or
# htmlbody, receipt ("yes"/"no"), priority ("0" low, "1" normal, "2" high) and files (paths
# separated by ";"). Exit status 0 when every message was handed over; otherwise 1 (2 for a
# usage error) with lines beginning "ERROR:" on standard error. Each outcome is appended to
# the log file.

import email.policy
import mimetypes
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from email.message import EmailMessage
from email.utils import formataddr, formatdate, getaddresses, make_msgid

SUBMIT_TIMEOUT = 30


class SendError(Exception):
    pass


def parse_arguments(argv):
    names = {"-xmlfile": "xmlfile", "-logfile": "logfile", "-sendmail": "sendmail"}
    options = {"sendmail": "/usr/sbin/sendmail"}
    i = 0
    while i < len(argv):
        key = names.get(argv[i].lower())
        if key is None or i + 1 >= len(argv):
            raise SendError("usage: sendxml.py -xmlfile FILE -logfile FILE [-sendmail PROGRAM]")
        options[key] = argv[i + 1]
        i += 2
    if "xmlfile" not in options:
        raise SendError("no XML file given (-xmlfile)")
    return options


def log_line(path, text):
    if not path:
        return
    try:
        with open(path, "a", encoding="utf-8") as log:
            log.write("%s %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), text))
    except OSError:
        pass  # the log is a record only; sending does not depend on it


def split_addresses(text):
    """The (display name, address) pairs of a list separated by ";" or ","."""
    pairs = []
    for piece in text.split(";"):
        if not piece.strip():
            continue
        for name, address in getaddresses([piece]):
            if not name and not address:
                continue
            if "@" not in address or any(c.isspace() or c in "<>\"" for c in address):
                raise SendError("not a valid e-mail address: %s" % piece.strip())
            pairs.append((name, address))
    return pairs


def build_message(element):
    attrs = element.attrib
    to = split_addresses(attrs.get("mailto", ""))
    cc = split_addresses(attrs.get("mailcc", ""))
    bcc = split_addresses(attrs.get("mailbcc", ""))
    if not to:
        raise SendError("the e-mail has no recipient")
    senders = split_addresses(attrs.get("from", ""))
    if len(senders) > 1:
        raise SendError("more than one sender: %s" % attrs.get("from", ""))
    sender = senders[0][1] if senders else ""

    message = EmailMessage()
    if senders:
        message["From"] = formataddr(senders[0])
    message["To"] = ", ".join(formataddr(p) for p in to)
    if cc:
        message["Cc"] = ", ".join(formataddr(p) for p in cc)
    message["Subject"] = attrs.get("subject", "")
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid()
    priority = attrs.get("priority", "1")
    if priority == "0":
        message["Importance"] = "low"
        message["X-Priority"] = "5"
    elif priority == "2":
        message["Importance"] = "high"
        message["X-Priority"] = "1"
    if attrs.get("receipt", "no").lower() == "yes" and sender:
        message["Disposition-Notification-To"] = sender
    if "htmlbody" in attrs:
        message.set_content(attrs["htmlbody"], subtype="html")
    else:
        message.set_content(attrs.get("body", ""))

    for path in [p for p in attrs.get("files", "").split(";") if p]:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise SendError("cannot read the attachment %s: %s" % (path, e.strerror))
        kind, encoding = mimetypes.guess_type(path)
        if kind is None or encoding is not None:
            kind = "application/octet-stream"
        maintype, subtype = kind.split("/", 1)
        message.add_attachment(data, maintype=maintype, subtype=subtype, filename=os.path.basename(path))
    return message, sender, [address for _, address in to + cc + bcc]


def submit(program, message, sender, recipients):
    command = [program, "-i"]
    if sender:
        command += ["-f", sender]
    # After "--" every word is a recipient, never an option.
    command += ["--"] + recipients
    try:
        done = subprocess.run(command, input=message.as_bytes(policy=email.policy.default),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=SUBMIT_TIMEOUT)
    except FileNotFoundError:
        raise SendError("the mail submission program %s is missing" % program)
    except subprocess.TimeoutExpired:
        raise SendError("the mail submission program did not finish in time")
    if done.returncode != 0:
        reason = done.stderr.decode("utf-8", "replace").strip()
        raise SendError("the mail submission program failed (exit status %d): %s" % (done.returncode, reason))


def main(argv):
    try:
        options = parse_arguments(argv)
    except SendError as e:
        sys.stderr.write("ERROR: %s\n" % e)
        return 2
    logfile = options.get("logfile")
    try:
        root = ElementTree.parse(options["xmlfile"]).getroot()
    except (OSError, ElementTree.ParseError) as e:
        sys.stderr.write("ERROR: cannot read the XML file %s: %s\n" % (options["xmlfile"], e))
        log_line(logfile, "ERROR: cannot read the XML file %s: %s" % (options["xmlfile"], e))
        return 1
    emails = root.findall("Email") if root.tag == "Emails" else []
    if not emails:
        sys.stderr.write("ERROR: the XML file holds no e-mail\n")
        log_line(logfile, "ERROR: the XML file holds no e-mail")
        return 1
    failed = 0
    for element in emails:
        to_text = element.attrib.get("mailto", "")
        try:
            message, sender, recipients = build_message(element)
            submit(options["sendmail"], message, sender, recipients)
            log_line(logfile, "Sent to %s: %s" % (to_text, element.attrib.get("subject", "")))
        except (SendError, ValueError) as e:
            failed += 1
            sys.stderr.write("ERROR: e-mail to %s: %s\n" % (to_text, e))
            log_line(logfile, "ERROR: e-mail to %s: %s" % (to_text, e))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
