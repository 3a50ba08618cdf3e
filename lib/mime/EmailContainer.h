// One e-mail of a bundle: a finished e-mail object, or the MIME text of one from which the
// object is built only when it is asked for (whole, or from the header alone), plus the Bcc
// recipients that the MIME text cannot carry.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

class ClsEmail;
class LogBase;
class SystemCerts;

class _clsEmailContainer : public VorlaneObject {
public:
    // Null when memory runs out.
    static _clsEmailContainer *createNew();
    ~_clsEmailContainer() override;
    _clsEmailContainer(const _clsEmailContainer &) = delete;
    _clsEmailContainer &operator=(const _clsEmailContainer &) = delete;

    // Deletes the MIME text, releases both e-mails and deletes the Bcc pairs.
    void clear();
    // Holds the e-mail, taking over the caller's reference; the e-mail already held changes
    // nothing.
    void setEmail(ClsEmail *email);
    // Holds MIME text (the container takes the buffer) in place of whatever it held.
    void setMimeText(StringBuffer *text);
    // A Bcc recipient added to every e-mail built from the MIME text.
    bool addBcc(const char *name, const char *address);

    // The whole e-mail with one reference for the caller. dropSource forgets the MIME text
    // and the Bcc pairs once the e-mail is built from them.
    ClsEmail *getFromEmailContainer(SystemCerts *certs, bool dropSource, LogBase &log);
    // The whole e-mail when one is held, else one built from the header of the MIME text,
    // with one reference for the caller.
    ClsEmail *getHeaderOnlyEmail(bool dropSource, LogBase &log);
    void applyBccList(ClsEmail *email);

private:
    _clsEmailContainer();
    // Holds a new empty e-mail and returns it with a reference for the caller.
    ClsEmail *holdNewEmail(ClsEmail *&slot);
    void dropSourceText();

    StringBuffer *m_mimeText = nullptr;
    ClsEmail *m_email = nullptr;
    ClsEmail *m_headerOnlyEmail = nullptr;
    ExtPtrArray m_bccList;
};

} // namespace vorlane
