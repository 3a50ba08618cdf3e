/*
 * Sends each part a split run writes as one attachment through a CMessenger, installed as the
 * split run's default part mailer.
 */
#include "plugin/mailjob/PartMailing.h"

#include "plugin/mailjob/Messenger.h"

bool MailPartThroughMessenger(const CPartMail &mail, void *) {
    CMessenger messenger;
    if (!messenger.IsAvailable())
        return false;
    // showDialog adds MAPI_DIALOG, which makes SendMail open the part in the compose program
    // instead of submitting it.
    if (mail.showDialog)
        messenger.SendFlags = MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_DIALOG;
    messenger.CC = mail.cc;
    messenger.BCC = mail.bcc;
    CArray<CFileAttachment> files;
    files.Add(CFileAttachment(mail.path, CStringW()));
    return messenger.SendMail(mail.to, CStringW(mail.subject), CStringW(mail.body), files);
}

void InstallPartMailer() { SetDefaultPartMailer(&MailPartThroughMessenger, nullptr); }
