// Shared set-up of the mail tests: a mail manager pointed at a loopback server, and the
// texts the tests read back from it.
#pragma once

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/mail/ClsMailMan.h"

#include <string>
#include <vector>

namespace vorlane::mailtest {

// rfind starting at position 0 can only match at the start, so this is a prefix test; an empty p
// always gives true.
inline bool startsWith(const std::string &s, const std::string &p) { return s.rfind(p, 0) == 0; }

// The bytes of base64 text (an AUTH exchange's payload, say).
inline std::string unbase64(const std::string &s)
{
    // The decoder fills d, and its bytes are copied out unchanged, NULs included.
    DataBuffer d;
    ContentCoding::decodeBase64ToDb(s.data(), static_cast<uint32_t>(s.size()), d);
    return std::string(reinterpret_cast<const char *>(d.getData()), d.getSize());
}

// Owns one reference to a new mail manager aimed at 127.0.0.1:port.
class MailMan {
public:
    // Each test gets a fresh manager aimed at loopback, with HELO/EHLO name "client.test" and only
    // the port varying.
    explicit MailMan(int port)
    {
        m_man = ClsMailMan::createNew();
        XString host;
        host.setFromUtf8("127.0.0.1");
        m_man->put_SmtpHost(host);
        m_man->smtp().smtpPort = port;
        m_man->smtp().heloHostname.setString("client.test");
    }
    // Releases the one reference taken by createNew; copying is deleted so that release happens
    // only once.
    ~MailMan() { m_man->decRefCount(); }
    MailMan(const MailMan &) = delete;
    MailMan &operator=(const MailMan &) = delete;
    ClsMailMan *operator->() { return m_man; }
    ClsMailMan &get() { return *m_man; }

    void login(const char *user, const char *password)
    {
        XString u, p;
        u.setFromUtf8(user);
        p.setFromUtf8(password);
        m_man->put_SmtpUsername(u);
        m_man->put_SmtpPassword(p);
    }

    // Sends raw MIME bytes with the given envelope sender and recipient and no progress callback;
    // the result is the manager's own success flag.
    bool sendMime(const std::string &from, const std::string &to, const std::string &mime)
    {
        XString f, t;
        f.setFromUtf8(from.c_str());
        t.setFromUtf8(to.c_str());
        DataBuffer bytes;
        bytes.append(mime.data(), static_cast<uint32_t>(mime.size()));
        return m_man->SendMimeBytes(f, t, bytes, nullptr);
    }

    std::string failReason() { return m_man->getFailReason().getString(); }
    std::string transcript() { return m_man->getSessionLog().getString(); }
    std::string lastError()
    {
        XString x;
        m_man->get_LastErrorText(x);
        return x.getUtf8();
    }
    std::vector<std::string> accepted() { return list(m_man->getAcceptedRecipients()); }
    std::vector<std::string> rejected() { return list(m_man->getRejectedRecipients()); }

private:
    // Copies each string out of the manager's array, keeping their order.
    static std::vector<std::string> list(const ExtPtrArraySb &a)
    {
        std::vector<std::string> v;
        for (int32_t i = 0; i < a.getSize(); ++i)
            v.push_back(a.sbAt(i)->getString());
        return v;
    }
    ClsMailMan *m_man;
};

// Contains a body line that begins with a dot and a line that is only a dot. The client must
// dot-stuff both, and the server's unstuffed copy should equal this text.
inline const std::string kSimpleMime = "From: a@example.com\r\n"
                                       "To: b@example.com\r\n"
                                       "Subject: hi\r\n"
                                       "\r\n"
                                       "Hello.\r\n"
                                       ".dot line\r\n"
                                       ".\r\n"
                                       "end\r\n";

} // namespace vorlane::mailtest
