// The user's mail client as the mail-client diagnostic finds it: the client registered under
// HKEY_LOCAL_MACHINE "Software\Clients\Mail" (its name, and its "DLLPath"), else the system's
// mail submission program, which is the mail client of a system without a registered one; and
// the client's compose window, through which the user finishes a message.
#pragma once

#include "platform/framework/FrameworkString.h"

// True with the client's name and library (or program) path; false with the reason in dllPath.
bool GetDefaultMailClient(CStringA &dllPath, CStringA &clientName);

// The program that opens the mail client's compose window ("xdg-email" by default); a setting so
// that a site or a test can put another in place.
void SetComposeProgram(const CStringA &program);
CStringA GetComposeProgram();
// Opens a compose window with the subject and body (and the recipient when it is an address);
// true when the client took the message over.
bool ComposeWithMailClient(const char *to, const char *subject, const char *body);
