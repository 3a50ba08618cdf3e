// The settings block shared by all nodes of one message: the message charset and the S/MIME
// state. Reference counted; every node and the e-mail object hold one reference each.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/XString.h"
#include "lib/core/Charset.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class Email2;
class LogBase;
class StringBuffer;
class SystemCerts;

class _voEmailCommon : public RefCountedObject {
public:
    // A new block with the count 1, or null.
    static _voEmailCommon *createNewObject();
    ~_voEmailCommon() override;

    // A new root sharing this block, loaded from MIME text; null for an invalid text or when
    // the load is refused. dropSource empties the text once it is parsed.
    Email2 *createFromMimeText(StringBuffer &text, bool dropSource, bool unwrap, SystemCerts *certs, LogBase &log,
                               bool utf8);
    // The same from the bytes of a POP3 RETR answer (final dot line and dot-stuffing undone
    // in place).
    Email2 *createFromPop3(DataBuffer &bytes, bool unwrap, SystemCerts *certs, LogBase &log);
    // An attachment part of the bytes ("attach.dat" when the name is empty; the type from
    // the name's extension when none is given).
    Email2 *createAttachmentPart(const char *fileName, const char *contentType, const void *bytes, uint32_t n,
                                 LogBase &log);

    _voCharset m_charset;
    XString m_preferredCharset;
    int32_t m_pop3MsgNum = -1;
    bool m_receivedSecure = false;
    bool m_signaturesValid = false;
    bool m_decrypted = false;
    uint32_t m_numSigned = 0;
    uint32_t m_numEncrypted = 0;
    ExtPtrArray m_signerCerts;
    ExtPtrArray m_decryptCerts;
    bool m_sendSigned = false;
    bool m_sendEncrypted = false;
    // Null: the signing certificate is looked up by the From address.
    RefCountedObject *m_signingCert = nullptr;
    ExtPtrArray m_encryptCerts;

private:
    _voEmailCommon();
};

} // namespace vorlane
