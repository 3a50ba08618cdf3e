/*
 * Sends one message through the sendmail-style submission program or, when SendFlags holds
 * MAPI_DIALOG, opens it in the user's compose program for the user to finish. SendMail splits the
 * recipient texts, builds a VoEmail with UTF-8 text and keeps only attachment files that exist. It
 * then either passes the lists to composeInMailProgram, or saves the message to a temporary file
 * and hands its path with the envelope to SubmitMessageFile. Both program names are process-wide
 * settings behind one mutex, and each CMessenger resolves the submission program once, in its
 * constructor. Failures leave a reason in LastError and any exit status in LastResult.
 */
#include "plugin/mailjob/Messenger.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "lib/mime/VoEmail.h"
#include "lib/runtime/PublicWrappers.h"
#include "platform/framework/CodePageConvert.h"
#include "plugin/mailjob/MailSender.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/StringUtils.h"

namespace {

// One lock guards both program names, so a getter never sees a string that another thread is
// halfway through setting.
std::mutex gProgramLock;
CStringA gProgram("/usr/sbin/sendmail");
CStringA gComposeProgram("xdg-email");
// The same two-minute wait applies to the submission program and to the compose program.
constexpr uint32_t kSubmitWaitMs = 120000;

// The library objects are switched to UTF-8.
std::string messengerUtf8(const CStringW &wide) { return framework::WideToUtf8(wide.GetString()); }

} // namespace

void CMessenger::SetSendmailProgram(const CStringA &program) {
    std::lock_guard<std::mutex> lock(gProgramLock);
    gProgram = program;
}

CStringA CMessenger::GetSendmailProgram() {
    std::lock_guard<std::mutex> lock(gProgramLock);
    return gProgram;
}

void CMessenger::SetComposeProgram(const CStringA &program) {
    std::lock_guard<std::mutex> lock(gProgramLock);
    gComposeProgram = program;
}

CStringA CMessenger::GetComposeProgram() {
    std::lock_guard<std::mutex> lock(gProgramLock);
    return gComposeProgram;
}

// The program is resolved only here, so SetSendmailProgram affects only messengers made after it;
// IsAvailable just tests whether the result is empty.
CMessenger::CMessenger() : m_program(FindProgram(GetSendmailProgram())) {}

// Gives the resolved submission program path; false when the constructor found none.
bool CMessenger::GetMapiDllPath(CStringA &path) const {
    path = m_program;
    return !path.IsEmpty();
}

// Each path becomes an attachment with an empty title.
bool CMessenger::SendMailFiles(const char *to, const CStringW &subject, const CStringW &body, const CStringArray &paths) {
    CArray<CFileAttachment> files;
    for (int i = 0; i < paths.GetSize(); ++i)
        files.Add(CFileAttachment(CStringW(paths[i]), CStringW()));
    return SendMail(to, subject, body, files);
}

// No session is opened: logging on only records whether the submission program was found.
bool CMessenger::Logon() {
    m_loggedOn = IsAvailable();
    return m_loggedOn;
}

// True only when an earlier Logon succeeded and the program is still there; the flag is cleared in
// every case.
bool CMessenger::Logoff() {
    const bool was = IsAvailable() && m_loggedOn;
    m_loggedOn = false;
    return was;
}

// Pieces are appended, not replaced, and the result is true only when this text added some. A null
// or empty text adds nothing and gives false.
bool SplitRecipientListA(const char *text, CStringArray &pieces) {
    const int before = pieces.GetSize();
    if (text != nullptr && *text != 0)
        TokenizeA(text, ",;", pieces);
    return pieces.GetSize() > before;
}

bool CMessenger::SendMail(const char *to, const CStringW &subject, const CStringW &body,
                          const CArray<CFileAttachment> &attachments) {
    // Cleared first, so a reason left by an earlier send cannot be read as the reason for this
    // one.
    LastResult = 0;
    LastError.Empty();
    // The mail program finishes a message without the submission program.
    if (!IsAvailable() && (SendFlags & MAPI_DIALOG) == 0) {
        LastError = "No mail submission program.";
        return false;
    }
    CStringArray toList, ccList, bccList;
    // Only To must yield an address; CC and BCC may stay empty.
    if (!SplitRecipientListA(to, toList)) {
        LastError = "No recipient.";
        return false;
    }
    SplitRecipientListA(CC, ccList);
    SplitRecipientListA(BCC, bccList);

    // The charset and the UTF-8 switch match the text that messengerUtf8 produces, so subject and
    // body are passed unconverted.
    vorlane::VoEmail email;
    email.put_Charset("utf-8");
    email.put_Utf8(true);
    for (int i = 0; i < toList.GetSize(); ++i)
        email.AddTo("", toList[i]);
    // Blind copies go on the envelope only.
    for (int i = 0; i < ccList.GetSize(); ++i)
        email.AddCC("", ccList[i]);
    if (!subject.IsEmpty())
        email.put_Subject(messengerUtf8(subject).c_str());
    if (!body.IsEmpty()) {
        if (HtmlBody)
            email.SetHtmlBody(messengerUtf8(body).c_str());
        else
            email.put_Body(messengerUtf8(body).c_str());
    }
    // Files that cannot be found are left out, as the mail client would.
    CArray<CFileAttachment> found;
    for (int i = 0; i < attachments.GetSize(); ++i) {
        // The trimmed copies are what is tested and kept, so a path with surrounding spaces still
        // counts as found.
        CStringW path = attachments[i].Path, title = attachments[i].Title;
        path.Trim();
        title.Trim();
        if (PathExistsW(path))
            found.Add(CFileAttachment(path, title));
    }
    // The compose program receives the original subject and body and the found files, and the
    // email object built so far is not used.
    if ((SendFlags & MAPI_DIALOG) != 0)
        return composeInMailProgram(toList, ccList, bccList, subject, body, found);
    AddEmailAttachments(email, found);
    const std::string from = messengerUtf8(FromAddress);
    if (!from.empty())
        email.put_FromAddress(from.c_str());
    // The read-receipt header needs a From address to name, so without one no receipt is asked
    // for.
    if ((MessageFlags & MAPI_RECEIPT_REQUESTED) != 0 && !from.empty())
        email.AddHeaderField("Disposition-Notification-To", from.c_str());

    // mkstemp fills in the XXXXXX in place, which is why the template is a writable array, and
    // creates the file. The descriptor is closed at once because SaveEml writes by name.
    char temp[] = "/tmp/dispatchery-submit-XXXXXX";
    const int fd = ::mkstemp(temp);
    if (fd < 0) {
        LastError = "Cannot write the message for the mail submission program.";
        return false;
    }
    ::close(fd);
    bool sent = false;
    if (email.SaveEml(temp)) {
        CArray<CStringA> recipients;
        // The envelope holds To, CC and BCC; BCC addresses appear in no header, so this is the
        // only place they are used.
        for (const CStringArray *list : {&toList, &ccList, &bccList})
            for (int i = 0; i < list->GetSize(); ++i)
                recipients.Add((*list)[i]);
        sent = SubmitMessageFile(m_program, temp, from, recipients, LastResult, LastError);
    } else {
        const char *why = email.lastErrorText();
        LastError = CStringA("Error creating an outgoing email message: ") + CStringA(why != nullptr ? why : "");
    }
    ::unlink(temp);
    return sent;
}

// Recipients are passed in a fixed order: CC and BCC as option pairs, then subject, body and
// attachments, and the To addresses last as bare arguments.
bool CMessenger::composeInMailProgram(const CStringArray &to, const CStringArray &cc, const CStringArray &bcc,
                                      const CStringW &subject, const CStringW &body,
                                      const CArray<CFileAttachment> &files) {
    CArray<CStringA> args;
    args.Add(CStringA("--utf8"));
    // Addresses come from documents: one that looks like an option is refused, never passed on.
    auto addAddresses = [&](const CStringArray &list, const char *option) {
        for (int i = 0; i < list.GetSize(); ++i) {
            CStringA address = list[i];
            address.Trim();
            if (address.IsEmpty())
                continue;
            if (address[0] == '-')
                return false;
            if (option != nullptr)
                args.Add(CStringA(option));
            args.Add(address);
        }
        return true;
    };
    // && stops early, so BCC addresses are not added once a CC address was refused.
    bool safe = addAddresses(cc, "--cc") && addAddresses(bcc, "--bcc");
    if (!subject.IsEmpty()) {
        args.Add(CStringA("--subject"));
        args.Add(CStringA(messengerUtf8(subject).c_str()));
    }
    if (!body.IsEmpty()) {
        args.Add(CStringA("--body"));
        args.Add(CStringA(messengerUtf8(body).c_str()));
    }
    for (int i = 0; i < files.GetSize(); ++i) {
        args.Add(CStringA("--attach"));
        // The compose program gets POSIX paths for the attachments.
        args.Add(CStringA(WindowsPathToPosix(files[i].Path).c_str()));
    }
    // To addresses go last, after every option; a refused To address fails the whole call just as
    // a refused CC or BCC address does.
    safe = safe && addAddresses(to, nullptr);
    if (!safe) {
        LastError = "A recipient address is not valid.";
        return false;
    }
    const CStringA program = FindProgram(GetComposeProgram());
    CProcessResult result;
    // An empty result from FindProgram means the compose program was not found, which is reported
    // like a failure to start.
    if (program.IsEmpty() || !RunProgram(program, args, kSubmitWaitMs, result)) {
        LastError = "The mail program could not be started.";
        return false;
    }
    // The exit code is stored even when the run counts as failed; a run that did not finish is a
    // failure whatever its code.
    LastResult = static_cast<uint32_t>(result.exitCode);
    if (!result.finished || result.exitCode != 0) {
        CStringA why = result.standardError;
        why.Trim();
        LastError.Format("The mail program failed (exit status %d): %s", result.exitCode, why.GetString());
        return false;
    }
    return true;
}

// The message file is fed to the program as standard input and the envelope goes on its command
// line.
bool SubmitMessageFile(const CStringA &program, const char *messagePath, const std::string &from,
                       const CArray<CStringA> &recipients, uint32_t &exitStatus, CStringA &error) {
    error.Empty();
    CArray<CStringA> args;
    // "-i" keeps a line holding a single dot from ending the message early.
    args.Add(CStringA("-i"));
    if (!from.empty()) {
        args.Add(CStringA("-f"));
        args.Add(CStringA(from.c_str()));
    }
    // Everything after "--" is a recipient, never an option, whatever the document said.
    args.Add(CStringA("--"));
    for (int i = 0; i < recipients.GetSize(); ++i) {
        CStringA rcpt = recipients[i];
        rcpt.Trim();
        if (!rcpt.IsEmpty())
            args.Add(rcpt);
    }
    CProcessResult result;
    // args always holds at least "-i" and "--", so &args[0] is valid even with no recipients.
    if (!RunProgramWithInput(program, &args[0], args.GetSize(), messagePath, kSubmitWaitMs, result)) {
        error = "The mail submission program could not be started.";
        return false;
    }
    // On a timeout exitStatus is left as the caller set it, since there is no exit code to report.
    if (!result.finished) {
        error = "The mail submission program did not finish in time.";
        return false;
    }
    exitStatus = static_cast<uint32_t>(result.exitCode);
    if (result.exitCode == 0)
        return true;
    CStringA why = result.standardError;
    why.Trim();
    error.Format("The mail submission program failed (exit status %d): %s", result.exitCode, why.GetString());
    return false;
}
