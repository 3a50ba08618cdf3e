// The XOAUTH2 initial client response that SMTP and POP3 send: base64 of
// "user=" name ^A "auth=Bearer " token ^A ^A (a token that already begins with "Bearer " does
// not get the word twice).
#pragma once

namespace vorlane {

class StringBuffer;

// Appends the base64 text to out, which is marked secure; the clear message is wiped.
void appendXoauth2Message(const char *user, const char *token, StringBuffer &out);

} // namespace vorlane
