// Wrappers of one messaging object each: a property object, a message and a folder.
#pragma once

#include <memory>

#include "platform/framework/FrameworkString.h"
#include "platform/mapi/MapiObjects.h"

class CMapiSession;

// Holds one opened object with its session and entry id. Copying is deleted.
class CMAPIObject {
public:
    CMAPIObject() = default;
    CMAPIObject(const CMAPIObject &) = delete;
    CMAPIObject &operator=(const CMAPIObject &) = delete;
    virtual ~CMAPIObject();

    virtual bool Open(CMapiSession *session, const ENTRYID &entryId);
    virtual void Close();
    virtual bool Save(bool closing);
    virtual bool GetStringProp(uint32_t tag, CStringA &text, bool throughStream);
    virtual bool GetStringPropW(uint32_t tag, CStringW &text, bool throughStream);
    virtual bool SetStringProp(uint32_t tag, const char *text, bool throughStream);
    virtual bool SetStringPropW(uint32_t tag, const char16_t *text, bool throughStream);

    // Not owned here; methods call through it, so the session must outlive the wrapper's use of
    // it.
    CMapiSession *Session = nullptr;
    std::shared_ptr<IMAPIProp> Object;
    ENTRYID EntryId;
};

class CMAPIFolder : public CMAPIObject {
public:
    CMAPIFolder(CMapiSession *session, std::shared_ptr<IMAPIFolder> folder);
    void Close() override;
    // Casts without a check, relying on the constructor having stored a folder in Object.
    IMAPIFolder *Folder() const { return static_cast<IMAPIFolder *>(Object.get()); }
};

class CMAPIMessage : public CMAPIObject {
public:
    bool Open(CMapiSession *session, const ENTRYID &entryId) override;
    void Close() override;

    // importance: 0 low, 1 normal, 2 high.
    bool Create(CMapiSession *session, int importance);
    void SetSender(const CStringW &name, const CStringW &address);
    // Resolves and adds each address of the list (cut at "," and ";"); true when all were added.
    bool AddRecipients(const char *list, uint32_t type);
    bool AddAttachment(const char *path, const char *name);
    bool SetHtmlBody(const char *html);
    bool WriteRtfBody(const char *rtf);

    // Uses dynamic_cast, so the result is null when Object is empty or is not a message; callers
    // test it.
    IMessage *Message() const { return dynamic_cast<IMessage *>(Object.get()); }

    // Filled by Open and changed by SetSender; Close empties all three.
    CStringW SenderName;
    CStringW SenderAddress;
    CStringW Subject;
};
