/*
 * Provides the plug-in's batch command as one function-local static object, and holds the two
 * dialog callbacks that a user-interface module installs at run time. A static initialiser hands
 * DispatcheryBatchCommand to SetBatchCommand while the library loads, but the command object
 * itself is built only on the first call. The command's parameters are a configuration cabinet:
 * the defaults are a new configuration written out, descriptions are read back through a
 * configuration, and each document goes to RunBatchDocument.
 */
#include "plugin/mailjob/DispatcheryBatchCommand.h"

#include "plugin/mailjob/BatchDocumentJob.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/MenuCommands.h"

namespace {

// Constant-initialised: installed while the shared object loads.
BatchSettingsDialog gSettingsDialog = nullptr;
// Null until SetBatchPasswordPrompt runs, so GetBatchPasswordPrompt may return null.
BatchPasswordPrompt gPasswordPrompt = nullptr;

// Wherever the engine is linked, its command is the one the plug-in registers. Only a function
// pointer is stored here, so the order of static initialisation does not matter.
[[maybe_unused]] const bool gInstalled = (SetBatchCommand(&DispatcheryBatchCommand), true);

} // namespace

void SetBatchSettingsDialog(BatchSettingsDialog dialog) { gSettingsDialog = dialog; }
void SetBatchPasswordPrompt(BatchPasswordPrompt prompt) { gPasswordPrompt = prompt; }
BatchPasswordPrompt GetBatchPasswordPrompt() { return gPasswordPrompt; }

CBatchCommand &DispatcheryBatchCommand() {
    // Built on the first call, and C++ makes that initialisation happen once even with concurrent
    // callers.
    static CDispatcheryBatchCommand command;
    return command;
}

CDispatcheryBatchCommand::CDispatcheryBatchCommand() {
    m_genericTitle = "Auto-Email Document";
    m_title = "Auto-Email Document";
}

// An existing cabinet is reused but emptied first, so no key of earlier defaults survives.
void CDispatcheryBatchCommand::StoreDefaultParams() {
    if (m_defaultParams)
        gASExtraHFT->ASCabMakeEmpty(m_defaultParams);
    else
        m_defaultParams = gASExtraHFT->ASCabNew();
    CMailDocumentCommand config;
    config.WriteToCabinet(m_defaultParams);
}

void CDispatcheryBatchCommand::DescribeParams(ASCab params, ASCab description) {
    CMailDocumentCommand config;
    config.ReadFromCabinet(params);
    CArray<CStringA> lines;
    CStringA line;
    // EmailServerType 0 is described as SMTP server and sender, and any other value as the mail
    // client.
    const bool smtp = config.EmailServerType == 0;
    if (smtp) {
        line.Format("E-mail via SMTP Server: %s (Port %d)", config.EmailServer.Host.GetString(),
                    int(config.EmailServer.Port));
        lines.Add(line);
        line.Format("From: %s (%s)", CStringA(config.EmailServer.Name).GetString(),
                    CStringA(config.EmailServer.EmailAddress).GetString());
        lines.Add(line);
    } else {
        lines.Add(CStringA("E-mail via current e-mail client (MAPI)"));
    }
    line.Format("Default Subject: %s", CStringA(config.EmailSubjectW).GetString());
    lines.Add(line);
    line.Format("Default \"Mail-to\": %s", config.EmailTo.GetString());
    lines.Add(line);
    line.Format("Default \"CC\": %s", config.EmailCC.GetString());
    lines.Add(line);
    line.Format("Default \"BCC\": %s", config.EmailBCC.GetString());
    lines.Add(line);
    // The format line appears for SMTP only: EmailFormat 1 reads HTML, anything else plain text.
    if (smtp)
        lines.Add(CStringA(config.EmailFormat == 1 ? "Message Format: HTML" : "Message Format: Plain Text"));
    if (config.Security.PasswordProtect)
        lines.Add(CStringA("Password Protect Outgoing PDF File"));
    // Lines are stored under keys counted from 1. For example, SMTP without password protection
    // gives seven lines, "1" to "7".
    for (int i = 0; i < lines.GetSize(); ++i) {
        CStringA key;
        key.Format("%d", i + 1);
        CabPutStringA(key, description, lines[i]);
    }
}

int CDispatcheryBatchCommand::ShowSettingsDialog(ASCab params) {
    if (!gSettingsDialog) {
        // Without an installed dialog the host shows an alert and 0 is returned.
        ShowHostAlert(kDialogsNotAvailable);
        return 0;
    }
    return gSettingsDialog(params);
}

bool CDispatcheryBatchCommand::ExecuteOnDocument(AVCommand, PDDoc doc, ASCab params, ASProgressMonitor) {
    // The command and progress monitor are not used, and the whole job is RunBatchDocument's.
    return RunBatchDocument(doc, params);
}

void CDispatcheryBatchCommand::RecordUnopened(const char *path, ASErrorCode hostError) {
    RecordUnopenedDocument(path, hostError);
}
