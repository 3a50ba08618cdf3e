// An ordered collection of e-mails, each in a container that holds the e-mail or its MIME
// text. Renders itself as XML (last e-mail first) and sorts by subject, date, sender or
// first recipient. The POP3 methods of the mail manager return bundles; its bundle send and
// bundle delete take one.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/VorlaneObject.h"
#include "lib/runtime/ClsBase.h"

#include <cstdint>

namespace vorlane {

class ClsEmail;
class _clsEmailContainer;

class ClsEmailBundle : public ClsBase, public VorlaneQSorter {
public:
    static constexpr int32_t kClassType = 9;

    // Sort codes: ascending and descending by each key.
    enum SortCode : int32_t {
        kSubjectAscending = 0x3C,
        kDateAscending = 0x3D,
        kFromAscending = 0x3E,
        kToAscending = 0x3F,
        kSubjectDescending = 0x40,
        kDateDescending = 0x41,
        kFromDescending = 0x42,
        kToDescending = 0x43,
    };

    // An empty bundle; null when memory runs out.
    static ClsEmailBundle *createNew();
    ~ClsEmailBundle() override;

    int32_t numEmails();
    // Appends the e-mail, taking over the caller's reference; false for none or when no
    // container can be made (the e-mail is then not in the bundle).
    bool addEmailNoLog(ClsEmail *email);
    // Appends a container the bundle then owns (one filled from MIME text, say).
    bool addContainer(_clsEmailContainer *container);
    // The e-mail at the index with one reference for the caller; null for an index without
    // a container.
    ClsEmail *getEmailReference(int32_t index, LogBase &log);
    // "<email_bundle>\n", the e-mails' XML forms from the last to the first, "</email_bundle>\n".
    bool toXml(StringBuffer &out, LogBase &log);
    bool getXmlText(XString &out);
    void clearEmails();
    // Sorts the containers in place by one of the sort codes (an unknown code sorts by the
    // first To recipient, descending).
    void sortEmails(int32_t code);

    bool getAsText(XString &out) override { return getXmlText(out); }
    void clearContents() override { clearEmails(); }
    int32_t qsortCompare(int32_t code, const void *a, const void *b) override;

private:
    ClsEmailBundle();

    ExtPtrArray m_emails;
};

} // namespace vorlane
