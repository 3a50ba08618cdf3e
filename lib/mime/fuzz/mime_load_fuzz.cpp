// MIME text from outside (downloaded mail, .eml files) through the parser and the e-mail loader,
// then the writer over whatever loaded and the loader again over that output. The first byte
// picks text or byte mode and the UTF-8 flag; the bounds are tightened so that deep or large
// inputs reach them quickly.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/EmailCommon.h"
#include "lib/mime/MimeMessage2.h"

#include <cstddef>
#include <cstdint>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 200000)
        return 0;
    MimeLoadLimits limits;
    limits.maxNestingDepth = 40;
    limits.maxDecodedBytes = 4000000;
    setMimeLoadLimits(limits);
    const uint8_t mode = data[0];
    const char *text = reinterpret_cast<const char *>(data) + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    LogNull log;

    MimeMessage2 *parsed = MimeMessage2::createNew();
    StringBuffer clue;
    parsed->loadMimeComplete(text, n, (mode & 1) != 0, clue, log, (mode & 2) != 0);
    parsed->loadFromMimeTextProcessing(log);
    delete parsed;

    ClsEmail *email = ClsEmail::createNew();
    StringBuffer sb;
    sb.appendN(text, n);
    if (email->setFromMimeText(sb, (mode & 4) != 0, nullptr, (mode & 2) != 0, log)) {
        StringBuffer rendered;
        email->renderMime(rendered, nullptr, log);
        StringBuffer xmlText;
        email->getEmailAsXml(true, xmlText, log);
        email->setFromMimeText(rendered, true, nullptr, false, log);
    }
    email->decRefCount();

    _voEmailCommon *common = _voEmailCommon::createNewObject();
    DataBuffer bytes;
    bytes.append(text, n);
    delete common->createFromPop3(bytes, false, nullptr, log);
    common->decRefCount();
    return 0;
}
