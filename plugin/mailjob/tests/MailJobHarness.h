// What the end-to-end mail-job tests share: sample PDFs made with reportlab, a settings file in a
// configuration folder of the test's own, the host program run over documents, an SMTP server
// (python3-aiosmtpd on 127.0.0.1) that can refuse a recipient or drop the connection, and the
// received messages read back with python3's email package.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

extern char **environ;

namespace mailjobtest {

using vorlane::testsupport::CommandResult;
using vorlane::testsupport::readFile;
using vorlane::testsupport::runCommand;
using vorlane::testsupport::TempDir;

inline std::string quote(const std::string &text) { return "'" + text + "'"; }

// An SMTP server that keeps every accepted message as N.eml and N.env (sender, then one
// recipient a line). refuse: a recipient it answers 550; dropAt: the number of the DATA command
// (from 1) at which it drops the connection instead of answering.
class FaultySmtpServer {
public:
    explicit FaultySmtpServer(const std::string &refuse = "", int dropAt = 0) : m_dir("smtp") {
        const std::string script = m_dir.path() + "/server.py", portFile = m_dir.path() + "/port";
        std::ofstream(script) << R"PY(
import asyncio, os, sys
from aiosmtpd.smtp import SMTP
outdir, refuse, drop_at, portfile = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
class Handler:
    def __init__(self):
        self.accepted = 0
        self.data = 0
    async def handle_RCPT(self, server, session, envelope, address, options):
        if refuse and address.lower() == refuse.lower():
            return '550 5.1.1 <%s>: Recipient address rejected: no such user' % address
        envelope.rcpt_tos.append(address)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        self.data += 1
        if self.data == drop_at:
            server.transport.abort()
            return '451 dropped'
        self.accepted += 1
        base = os.path.join(outdir, str(self.accepted))
        with open(base + '.env', 'w') as f:
            f.write(envelope.mail_from + '\n' + ''.join(r + '\n' for r in envelope.rcpt_tos))
        with open(base + '.eml', 'wb') as f:
            f.write(envelope.original_content)
        return '250 OK'
async def main():
    handler = Handler()
    server = await asyncio.get_running_loop().create_server(
        lambda: SMTP(handler, hostname='smtp.test'), '127.0.0.1', 0)
    with open(portfile + '.tmp', 'w') as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(portfile + '.tmp', portfile)
    await server.serve_forever()
asyncio.run(main())
)PY";
        vorlane::testsupport::startServerAwaitingPort(
            {"/usr/bin/python3", script, m_dir.path(), refuse, std::to_string(dropAt), portFile}, portFile, m_pid, m_port);
    }
    ~FaultySmtpServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    FaultySmtpServer(const FaultySmtpServer &) = delete;
    FaultySmtpServer &operator=(const FaultySmtpServer &) = delete;

    bool ready() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string emlPath(int n) const { return m_dir.path() + "/" + std::to_string(n) + ".eml"; }
    std::string envelope(int n) const { return readFile(m_dir.path() + "/" + std::to_string(n) + ".env"); }
    int count() const {
        int n = 0;
        while (!readFile(emlPath(n + 1)).empty())
            ++n;
        return n;
    }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

// One received message as python3's email package reads it; attachments saved beside it.
struct ReceivedMessage {
    std::map<std::string, std::string> headers; // "from", "to", "cc", "subject"; "body-type" of the text part
    std::string body;                            // the text part, decoded
    std::vector<std::pair<std::string, std::string>> attachments; // file name, saved path
};

inline ReceivedMessage readMessage(const std::string &eml, const std::string &saveFolder) {
    const std::string script = saveFolder + "/read.py";
    std::ofstream(script) << R"PY(
import email, email.policy, os, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
for key in ('from', 'to', 'cc', 'subject'):
    print('H', key, str(m.get(key, '')).replace('\n', ' '), sep='\t')
body = m.get_body(preferencelist=('plain', 'html'))
if body is not None:
    print('H', 'body-type', body.get_content_type(), sep='\t')
    print('B', body.get_content().replace('\r', '').replace('\n', '\\n'), sep='\t')
for i, part in enumerate(m.iter_attachments()):
    path = os.path.join(sys.argv[2], 'att-%d-%s' % (i, os.path.basename(sys.argv[1])))
    open(path, 'wb').write(part.get_payload(decode=True))
    print('A', part.get_filename(), path, sep='\t')
)PY";
    const CommandResult r = runCommand("/usr/bin/python3 " + quote(script) + " " + quote(eml) + " " + quote(saveFolder));
    ReceivedMessage m;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t'))
            f.push_back(field);
        if (f.size() >= 2 && f[0] == "H")
            m.headers[f[1]] = f.size() > 2 ? f[2] : "";
        else if (f.size() == 2 && f[0] == "B")
            m.body = f[1];
        else if (f.size() == 3 && f[0] == "A")
            m.attachments.emplace_back(f[1], f[2]);
    }
    return m;
}

// A folder with sample documents, a settings file and the host program run over the documents.
class MailJobWorkspace {
public:
    MailJobWorkspace() : m_dir("mailjob") {}

    const std::string &path() const { return m_dir.path(); }
    std::string settingsFolder() const { return path() + "/config/Tolvane/Dispatchery"; }
    std::string activityLog() const { return readFile(settingsFolder() + "/DispatcheryLog.txt"); }

    // One PDF per entry: file name (without ".pdf") and the lines of its first page.
    bool makePdfs(const std::vector<std::pair<std::string, std::vector<std::string>>> &documents) {
        std::ostringstream py;
        py << "import sys\nfrom reportlab.pdfgen import canvas\n";
        for (const auto &[name, lines] : documents) {
            py << "c = canvas.Canvas(sys.argv[1] + '/" << name << ".pdf')\n";
            int y = 760;
            for (const std::string &line : lines) {
                if (line == "\f") { // a new page
                    py << "c.showPage()\n";
                    y = 760;
                    continue;
                }
                py << "c.drawString(72, " << y << ", '" << line << "')\n";
                y -= 20;
            }
            py << "c.save()\n";
        }
        std::ofstream(path() + "/make.py") << py.str();
        return runCommand("/usr/bin/python3 " + quote(path() + "/make.py") + " " + quote(path()) + " 2>&1").exit == 0;
    }
    std::string pdf(const std::string &name) const { return path() + "/" + name + ".pdf"; }

    // The settings file with one configuration "Job": its keys (cabinet text, one per line, the
    // "EmailServer" sub-cabinet included) and keys of the whole file.
    void writeSettings(const std::string &configurationKeys, const std::string &fileKeys = "") {
        runCommand("mkdir -p " + quote(settingsFolder()));
        std::ofstream(settingsFolder() + "/Dispatchery.cfs")
            << "# Dispatchery cabinet\n\"DefaultConfiguration\" text \"Job\"\n"
            << fileKeys << "\"Settings\" cabinet {\n    \"NumItems\" int 1\n    \"0\" cabinet {\n"
            << "        \"Name\" text \"Job\"\n"
            << configurationKeys << "    }\n}\n";
    }

    // The batch command over the documents, with HOME and the configuration folder the test's own.
    CommandResult runBatch(const std::vector<std::string> &names) const {
        std::vector<std::string> paths;
        for (const std::string &name : names)
            paths.push_back(pdf(name));
        return runBatchOn(paths);
    }
    // The same over paths as a user types them, from the working folder given (relative paths count
    // from there; none: the test's own).
    CommandResult runBatchOn(const std::vector<std::string> &paths, const std::string &workingFolder = "") const {
        std::string command = (workingFolder.empty() ? "" : "cd " + quote(workingFolder) + " && ") + "HOME=" +
                              quote(path()) + " XDG_CONFIG_HOME=" + quote(path() + "/config") +
                              " '" VO_BINARY_DIR "/bin/dispatchery' TLVN_DispatcheryBatchCommand";
        for (const std::string &given : paths)
            command += " " + quote(given);
        return runCommand(command + " 2>&1");
    }

private:
    TempDir m_dir;
};

// The key of a stored password ("PasswordSafe"): the MD5 of the pass phrase, by md5sum.
inline std::string passwordKeyOf(const std::string &phrase) {
    return runCommand("printf '%s' " + quote(phrase) + " | md5sum").out.substr(0, 32);
}

// A password in its stored form ("PasswordSafe") as openssl makes it: RC4 under the phrase's key.
inline std::string storedPasswordForm(const std::string &password, const std::string &phrase) {
    return runCommand("printf '%s' " + quote(password) + " | openssl enc -rc4 -K " + passwordKeyOf(phrase) +
                      " -provider legacy -provider default | base64 -w0")
        .out;
}

// The "EmailServer" sub-cabinet of an SMTP account on 127.0.0.1.
inline std::string smtpAccount(int port, const std::string &extra = "") {
    return "        \"EmailServer\" cabinet {\n            \"Host\" text \"127.0.0.1\"\n            \"Port\" int " +
           std::to_string(port) + "\n            \"EmailAddress\" text \"billing@vendor.example\"\n" + extra +
           "        }\n";
}

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// How many times part stands in text, not overlapping.
inline int countOf(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The subject and message of the invoice settings the batch tests send with.
inline constexpr char kInvoiceTemplates[] = "        \"EmailSubjectW\" text \"Your invoice {filename}\"\n"
                                            "        \"EmailMessageW\" text \"Please find the invoice attached.\"\n";

// A stand-in for the mail submission program in the workspace: each call leaves its arguments
// (args-N) and its message (message-N) in the folder "submitted".
inline std::string writeSendmailStandIn(const MailJobWorkspace &ws) {
    const std::string path = ws.path() + "/sendmail", folder = ws.path() + "/submitted";
    runCommand("mkdir -p " + quote(folder));
    std::ofstream(path) << "#!/bin/sh\nn=$(ls " << quote(folder) << " | wc -l)\n"
                        << "printf '%s\\n' \"$@\" > " << quote(folder) << "/args-$n\n"
                        << "cat > " << quote(folder) << "/message-$n\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

} // namespace mailjobtest
