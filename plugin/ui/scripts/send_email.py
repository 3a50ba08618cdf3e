#!/usr/bin/python3
# Sends Dispatchery's test e-mail through the system's mail submission program (sendmail
# interface), from the account of the user who runs it.
#
#   send_email.py -mailto ADDRESS|default [-sendmail PROGRAM]
#
# "default" sends the message to the user's own mailbox. Exit status 0 when the program took the
# message; otherwise 1 (2 for a usage error) with a line beginning "ERROR:" on standard error.

import getpass
import socket
import subprocess
import sys
from email.message import EmailMessage
from email.utils import formatdate, make_msgid

SUBMIT_TIMEOUT = 30


def fail(text, status=1):
    sys.stderr.write("ERROR: %s\n" % text)
    sys.exit(status)


def main(argv):
    options = {"-sendmail": "/usr/sbin/sendmail"}
    i = 0
    while i < len(argv):
        if argv[i].lower() not in ("-mailto", "-sendmail") or i + 1 >= len(argv):
            fail("usage: send_email.py -mailto ADDRESS|default [-sendmail PROGRAM]", 2)
        options[argv[i].lower()] = argv[i + 1]
        i += 2
    target = options.get("-mailto", "").strip()
    if not target:
        fail("no recipient given (-mailto)", 2)
    user = getpass.getuser()
    if target.lower() == "default":
        target = user
    message = EmailMessage()
    message["From"] = "%s@%s" % (user, socket.getfqdn())
    message["To"] = target
    message["Subject"] = "Test Message"
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid()
    message.set_content("This is a test message for determining email connectivity.")
    try:
        done = subprocess.run([options["-sendmail"], "-i", "--", target], input=message.as_bytes(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=SUBMIT_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as error:
        fail("the mail submission program could not be run: %s" % error)
    if done.returncode != 0:
        reason = done.stderr.decode("utf-8", "replace").strip() or "exit status %d" % done.returncode
        fail("the mail submission program refused the message: %s" % reason)


if __name__ == "__main__":
    main(sys.argv[1:])
