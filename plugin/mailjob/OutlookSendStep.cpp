#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/OutlookTransport.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/TextToHtml.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/PathUtils.h"

bool SendViaOutlook(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    const int before = report.GetSize();
    if (ReportUnsendable(record, report)) {
        for (int i = before; i < report.GetSize(); ++i)
            LogWriteLineW(report[i]);
        return false;
    }
    AcroCreateParentFolder(theApp.m_settingsPath);
    CStringW settingsFolder(GetFolderPathA(theApp.m_settingsPath));
    AddTrailingBackslashW(settingsFolder);
    const CStringW logPath = settingsFolder + u"DispatcheryOutlookLog.txt";

    CArray<CFileAttachment> attachments;
    attachments.Add(CFileAttachment(record.File));
    for (int i = 0; i < record.Attachments.GetSize(); ++i)
        if (PathExistsW(record.Attachments[i].Path))
            attachments.Add(CFileAttachment(record.Attachments[i]));
    for (int i = 0; i < config.FileAttachments.GetSize(); ++i)
        attachments.Add(CFileAttachment(config.FileAttachments[i]));

    CMailSender &sender = config.EmailServer;
    CStringW body = record.Body;
    if (config.EmailFormat == 1)
        ConvertTextToHtml(record.Body, body);
    sender.ReadReceipt = config.RequestReadReceipt != 0;
    sender.SetHtmlMode(config.EmailFormat == 1);

    CStringW scriptPath(GetFolderPathA(theApp.m_modulePath));
    AddTrailingBackslashW(scriptPath);
    scriptPath += kTransportScriptName;
    const CStringA to = JoinRecipients(record.To), cc = JoinRecipients(record.CC), bcc = JoinRecipients(record.BCC);
    CStringW error;
    // The mail client's account (or the configured on-behalf address) is the sender; a sender
    // address found in the document is for SMTP only.
    const bool sent = sender.SendOutlookXml(scriptPath, settingsFolder, CStringW(to), CStringW(cc), CStringW(bcc),
                                            record.Subject, body, attachments, logPath, error);
    if (sent) {
        WriteSentFileLines(record, to, cc, bcc, attachments);
        return true;
    }
    report.Add(error);
    return false;
}
