// The public mail manager the plug-in sends with: the SMTP account settings and SendEmail of
// a VoEmail. Texts are UTF-8 or ANSI by the Utf8 flag; the work is done by one ClsMailMan.
#pragma once

#include "lib/runtime/PublicWrappers.h"

#include <cstdint>

namespace vorlane {

class ClsMailMan;
class VoEmail;

class VoMailMan : public VoClassWithCallbacks {
public:
    VoMailMan();
    ~VoMailMan() override;

    bool SendEmail(VoEmail &email);
    bool CloseSmtpConnection();
    void put_SmtpHost(const char *host);
    void put_SmtpUsername(const char *name);
    void put_SmtpPassword(const char *password);
    void put_SmtpPort(int32_t port);
    void put_SmtpSsl(bool on);
    void put_StartTLS(bool on);
    // Upgrade with STARTTLS whenever the server offers it (on by default).
    void put_StartTLSifPossible(bool on);
    void put_AutoFix(bool on);

    // The implementation; null when the wrapper is not valid.
    ClsMailMan *getMailMan() const;

private:
    // The implementation when it is there and valid.
    ClsMailMan *checked() const;
};

} // namespace vorlane
