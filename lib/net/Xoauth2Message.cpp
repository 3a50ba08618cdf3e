/*
 * Builds the XOAUTH2 message in a secure temporary buffer, appends its base64 to out and then
 * wipes the temporary.
 */
#include "lib/net/Xoauth2Message.h"

#include "lib/core/StringBuffer.h"

#include <cstring>

namespace vorlane {

void appendXoauth2Message(const char *user, const char *token, StringBuffer &out)
{
    const char *t = token != nullptr ? token : "";
    StringBuffer msg;
    msg.setSecure(true);
    msg.append("user=");
    msg.append(user != nullptr ? user : "");
    msg.appendChar('\x01');
    // The prefix check is case-sensitive, so "bearer x" still gets "Bearer " added.
    msg.append(strncmp(t, "Bearer ", 7) == 0 ? "auth=" : "auth=Bearer ");
    msg.append(t);
    msg.appendChar2('\x01', '\x01');
    out.setSecure(true);
    out.appendBase64(msg.getString(), msg.getSize());
    msg.secureClear();
}

} // namespace vorlane
