/*
 * Sends one message through the transport script. The message is written as XML to a file in the
 * given folder, the script is run by the configured interpreter with the XML, log and submission
 * program paths, and its exit status and standard error become the result. The interpreter and the
 * time limit are process-wide settings under one mutex and are read again on each send. The XML
 * file is removed after the script has run, and also when writing it failed.
 */
#include "plugin/mailjob/OutlookTransport.h"

#include <mutex>

#include "plugin/mailjob/MailSender.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/StringUtils.h"
#include "plugin/shell/TextFile.h"

namespace {

std::mutex gInterpreterLock;
CStringA gInterpreter("/usr/bin/python3");
uint32_t gTimeLimitMs = kScriptWaitMs;

// Takes the text by value and escapes that copy, leaving the caller's string untouched.
CStringW escaped(CStringW text) {
    XmlEscapeW(text);
    return text;
}

// Each attribute is written on its own line as name = "value" with the value escaped.
void attribute(CStringW &out, const char16_t *name, const CStringW &value) {
    out += name;
    out += u" = \"";
    out += escaped(value);
    out += u"\"\n";
}

} // namespace

void SetTransportScriptInterpreter(const CStringA &program) {
    std::lock_guard<std::mutex> lock(gInterpreterLock);
    gInterpreter = program;
}

CStringA GetTransportScriptInterpreter() {
    std::lock_guard<std::mutex> lock(gInterpreterLock);
    return gInterpreter;
}

void SetTransportScriptTimeLimit(uint32_t milliseconds) {
    std::lock_guard<std::mutex> lock(gInterpreterLock);
    gTimeLimitMs = milliseconds;
}

uint32_t GetTransportScriptTimeLimit() {
    std::lock_guard<std::mutex> lock(gInterpreterLock);
    return gTimeLimitMs;
}

CStringW BuildOutlookXml(const COutlookXmlEmail &email) {
    // Recipients and the sender are escaped like every other value: a quote or an angle bracket
    // in an address must not end the attribute or start markup.
    CStringW text(u"<?xml version = \"1.0\" encoding=\"UTF-8\" ?>\n<Emails>\n<Email ");
    attribute(text, u"mailto", email.To);
    attribute(text, u"mailcc", email.CC);
    attribute(text, u"mailbcc", email.BCC);
    attribute(text, u"subject", email.Subject);
    attribute(text, u"from", email.From);
    attribute(text, email.HtmlBody ? u"htmlbody" : u"body", email.Body);
    text += email.ReadReceipt ? u"receipt = \"yes\"\n" : u"receipt = \"no\"\n";
    // The stored scale is shifted down by one: 1 (low) becomes "0", 3 (high) becomes "2", and any
    // other value, including 0 for not set, becomes "1".
    text += email.Priority == 1 ? u"priority = \"0\"\n" : email.Priority == 3 ? u"priority = \"2\"\n" : u"priority = \"1\"\n";
    if (email.Files.GetSize() > 0) {
        text += u"files = \"";
        // Files are joined with ';' and each path is escaped on its own, so the separators are
        // never escaped.
        for (int i = 0; i < email.Files.GetSize(); ++i) {
            if (i > 0)
                text += u";";
            text += escaped(email.Files[i]);
        }
        text += u"\"\n";
    }
    // The Email element is closed as an empty element; all content is in its attributes.
    text += u"\n/>\n</Emails>";
    return text;
}

bool CMailSender::SendOutlookXml(const CStringW &scriptPath, const CStringW &xmlFolder, const CStringW &to,
                                 const CStringW &cc, const CStringW &bcc, const CStringW &subject, const CStringW &body,
                                 const CArray<CFileAttachment> &attachments, const CStringW &logPath, CStringW &error) {
    error.Empty();
    if (scriptPath.IsEmpty()) {
        error = u"No script is specified";
        return false;
    }
    if (!PathExistsW(scriptPath)) {
        error.Format(u"Script file does not exist: %s", scriptPath.GetString());
        return false;
    }
    CStringW xmlPath = xmlFolder;
    AddTrailingBackslashW(xmlPath);
    xmlPath += u"Email.xml";
    MakeUniqueFileNameW(xmlPath);

    COutlookXmlEmail email;
    email.To = to;
    email.CC = cc;
    email.BCC = bcc;
    email.Subject = subject;
    // The sender is the on-behalf address, not a From address found in the document.
    email.From = EmailAddressOnBehalf;
    email.Body = body;
    email.HtmlBody = HTML;
    email.ReadReceipt = ReadReceipt;
    email.Priority = Priority;
    // The script reads the files by the names this system gives them.
    for (int i = 0; i < attachments.GetSize(); ++i)
        email.Files.Add(CStringW(WindowsPathToPosix(attachments[i].Path).c_str()));

    CTextFileWrite file;
    // UTF-8 matches the encoding named in the XML declaration.
    bool written = file.Open(xmlPath, CTextFileWrite::ENCODING_UTF8, false);
    if (written) {
        file.Write(BuildOutlookXml(email));
        written = file.Close();
    }
    if (!written) {
        error.Format(u"Error creating XML file: %s", xmlPath.GetString());
        DeletePathW(xmlPath);
        return false;
    }

    // The interpreter is the program that runs; the script path is its first argument, and the
    // script gets the same submission program that CMessenger uses.
    CArray<CStringA> arguments;
    arguments.Add(CStringA(WindowsPathToPosix(scriptPath).c_str()));
    arguments.Add(CStringA("-xmlfile"));
    arguments.Add(CStringA(WindowsPathToPosix(xmlPath).c_str()));
    arguments.Add(CStringA("-logfile"));
    arguments.Add(CStringA(WindowsPathToPosix(logPath).c_str()));
    arguments.Add(CStringA("-sendmail"));
    arguments.Add(CMessenger::GetSendmailProgram());
    CProcessResult result;
    // The limit is read once, so a timeout message reports the limit that was actually applied.
    const uint32_t timeLimit = GetTransportScriptTimeLimit();
    const bool started = RunProgramWithTimeLimit(GetTransportScriptInterpreter(), arguments, timeLimit, result);
    // The XML file is deleted before the result is looked at, so it is removed on every outcome of
    // the run.
    DeletePathW(xmlPath);

    // The script answers through its exit status and standard error.
    if (!started) {
        error.Format(u"The transport script could not be started (%s).",
                     CStringW(GetTransportScriptInterpreter()).GetString());
        return false;
    }
    if (!result.finished) {
        error.Format(u"The transport script did not finish within %d ms and was stopped; the e-mail may not have "
                     u"been sent.",
                     static_cast<int>(timeLimit));
        return false;
    }
    if (result.exitCode != 0) {
        // Non-empty standard error, trimmed, becomes the whole error text; only when it is empty
        // is the exit status reported instead.
        CStringA why = result.standardError;
        why.Trim();
        if (why.IsEmpty())
            error.Format(u"ERROR: the transport script failed (exit status %d).", result.exitCode);
        else
            error = CStringW(why);
        return false;
    }
    return true;
}
