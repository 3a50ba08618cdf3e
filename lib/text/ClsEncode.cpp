/*
 * Turns binary data into text and back according to the selected encoding id (m_encodingId).
 * Encoding either canonicalizes through itidaCanonicalize or hands the uu mode, uu file name and
 * charset to encodeByEncodingId. Decoding with the uu encoding stores the mode and file name it
 * read back into those same fields, so a later encode reuses them.
 */
#include "lib/text/ClsEncode.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/NamedEncoding.h"
#include "lib/text/ItidaCanonical.h"

namespace vorlane {

_clsEncode::_clsEncode()
{
    // Defaults used when encoding before any uu decode has replaced them: mode "644", file name
    // "file.dat", charset utf-8.
    m_uuMode.append("644");
    m_uuFilename.appendUtf8("file.dat");
    m_charset.appendUtf8("utf-8");
}

bool _clsEncode::encodeBinary(const DataBuffer &data, XString &text, bool append, LogBase &log)
{
    // With append false the caller's text is cleared first, even if encoding then fails.
    if (!append)
        text.clear();
    StringBuffer out;
    bool ok;
    // The kItida branch ignores the uu and charset settings and writes the canonical bytes as the
    // text.
    if (m_encodingId == EncodingId::kItida) {
        DataBuffer canon;
        ok = itidaCanonicalize(data, canon, log);
        out.appendDb(canon);
    } else {
        EncoderSettings settings;
        settings.uuMode = m_uuMode.getString();
        settings.uuFilenameAnsi = m_uuFilename.getAnsi();
        settings.charset = m_charset.getUtf8();
        ok = encodeByEncodingId(m_encodingId, data, settings, out, log);
    }
    if (!ok)
        return false;
    // If appending the output fails, the call still succeeds only when there was nothing to
    // append.
    return text.appendSbUtf8(out) || out.isEmpty();
}

bool _clsEncode::decodeString(XString &text, DataBuffer &data, bool append, LogBase &log)
{
    StringBuffer mode;
    StringBuffer name;
    if (!decodeTextByEncodingId(m_encodingId, text, data, append, log, &mode, &name))
        return false;
    // Only the uu decoder fills mode and name; other encodings leave the stored uu settings alone.
    if (m_encodingId == EncodingId::kUu) {
        m_uuMode.setFromSb(mode);
        m_uuFilename.clear();
        m_uuFilename.appendAnsi(name.getString());
    }
    return true;
}

} // namespace vorlane
