// 1,000 messages of 50 KB sent over one SMTP session to a loopback server that discards
// them: the mail manager's SendMimeBytes (with and without pipelining) and its SendEmail of
// an e-mail object of that size; then python3's smtplib doing the same against the same
// server (bench/smtp_python.py), with both rates side by side.
#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/mail/ClsMailMan.h"
#include "lib/mime/ClsEmail.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace vorlane;

namespace {

// 1,000 messages with a target size of 51,200 bytes; message() stops a little below that, and the
// byte count reported uses this figure.
constexpr int kMessages = 1000;
constexpr size_t kMessageSize = 50 * 1024;

// Answers every command at once and throws the message data away; one thread per connection.
class DiscardSmtpServer {
public:
    // The value-initialised address has port 0, so the kernel picks a free loopback port, and
    // getsockname reads it back. One thread accepts connections and hands each one to a detached
    // thread.
    DiscardSmtpServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        // The loop ends when accept fails, which the destructor causes, or when m_stop is already
        // set; a connection accepted at that point is not served.
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(m_listen, nullptr, nullptr);
                if (c < 0 || m_stop)
                    break;
                std::thread([c] { serve(c); }).detach();
            }
        });
    }
    // The order matters: the flag is set first, shutdown makes the blocked accept return, the join
    // waits for that thread, and only then is the descriptor closed. Detached connection threads
    // are not waited for; they use only their own descriptor and static members.
    ~DiscardSmtpServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }

private:
    // Replies to the commands of one read go out together, as pipelining servers send them.
    static void serve(int c)
    {
        // TCP_NODELAY sends each batch of small replies at once instead of holding it back behind
        // unacknowledged data.
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string out = "220 discard ESMTP\r\n";
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        // Receives up to 1 MiB at a time; the command line in progress and the data tail carry
        // over between reads.
        std::vector<char> buf(1 << 20);
        std::string line;
        bool inData = false;
        uint64_t tail = 0; // the last bytes of the data, to find CR LF . CR LF across reads
        for (;;) {
            const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            out.clear();
            bool quit = false;
            for (ssize_t i = 0; i < n; ++i) {
                const char b = buf[static_cast<size_t>(i)];
                if (inData) {
                    // Skip ahead to the next line end: only there can the data end.
                    const void *lf = memchr(buf.data() + i, '\n', static_cast<size_t>(n - i));
                    // With no line end left in this read, the last byte stands in for it, so the
                    // bytes that end the read still enter tail for the next read.
                    const ssize_t at = lf == nullptr ? n - 1 : static_cast<const char *>(lf) - buf.data();
                    // Only the up to five bytes ending at that position are shifted in, because
                    // the terminator is five bytes long. For a short line the start is clamped to
                    // i and tail keeps the bytes before it. Example: after CR LF, a line ".\r\n"
                    // adds 2E 0D 0A and gives 0D0A2E0D0A.
                    for (ssize_t k = at > i + 4 ? at - 4 : i; k <= at; ++k)
                        tail = (tail << 8) | static_cast<unsigned char>(buf[static_cast<size_t>(k)]);
                    // The loop's ++i then steps past the line end. Commands that the client
                    // pipelined after the terminator in the same read are parsed as commands
                    // below.
                    i = at;
                    if (endOfData(tail)) {
                        inData = false;
                        out += "250 queued\r\n";
                    }
                    continue;
                }
                line += b;
                if (b != '\n')
                    continue;
                // Only the first four characters decide the reply, upper-cased. Every other
                // command, such as MAIL or RCPT, gets 250.
                const std::string verb = upper(line.substr(0, 4));
                if (verb == "EHLO") {
                    // Advertising PIPELINING lets a client that supports it send its commands in
                    // batches.
                    out += "250-discard\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
                } else if (verb == "DATA") {
                    out += "354 go ahead\r\n";
                    inData = true;
                    tail = 0x0D0A; // the data starts at the beginning of a line
                } else if (verb == "QUIT") {
                    out += "221 bye\r\n";
                    quit = true;
                } else {
                    out += "250 ok\r\n";
                }
                line.clear();
            }
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            // The bye is sent before leaving; any bytes after QUIT in that read are ignored.
            if (quit)
                break;
        }
        ::close(c);
    }
    static std::string upper(std::string s)
    {
        for (char &ch : s)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        return s;
    }
    // The last five bytes were CR LF . CR LF.
    static bool endOfData(uint64_t tail) { return (tail & 0xFFFFFFFFFFull) == 0x0D0A2E0D0Aull; }

    int m_listen = -1;
    int m_port = 0;
    // Atomic because the destructor's thread writes it while the accept thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A 50 KB message: a header, a short text and a base64-looking attachment, with a few lines
// that need dot-stuffing.
std::string message()
{
    std::string m = "From: Billing Office <billing@example.com>\r\n"
                    "To: Customer <customer@example.com>\r\n"
                    "Subject: Invoice for December\r\n"
                    "MIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                    "\r\n"
                    "--b1\r\nContent-Type: text/plain\r\n\r\nHello,\r\n.please find the invoice attached.\r\n"
                    "--b1\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // Fixed seed: every call builds identical bytes. Each character takes bits 16 to 21 of the
    // generator as an index into the 64-character alphabet.
    uint32_t x = 12345;
    static const char *const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Adds 78-byte lines, 76 characters and CR LF, until the size reaches 51,000. The closing
    // boundary then adds 8, for a final length between 51,008 and 51,085.
    while (m.size() < kMessageSize - 200) {
        for (int i = 0; i < 76; ++i) {
            x = x * 1103515245 + 12345;
            m += kAlphabet[(x >> 16) & 63];
        }
        m += "\r\n";
    }
    m += "--b1--\r\n";
    return m;
}

// Returns a new mail manager set up for the loopback server; the caller releases it with
// decRefCount.
ClsMailMan *mailManFor(int port, bool pipelining)
{
    ClsMailMan *m = ClsMailMan::createNew();
    XString host;
    host.setFromUtf8("127.0.0.1");
    m->put_SmtpHost(host);
    m->smtp().smtpPort = port;
    m->SmtpPipelining = pipelining;
    return m;
}

// Builds the message and addresses before starting the clock, so only the sends are timed. It
// returns messages per second, for example 1,000 sent in 0.5 s gives 2,000, or 0 if any send
// failed.
double sendMimeRate(int port, bool pipelining, int count)
{
    ClsMailMan *m = mailManFor(port, pipelining);
    const std::string mime = message();
    DataBuffer bytes;
    bytes.append(mime.data(), static_cast<uint32_t>(mime.size()));
    XString from, to;
    from.setFromUtf8("billing@example.com");
    to.setFromUtf8("customer@example.com");
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    for (int i = 0; i < count; ++i)
        sent += m->SendMimeBytes(from, to, bytes, nullptr) ? 1 : 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The connection is closed after the clock has stopped, so closing is not part of the rate.
    m->CloseSmtpConnection(nullptr);
    m->decRefCount();
    return sent == count ? count / seconds : 0;
}

// A new server is started for each run. Argument 1 sends with pipelining and 0 without. The one
// iteration sends all 1,000 messages, and the items and bytes set below let the benchmark report
// rates.
void SendMimeBytes(benchmark::State &state)
{
    DiscardSmtpServer server;
    for (auto _ : state)
        benchmark::DoNotOptimize(sendMimeRate(server.port(), state.range(0) != 0, kMessages));
    state.SetItemsProcessed(state.iterations() * kMessages);
    // Uses the nominal 51,200 bytes per message, not the built message's exact length.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessages * kMessageSize));
}
// Real time, because the work happens on the server's threads and in socket waits rather than in
// this thread's CPU time.
BENCHMARK(SendMimeBytes)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An e-mail object with a 50 KB attachment, rendered while it is sent.
void SendEmail(benchmark::State &state)
{
    DiscardSmtpServer server;
    ClsMailMan *m = mailManFor(server.port(), true);
    ClsEmail *e = ClsEmail::createNew();
    XString name, address, subject, body, path, type;
    address.setFromUtf8("customer@example.com");
    e->AddTo(name, address);
    address.setFromUtf8("billing@example.com");
    e->put_FromAddress(address);
    subject.setFromUtf8("Invoice for December");
    e->put_Subject(subject);
    body.setFromUtf8("Hello,\r\nplease find the invoice attached.\r\n");
    e->put_Body(body);
    testsupport::TempFile pdf("invoice.pdf");
    {
        std::ofstream out(pdf.path(), std::ios::binary);
        uint32_t x = 777;
        for (size_t i = 0; i < 37 * 1024; ++i) {
            x = x * 1103515245 + 12345;
            out.put(static_cast<char>(x >> 16));
        }
    }
    path.setFromUtf8(pdf.path().c_str());
    // The name and the content type passed here are left empty.
    e->AddFileAttachment(path, type);
    for (auto _ : state) {
        if (!m->SendEmail(e, nullptr))
            state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations());
    m->CloseSmtpConnection(nullptr);
    e->decRefCount();
    m->decRefCount();
}
// Each iteration renders and sends the one e-mail object through the same mail manager, 1,000
// times in all.
BENCHMARK(SendEmail)->Iterations(kMessages)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::string scriptPath()
{
    // VO_BENCH_DIR must be defined at build time as a string literal.
    return std::string(VO_BENCH_DIR) + "/smtp_python.py";
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Runs after the registered benchmarks, on a fresh server, so that the two send modes and
    // python3 meet the same kind of server one after another.
    DiscardSmtpServer server;
    const double pipelined = sendMimeRate(server.port(), true, kMessages);
    const double plain = sendMimeRate(server.port(), false, kMessages);
    testsupport::TempFile file("message.eml");
    {
        std::ofstream(file.path(), std::ios::binary) << message();
    }
    // The port, the quoted path of the message file and the count go to the script. It is expected
    // to print "messages_per_second" followed by a number.
    const std::string figures = testsupport::runCommand("/usr/bin/python3 " + scriptPath() + " " +
                                                        std::to_string(server.port()) + " '" + file.path() + "' " +
                                                        std::to_string(kMessages))
                                    .out;
    // If the script's output does not match, the python3 rate stays 0 and the ratio line is left
    // out.
    double python = 0;
    std::sscanf(figures.c_str(), "messages_per_second %lf", &python);
    std::printf("\n%d messages of %zu KB over one session\n", kMessages, kMessageSize / 1024);
    std::printf("%-32s %12.1f messages/s\n", "ours, pipelining", pipelined);
    std::printf("%-32s %12.1f messages/s\n", "ours, without pipelining", plain);
    std::printf("%-32s %12.1f messages/s\n", "python3 smtplib", python);
    if (python > 0)
        std::printf("%-32s %12.1fx / %.1fx\n", "ratio (pipelining / without)", pipelined / python, plain / python);
    return 0;
}
