// Hands one e-mail at a time to the system's mail submission program (sendmail interface: the
// rendered message on standard input, the envelope on the command line).
#pragma once

#include <cstdint>
#include <string>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "platform/mapi/MapiDefs.h"
#include "plugin/mailjob/FileAttachment.h"

constexpr uint32_t MAPI_RECEIPT_REQUESTED = 0x2;
// Send flags: the mail client may ask the user to log on; with MAPI_DIALOG the message is handed
// to the user's mail program to be finished there instead of being sent at once.
constexpr uint32_t MAPI_LOGON_UI = 0x1;
constexpr uint32_t MAPI_DIALOG = 0x8;

class CMessenger {
public:
    CMessenger();
    virtual ~CMessenger() = default;

    bool IsAvailable() const { return !m_program.IsEmpty(); }
    bool Logon();
    bool Logoff();
    // To and the held CC and BCC texts; true when the program took the message.
    bool SendMail(const char *to, const CStringW &subject, const CStringW &body,
                  const CArray<CFileAttachment> &attachments);
    // SendMail with one attachment per path (no display names).
    bool SendMailFiles(const char *to, const CStringW &subject, const CStringW &body, const CStringArray &paths);
    // The full path of the submission program; false when there is none.
    bool GetMapiDllPath(CStringA &path) const;

    // The submission program; a setting so that a site (or a test) can point it elsewhere.
    static void SetSendmailProgram(const CStringA &program);
    static CStringA GetSendmailProgram();
    // The program that opens a new message in the user's mail program (MAPI_DIALOG).
    static void SetComposeProgram(const CStringA &program);
    static CStringA GetComposeProgram();

    CStringA CC;
    CStringA BCC;
    uint32_t MessageFlags = 0;
    uint32_t LastResult = 0;
    uint32_t SendFlags = MAPI_LOGON_UI;
    CStringW FromAddress;   // the envelope sender and From address; empty: the program's own
    bool HtmlBody = false;
    CStringA LastError;     // why the last send failed

private:
    bool composeInMailProgram(const CStringArray &to, const CStringArray &cc, const CStringArray &bcc,
                              const CStringW &subject, const CStringW &body, const CArray<CFileAttachment> &files);

    CStringA m_program; // full path; empty when no program is there
    bool m_loggedOn = false;
};

// Hands a rendered message file to the submission program with the envelope sender (none when
// empty) and the recipients; false with the reason when the program did not take it.
bool SubmitMessageFile(const CStringA &program, const char *messagePath, const std::string &from,
                       const CArray<CStringA> &recipients, uint32_t &exitStatus, CStringA &error);

// The text cut at every ";" and ",", empty pieces left out; true when a piece was found.
bool SplitRecipientListA(const char *text, CStringArray &pieces);
// The mail client registered under HKEY_LOCAL_MACHINE "Software\Clients\Mail" (its name and
// "DLLPath"), else the system's mail submission program, the mail client of a system without a
// registered one; false with the reason in dllPath.
bool GetDefaultMailClient(CStringA &dllPath, CStringA &clientName);
