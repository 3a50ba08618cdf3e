// E-mailing the parts a split run writes, through the system's mail client.
#pragma once

#include "plugin/document/SplitCommand.h"

// Sends one part: none when the mail client is not available; a part marked for the mail
// program is handed to it for the user to finish, any other is submitted at once. True when the
// mail client took it.
bool MailPartThroughMessenger(const CPartMail &mail, void *userData);
// Makes every split run from now on e-mail its parts through the mail client.
void InstallPartMailer();
