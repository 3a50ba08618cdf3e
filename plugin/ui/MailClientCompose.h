// The mail client's compose window, through which the user finishes a message (the program is
// the messenger's compose program, "xdg-email" by default).
#pragma once

// Opens a compose window with the subject and body (and the recipient when it is an address);
// true when the client took the message over.
bool ComposeWithMailClient(const char *to, const char *subject, const char *body);
