// Header values from outside (recipient lists taken from documents, Content-Type values) through
// the address parsers, the field post-processing and renderers, and the Content-Type parser.
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/mime/ContentType.h"
#include "lib/mime/EmailAddress.h"
#include "lib/mime/MimeField.h"
#include "lib/core/Charset.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vorlane;

// Byte 0 is a mode byte and the rest is the header text. That one text feeds the address-list
// parser, the single-address loader, three header fields and the Content-Type parser in turn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Empty input has no mode byte. Inputs over 20000 bytes are dropped.
    if (size == 0 || size > 20000)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    LogNull log;
    static const int32_t kCodePages[] = {65001, 20127, 28591, 932, 50220, 1252, 20866, 1200};
    // data[0] % 8 uses the low three bits to pick one of the eight code pages. Bit 3 (value 8) and
    // bit 4 (value 16) drive the separate flags below.
    const int32_t codePage = kCodePages[data[0] % 8];

    ExtPtrArray list;
    // The list owns the parsed address objects, so they are released with it.
    list.setOwnsObjects(true);
    _voEmailAddress::parseEmailAddressList(text.c_str(), list, 0, log);
    StringBuffer out;
    _voEmailAddress::emitAsMimeField(list, codePage, true, true, (data[0] & 8) != 0, out, log);

    _voEmailAddress single;
    single.loadSingleEmailAddr(text.c_str(), 0, log);

    MimeControl control;
    // Bit 4 clear means e-mail header rules; bit 4 set means HTTP header rules.
    control.m_emailHeader = (data[0] & 16) == 0;
    control.m_httpHeader = !control.m_emailHeader;
    for (const char *name : {"To", "Subject", "Content-Disposition"}) {
        MimeField f;
        f.mfSetContents(name, text.c_str(), control, log);
        f.emitMfEncoded(out, codePage, control, log);
    }

    _voContentType ct;
    _voCharset charset;
    ct.parseValue(text.c_str(), charset);
    // Cleared so that out holds only the Content-Type rendering.
    out.clear();
    ct.renderValue(out, charset, true, true);
    return 0;
}
