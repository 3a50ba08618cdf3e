#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/OutlookTransport.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/PathUtils.h"

bool SendViaOutlook(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    COutgoingMessage message;
    if (ReportUnsendable(record, report) || !BuildOutgoingMessage(config, record, message, report))
        return false; // the run writes its report texts to the log
    AcroCreateParentFolder(theApp.m_settingsPath);
    CStringW settingsFolder(GetFolderPathA(theApp.m_settingsPath));
    AddTrailingBackslashW(settingsFolder);
    const CStringW logPath = settingsFolder + u"DispatcheryOutlookLog.txt";
    CStringW scriptPath(GetFolderPathA(theApp.m_modulePath));
    AddTrailingBackslashW(scriptPath);
    scriptPath += kTransportScriptName;
    CStringW error;
    // The mail client's account (or the configured on-behalf address) is the sender; a sender
    // address found in the document is for SMTP only.
    if (config.EmailServer.SendOutlookXml(scriptPath, settingsFolder, CStringW(message.To), CStringW(message.CC),
                                          CStringW(message.BCC), record.Subject, message.Body, message.Attachments,
                                          logPath, error)) {
        WriteSentFileLines(record, message.To, message.CC, message.BCC, message.Attachments);
        return true;
    }
    report.Add(error);
    return false;
}
