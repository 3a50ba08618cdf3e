#!/usr/bin/env python3
"""Ends scripts/run in each way a run can end early and checks that nothing of the run is left:
no temporary folder (the one holding the settings copy and the stored password) and no process
(the local SMTP server, the program). Usage: run_cleans_up.py SCRIPT BIN_FOLDER

Each run has a folder of its own: its TMPDIR, so the folder the run made is the only thing that
can be in it; its output (VO_RUN_OUTPUT), its documents and its settings file, so a process whose
command line holds the folder's path belongs to the run (the local server is given the output
folder, the program the documents). The script runs the program already built in BIN_FOLDER
(VO_RUN_BIN) and builds nothing.

Where the run has to be stopped half-way, its e-mails go to a socket of this test that accepts
and never answers: once the program has connected, the run is under way with its folder made
(and its local server started), and it stays there until the test lets it go."""
import os
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile

from reportlab.pdfgen import canvas

# Bounds a run that hangs; a run that works ends in a few seconds.
DEADLINE_SECONDS = 120
# Bounds the wait for what a script killed outright started: it ends as soon as the script does.
GONE_SECONDS = 30


def make_document(folder):
    os.makedirs(folder)
    c = canvas.Canvas(os.path.join(folder, "INV-2001.pdf"))
    c.drawString(72, 760, "Invoice INV-2001")
    c.drawString(72, 740, "mailto:carol@example.com")
    c.save()


def write_settings(path, port):
    with open(path, "w") as f:
        f.write(f"""# Dispatchery cabinet
"DefaultConfiguration" text "Silent"
"Settings" cabinet {{
    "NumItems" int 1
    "0" cabinet {{
        "Name" text "Silent"
        "EmailServerType" int 0
        "EmailSubjectW" text "Your invoice {{filename}}"
        "EmailMessageW" text "Please find your invoice attached."
        "EmailServer" cabinet {{
            "Host" text "127.0.0.1"
            "Port" int {port}
            "ConnectionType" int 0
            "EmailAddress" text "billing@example.com"
        }}
    }}
}}
""")


def processes_naming(text):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if text in command:
            found.append(f"{pid}: {command}")
    return found


def wait_for_connection(listener, run):
    """The connection of the program, or None when the run ended first."""
    ended = os.pidfd_open(run.pid)
    try:
        ready, _, _ = select.select([listener, ended], [], [], DEADLINE_SECONDS)
    finally:
        os.close(ended)
    if listener not in ready:
        return None
    return listener.accept()[0]


def wait_until_gone(text):
    """Waits for the processes whose command line holds text to end; those still alive after the
    deadline."""
    for line in processes_naming(text):
        try:
            process = os.pidfd_open(int(line.split(":")[0]))
        except ProcessLookupError:
            continue
        try:
            select.select([process], [], [], GONE_SECONDS)
        finally:
            os.close(process)
    return processes_naming(text)


def start_run(case, job, port, password_file):
    """Starts scripts/run on one of three jobs: "samples" (the sample invoices to the local server,
    with a stored password), "account" (the sample configuration with a stored password, to the
    silent socket) or "settings" (a settings file of the user's that names the silent socket,
    while the local server runs)."""
    if job == "samples":
        return ["--password-file", password_file]
    documents = os.path.join(case, "documents")
    make_document(documents)
    if job == "account":
        return ["--smtp", f"127.0.0.1:{port}", "--tls", "none", "--user", "billing",
                "--password-file", password_file, "--pdfs", documents]
    settings = os.path.join(case, "Dispatchery.cfs")
    write_settings(settings, port)
    return ["--settings", settings, "--pdfs", documents]


def check_under_way(case, job, tmp):
    """What the run has made by the time the program connects; the problems found."""
    if job == "account":
        work = [f for f in os.listdir(tmp) if f.startswith("dispatchery-run.")]
        copy = os.path.join(tmp, work[0], "config/Tolvane/Dispatchery/Dispatchery.cfs") if len(work) == 1 else ""
        if not os.path.exists(copy) or '"PasswordSafe"' not in open(copy).read():
            return [f"no settings copy with the stored password in its TMPDIR: {work}"]
    if job == "settings" and not processes_naming(os.path.join(case, "output", "run-received")):
        return ["the local SMTP server is not running while the run is under way"]
    return []


def run_case(script, bin_folder, base, password_file, name, job, stop):
    """stop is "closed" (its output goes into a pipe nobody reads, from the start), "reader" (the
    reader of its output goes half-way, as "| head -1" does), a signal sent to the run's process
    group half-way (a terminal's Ctrl-C, a hang-up...) or "killed" (the script alone killed
    outright half-way, which leaves its folder: only its processes must go). Returns the problems
    found."""
    case = os.path.join(base, name)
    tmp, output = os.path.join(case, "tmp"), os.path.join(case, "output")
    os.makedirs(tmp)
    os.makedirs(output)
    env = dict(os.environ, TMPDIR=tmp, VO_RUN_BIN=bin_folder, VO_RUN_OUTPUT=output)
    listener = socket.create_server(("127.0.0.1", 0))
    arguments = start_run(case, job, listener.getsockname()[1], password_file)
    problems = []
    reader, writer = os.pipe()
    if stop == "closed":
        os.close(reader)
        reader = None
    with open(os.path.join(case, "stderr.txt"), "w+") as errors:
        run = subprocess.Popen(["/bin/sh", script, *arguments], stdout=writer, stderr=errors,
                               env=env, start_new_session=True)
        os.close(writer)
        connection = None
        try:
            if stop != "closed":
                connection = wait_for_connection(listener, run)
                if connection is None:
                    problems.append("the run ended before it sent anything")
                else:
                    problems += check_under_way(case, job, tmp)
                    if stop == "reader":
                        os.close(reader)
                        reader = None
                    elif stop == "killed":
                        os.kill(run.pid, signal.SIGKILL)
                    else:
                        os.killpg(run.pid, stop)
                    # The program goes on, if it still runs: its server hangs up.
                    connection.close()
            listener.close()
            status = run.wait(timeout=DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            status = run.wait()
            problems.append(f"the run did not end within {DEADLINE_SECONDS} s")
        finally:
            listener.close()
            if connection is not None:
                connection.close()
            if reader is not None:
                os.close(reader)
        if stop == "killed":
            # What the script started ends by itself once the script is gone.
            alive = wait_until_gone(case)
        else:
            alive = processes_naming(case)
            left = os.listdir(tmp)
            if left:
                problems.append(f"left in its TMPDIR: {left}")
            if status <= 0:
                problems.append(f"exit status {status}: the run ended without an error status of its own")
        if alive:
            problems.append("processes of the run still alive:\n    " + "\n    ".join(alive))
            for line in alive:
                try:
                    os.kill(int(line.split(":")[0]), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        print(f"{name} ({job}): exit status {status}" + ("" if not problems else "; " + "; ".join(problems)))
        if problems:
            errors.seek(0)
            print("  its error output:\n" + errors.read())
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    script, bin_folder = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    # A quit signal dumps the core of the processes it ends; a core of the run holds its password.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    cases = [
        ("closed-pipe", "samples", "closed"),
        ("reader-goes", "settings", "reader"),
        ("hang-up", "account", signal.SIGHUP),
        ("ctrl-c", "settings", signal.SIGINT),
        ("quit", "settings", signal.SIGQUIT),
        ("terminate", "account", signal.SIGTERM),
        ("killed", "settings", "killed"),
    ]
    with tempfile.TemporaryDirectory(prefix="run-check.") as base:
        password_file = os.path.join(base, "password")
        with open(password_file, "w") as f:
            f.write("s3cret pass\n")
        failed = [name for name, job, stop in cases
                  if run_case(script, bin_folder, base, password_file, name, job, stop)]
    if failed:
        print("not cleaned up after: " + ", ".join(failed))
        return 1
    print("every run left nothing behind")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
