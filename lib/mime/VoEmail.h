// The public e-mail object the plug-in builds messages with. Texts are UTF-8 or ANSI by the
// Utf8 flag; every method forwards to one ClsEmail operation.
#pragma once

#include "lib/runtime/PublicWrappers.h"

#include <cstdint>

namespace vorlane {

class ClsEmail;

class VoEmail : public VoMultiByteBase {
public:
    VoEmail();
    ~VoEmail() override;

    bool AddTo(const char *name, const char *address);
    bool AddCC(const char *name, const char *address);
    bool AddBcc(const char *name, const char *address);
    bool AddFileAttachment(const char *path, VoString &contentType);
    // The chosen content type in a result slot, or null on failure.
    const char *AddFileAttachmentStr(const char *path);
    void AddAttachmentHeader(int32_t index, const char *name, const char *value);
    void AddHeaderField(const char *name, const char *value);
    bool AddHtmlAlternativeBody(const char *html);
    bool AddPlainTextAlternativeBody(const char *text);
    void SetHtmlBody(const char *html);
    bool SaveEml(const char *path);
    void put_Body(const char *text);
    void put_Charset(const char *name);
    void put_From(const char *text);
    void put_FromAddress(const char *address);
    void put_FromName(const char *name);
    void put_ReplyTo(const char *text);
    void put_Subject(const char *text);

    // The implementation (for the mail manager); null when the wrapper is not valid.
    ClsEmail *getEmail() const;

private:
    ClsEmail *impl();
    void text(XString &xs, const char *s) const { xs.setFromUtf8OrAnsi(s != nullptr ? s : "", m_utf8); }
    template <class Call> bool forward(Call call);
    template <class Call> void forwardSetSuccess(Call call);
    template <class Call> void forwardUntouched(Call call);
};

} // namespace vorlane
