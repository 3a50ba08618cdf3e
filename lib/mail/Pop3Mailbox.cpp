// POP3 mailbox commands on a logged-in session: STAT, LIST, UIDL with their cached maps,
// RETR and TOP into e-mail objects, DELE, RSET, NOOP and raw commands.
#include "lib/mail/Pop3.h"

#include "lib/core/ByteQueue.h"
#include "lib/core/LogBase.h"
#include "lib/mail/ProgressSuspension.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/Email2.h"
#include "lib/mime/EmailCommon.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ProgressMonitor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vorlane {

namespace {

// Upper bound for a message number that the parsers will store. The size and UIDL vectors are
// indexed directly by message number, so a larger number would make them grow to that length.
constexpr int32_t kMaxMsgNum = 5000000;

// The lines of a listing, trimmed, without the status line and the final ".".
template <class Fn>
void forEachListingLine(const StringBuffer &text, Fn fn)
{
    std::string_view all(text.getString(), text.getSize());
    size_t i = 0;
    while (i < all.size()) {
        size_t e = all.find_first_of("\r\n", i);
        if (e == std::string_view::npos)
            e = all.size();
        std::string_view line = all.substr(i, e - i);
        // Each pass takes the text up to the next CR or LF and then skips the whole run of CR/LF
        // bytes after it. So CRLF pairs and blank lines never produce an empty line for fn.
        i = all.find_first_not_of("\r\n", e);
        if (i == std::string_view::npos)
            i = all.size();
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // The "+OK" status line and the lone "." terminator are dropped here. A "-ERR" line still
        // reaches fn, where the callers reject it because it does not start with a number.
        if (line.empty() || line.substr(0, 3) == "+OK" || line == ".")
            continue;
        fn(line);
    }
}

// A decimal number at the front of s (after blanks); false when none.
bool takeNumber(std::string_view &s, int64_t &out)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return false;
    // Every digit is consumed, but accumulation stops once the value reaches 10^12. The result
    // therefore stays below 10^13 and cannot overflow; for a 20-digit size clampInt later turns it
    // into 0x7FFFFFFF.
    out = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        if (out < 1000000000000LL)
            out = out * 10 + (s.front() - '0');
        s.remove_prefix(1);
    }
    return true;
}

// Skips leading blanks, then one word up to the next blank or tab. The callers use it to step over
// the "+OK" of a status line before reading its numbers.
void skipWord(std::string_view &s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && s.front() != ' ' && s.front() != '\t')
        s.remove_prefix(1);
}

// Narrows a parsed count to int32_t, saturating at 0x7FFFFFFF. The input is never negative because
// takeNumber reads only digits.
int32_t clampInt(int64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v); }

} // namespace


// Sends STAT with the progress display paused. On success it sets the out parameters,
// messageCount, mailboxSize and statValid, so getMessageCount and getMailboxSize can answer from
// the cache. On failure count is -1, size is 0 and the cache is left untouched.
bool Pop3::getStat(int32_t &count, int32_t &size, SocketParams &params, LogBase &log)
{
    count = -1;
    size = 0;
    StringBuffer reply;
    {
        ProgressSuspension off(params.getMonitor());
        if (!commandOneLine("STAT\r\n", reply, params, log)) {
            log.logError("Failed to get STAT response");
            return false;
        }
    }
    // A STAT reply is one short line, so a longer reply is refused before it is parsed.
    if (reply.getSize() > 300) {
        log.logError("STAT response too long");
        return false;
    }
    reply.trimWhitespace();
    log.logDataSb("statResponse", reply);
    std::string_view s(reply.getString(), reply.getSize());
    // For "+OK 3 1200", skipWord steps over "+OK", then the two numbers give count 3 and size
    // 1200.
    skipWord(s);
    int64_t c = 0, z = 0;
    if (!takeNumber(s, c) || !takeNumber(s, z)) {
        log.logError("Failed to parse STAT response");
        return false;
    }
    messageCount = count = clampInt(c);
    mailboxSize = size = clampInt(z);
    statValid = true;
    return true;
}

// Answers from the STAT cache when statValid is set, otherwise sends STAT. A result of -1 means
// the count could not be obtained.
int32_t Pop3::getMessageCount(SocketParams &params, LogBase &log)
{
    if (statValid)
        return messageCount;
    int32_t c, z;
    return getStat(c, z, params, log) ? c : -1;
}

// Works like getMessageCount but for the total size. It returns 0 on failure, so a failure looks
// the same as an empty mailbox.
int32_t Pop3::getMailboxSize(SocketParams &params, LogBase &log)
{
    if (statValid)
        return mailboxSize;
    int32_t c, z;
    return getStat(c, z, params, log) ? z : 0;
}

bool Pop3::listAll(SocketParams &params, LogBase &log)
{
    StringBuffer cmd, reply;
    cmd.setString("LIST\r\n");
    ProgressSuspension off(params.getMonitor());
    // The status test is off, so the reply is not checked for +OK here. parseListAllResponse then
    // ignores every line that does not start with two numbers.
    if (!sendCommandMultiLine(cmd, reply, false, "\r\n.\r\n", params, log))
        return false;
    return parseListAllResponse(reply, log);
}

// Rebuilds messageSizes from a LIST listing, indexed by message number. For "+OK\r\n1 300\r\n3
// 512\r\n.\r\n" the vector becomes {0, 300, 0, 512}, with 0 for numbers not listed. Lines without
// two numbers, or with a number at or above kMaxMsgNum, are skipped. It always sets sizesValid and
// returns true, even when no line was parsed.
bool Pop3::parseListAllResponse(const StringBuffer &text, LogBase &log)
{
    LogContextExitor ctx(log, "parseListAllResponse");
    messageSizes.clear();
    forEachListingLine(text, [&](std::string_view line) {
        int64_t num = 0, size = 0;
        if (!takeNumber(line, num) || !takeNumber(line, size) || num >= kMaxMsgNum)
            return;
        if (messageSizes.size() <= static_cast<size_t>(num))
            messageSizes.resize(static_cast<size_t>(num) + 1, 0);
        messageSizes[static_cast<size_t>(num)] = clampInt(size);
    });
    sizesValid = true;
    return true;
}

bool Pop3::listOne(int32_t msgNum, SocketParams &params, LogBase &log)
{
    StringBuffer cmd, reply;
    cmd.append("LIST ");
    cmd.appendInt(msgNum);
    cmd.append("\r\n");
    ProgressSuspension off(params.getMonitor());
    if (!sendCommand(cmd, nullptr, params, log) || !getOneLineResponse(reply, true, params, log))
        return false;
    if (reply.containsSubstring("messages")) {
        // The server ignored the argument and began a whole listing.
        StringBuffer rest;
        // Reads on to the multi-line terminator and parses the status line and the listing
        // together. This replaces the whole size cache rather than a single entry.
        if (!readResponse(rest, false, "\r\n.\r\n", params, log))
            return false;
        reply.appendSb(rest);
        return parseListAllResponse(reply, log);
    }
    std::string_view s(reply.getString(), reply.getSize());
    skipWord(s);
    int64_t num = 0, size = 0;
    // The size is stored under the requested msgNum, not under the number echoed in the reply. A
    // negative or too large msgNum is rejected only after the exchange has happened.
    if (!takeNumber(s, num) || !takeNumber(s, size) || msgNum < 0 || msgNum >= kMaxMsgNum) {
        log.logError("Failed to parse POP3 LIST response");
        log.logDataSb("response", reply);
        return false;
    }
    if (messageSizes.size() <= static_cast<size_t>(msgNum))
        messageSizes.resize(static_cast<size_t>(msgNum) + 1, 0);
    messageSizes[static_cast<size_t>(msgNum)] = clampInt(size);
    return true;
}

// Returns -1 when msgNum lies outside the cache. A slot that exists but was never filled by LIST
// returns 0.
int32_t Pop3::getCachedSize(int32_t msgNum) const
{
    if (msgNum < 0 || static_cast<size_t>(msgNum) >= messageSizes.size())
        return -1;
    return messageSizes[static_cast<size_t>(msgNum)];
}

// A cached size of 0 counts as unknown, so such a message is asked about with LIST n on every
// call. Returns -1 when that LIST fails.
int32_t Pop3::getSizeByNumber(int32_t msgNum, SocketParams &params, LogBase &log)
{
    const int32_t cached = getCachedSize(msgNum);
    if (cached > 0)
        return cached;
    if (!listOne(msgNum, params, log))
        return -1;
    return getCachedSize(msgNum);
}

// Requires a logged-in session. Once a server has refused UIDL, uidlUnsupported makes later calls
// fail at once with no command sent, until pop3OpenConnection clears the flag. On success the UIDL
// map and vector are replaced as a whole, and when out is given each UIDL is appended to it as its
// own CRLF-terminated line.
bool Pop3::pop3_getAllUidls(bool &unsupported, StringBuffer *out, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "pop3_getAllUidls");
    if (!inTransaction) {
        log.logError("Not in transaction state.");
        return false;
    }
    unsupported = uidlUnsupported;
    if (uidlUnsupported)
        return false;
    StringBuffer cmd, reply;
    cmd.setString("UIDL\r\n");
    bool ok;
    {
        ProgressSuspension off(params.getMonitor());
        ok = sendCommandMultiLine(cmd, reply, true, "\r\n.\r\n", params, log);
    }
    if (!ok) {
        // Only an -ERR answer or a "not supported" text marks UIDL as unsupported. A network
        // failure leaves the flag alone, so a later call can try again.
        if (reply.beginsWithIgnoreCase("-ERR") || reply.containsSubstringIgnoreCase("not supported"))
            uidlUnsupported = unsupported = true;
        return false;
    }
    uidls.clear();
    uidlMap.clear();
    // Reserves about two buckets per reply line plus some slack, since each line holds at most one
    // entry.
    uidlMap.reserve(std::count(reply.getString(), reply.getString() + reply.getSize(), '\n') * 2 + 13);
    forEachListingLine(reply, [&](std::string_view line) {
        int64_t num = 0;
        // For the line "2 abc123" the number is 2 and the rest after the blanks, "abc123", is the
        // UIDL. Lines with no UIDL part are skipped.
        if (!takeNumber(line, num) || num >= kMaxMsgNum)
            return;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty())
            return;
        const std::string uidl(line);
        // When two messages report the same UIDL, the map keeps the number from the later line,
        // while the vector keeps both.
        uidlMap[uidl] = static_cast<int32_t>(num);
        if (uidls.size() <= static_cast<size_t>(num))
            uidls.resize(static_cast<size_t>(num) + 1);
        uidls[static_cast<size_t>(num)] = uidl;
        if (out != nullptr) {
            out->append(uidl.c_str());
            out->append("\r\n");
        }
    });
    uidlMapValid = true;
    return true;
}

// Fetches one UIDL with "UIDL n" and merges it into the existing map and vector. It neither clears
// them nor sets uidlMapValid.
bool Pop3::uidlOne(int32_t msgNum, SocketParams &params, LogBase &log)
{
    StringBuffer cmd, reply;
    cmd.append("UIDL ");
    cmd.appendInt(msgNum);
    cmd.append("\r\n");
    {
        ProgressSuspension off(params.getMonitor());
        if (!sendCommand(cmd, nullptr, params, log) || !getOneLineResponse(reply, true, params, log))
            return false;
    }
    std::string_view s(reply.getString(), reply.getSize());
    // For "+OK 2 abc123\r\n" the two skips pass over "+OK" and "2", and the trimming leaves
    // "abc123".
    skipWord(s);
    skipWord(s);
    while (!s.empty() && strchr(" \t\r\n", s.front()) != nullptr)
        s.remove_prefix(1);
    while (!s.empty() && strchr(" \t\r\n", s.back()) != nullptr)
        s.remove_suffix(1);
    if (s.empty() || msgNum < 0 || msgNum >= kMaxMsgNum) {
        log.logError("Failed to parse POP3 UIDL response");
        log.logDataSb("response", reply);
        return false;
    }
    const std::string uidl(s);
    uidlMap[uidl] = msgNum;
    if (uidls.size() <= static_cast<size_t>(msgNum))
        uidls.resize(static_cast<size_t>(msgNum) + 1);
    uidls[static_cast<size_t>(msgNum)] = uidl;
    return true;
}

// A null uidl is looked up as the empty string. Returns -1 when the UIDL is not in the map.
int32_t Pop3::lookupUidl(const char *uidl) const
{
    auto it = uidlMap.find(uidl != nullptr ? uidl : "");
    return it == uidlMap.end() ? -1 : it->second;
}

// Looks in the cached map first and reloads the full UIDL listing only on a miss. refreshed tells
// the caller that this reload rebuilt the caches. Returns -1 when UIDL is unsupported, the reload
// fails, or the UIDL is still not found.
int32_t Pop3::getMsgNumByUidl(const char *uidl, bool &refreshed, SocketParams &params, LogBase &log)
{
    refreshed = false;
    if (uidlUnsupported)
        return -1;
    int32_t n = lookupUidl(uidl);
    if (n >= 0)
        return n;
    bool unsupported = false;
    if (!pop3_getAllUidls(unsupported, nullptr, params, log))
        return -1;
    refreshed = true;
    n = lookupUidl(uidl);
    if (n < 0) {
        log.logError("UIDL not found on POP3 server");
        log.logDataAnsi("uidl", uidl);
    }
    return n;
}

// Reads only the cached vector. Returns false for numbers outside it and for slots that were never
// filled.
bool Pop3::getUidlByNumber(int32_t msgNum, StringBuffer &out) const
{
    out.clear();
    if (msgNum < 0 || static_cast<size_t>(msgNum) >= uidls.size() || uidls[static_cast<size_t>(msgNum)].empty())
        return false;
    out.append(uidls[static_cast<size_t>(msgNum)].c_str());
    return true;
}

// A number already in markedForDelete is refused locally and no DELE is sent. The number is
// recorded only after a positive reply; RSET and closing the connection empty the list.
bool Pop3::markForDelete(int32_t msgNum, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "markForDelete");
    if (std::find(markedForDelete.begin(), markedForDelete.end(), msgNum) != markedForDelete.end()) {
        log.logError("Message already marked for delete");
        log.logDataInt("msgNum", msgNum);
        return false;
    }
    StringBuffer cmd, reply;
    cmd.append("DELE ");
    cmd.appendInt(msgNum);
    cmd.append("\r\n");
    ProgressSuspension off(params.getMonitor());
    if (sendCommand(cmd, nullptr, params, log) && getOneLineResponse(reply, true, params, log)) {
        log.logInfo("message successfully marked for delete");
        markedForDelete.push_back(msgNum);
        return true;
    }
    log.logInfo("message may not have been successfully marked for delete");
    return false;
}

bool Pop3::pop3Reset(SocketParams &params, LogBase &log)
{
    StringBuffer reply;
    ProgressSuspension off(params.getMonitor());
    if (!commandOneLine("RSET\r\n", reply, params, log))
        return false;
    markedForDelete.clear();
    return true;
}

bool Pop3::pop3Noop(SocketParams &params, LogBase &log)
{
    StringBuffer reply;
    ProgressSuspension off(params.getMonitor());
    return commandOneLine("NOOP\r\n", reply, params, log);
}

// Converts the command text to the named charset before sending, using ansi when no charset is
// given. Only a command that is exactly CAPA or UIDL after trimming is read as a multi-line
// listing; "UIDL 5" and every other command read one line. The reply is filled only on success.
bool Pop3::pop3SendRawCommand(XString &command, const char *charset, XString &reply, SocketParams &params,
                              LogBase &log)
{
    reply.clear();
    StringBuffer cs;
    cs.setString(charset != nullptr ? charset : "");
    cs.trimWhitespace();
    if (cs.isEmpty())
        cs.setString("ansi");
    DataBuffer bytes;
    _voCharset target;
    target.setByName(cs.getString());
    command.getConvertedToCharset(target, bytes);
    StringBuffer cmd;
    cmd.appendDb(bytes);
    StringBuffer word;
    word.setFromSb(cmd);
    word.trimWhitespace();
    cmd.append("\r\n");
    StringBuffer answer;
    ProgressSuspension off(params.getMonitor());
    bool ok;
    if (word.equalsIgnoreCase("CAPA") || word.equalsIgnoreCase("UIDL"))
        ok = sendCommandMultiLine(cmd, answer, true, "\r\n.\r\n", params, log);
    else
        ok = sendCommand(cmd, nullptr, params, log) && getOneLineResponse(answer, true, params, log);
    if (ok)
        reply.appendAnsi(answer.getString());
    return ok;
}

// Sends RETR, or TOP with at least one body line, and leaves the message bytes in out up to and
// including the terminator. A message already marked for delete is refused before anything is
// sent.
bool Pop3::retrOrTop(int32_t msgNum, bool top, int32_t lines, DataBuffer &out, SocketParams &params, LogBase &log)
{
    out.clear();
    if (std::find(markedForDelete.begin(), markedForDelete.end(), msgNum) != markedForDelete.end()) {
        log.logError("Message already marked for delete.");
        log.logDataInt("msgNum", msgNum);
        return false;
    }
    StringBuffer cmd;
    if (top) {
        cmd.append("TOP ");
        cmd.appendInt(msgNum);
        cmd.appendChar(' ');
        cmd.appendInt(lines <= 0 ? 1 : lines);
    } else {
        cmd.append("RETR ");
        cmd.appendInt(msgNum);
    }
    cmd.append("\r\n");
    {
        // Progress is paused only while the command is sent, so the download that follows can
        // advance the monitor.
        ProgressSuspension off(params.getMonitor());
        if (!sendCommand(cmd, nullptr, params, log)) {
            log.logError("Failed to send command to POP3 server");
            cmd.trimWhitespace();
            log.logDataSb("command", cmd);
            return false;
        }
    }
    ProgressMonitor *pm = params.getMonitor();
    if (pm != nullptr && pm->abortCheck(log))
        log.logInfo("Application aborted POP3 operation.");
    StringBuffer status;
    if (!getRetrResponse(status, out, params, log))
        return false;
    // Collapses up to two empty lines before the terminator. "X\r\n\r\n\r\n.\r\n" (9 bytes cut)
    // and "X\r\n\r\n.\r\n" (7 bytes cut) both become "X\r\n.\r\n". The longer ending must be
    // tested first; otherwise the 7-byte test would match it and leave one empty line behind.
    if (out.endsWithStr("\r\n\r\n\r\n.\r\n")) {
        out.shorten(9);
        out.appendStr("\r\n.\r\n");
    } else if (out.endsWithStr("\r\n\r\n.\r\n")) {
        out.shorten(7);
        out.appendStr("\r\n.\r\n");
    }
    return true;
}

// Reads the status line into line and, when it is +OK, the body into out up to a "\n.\r\n" match.
// lastResponseOk is set only when both parts have arrived.
bool Pop3::getRetrResponse(StringBuffer &line, DataBuffer &out, SocketParams &params, LogBase &log)
{
    line.clear();
    out.clear();
    lastResponseOk = false;
    if (connection.isSocketNull()) {
        log.logError("no connection.");
        return false;
    }
    StringBuffer crlf;
    crlf.setString("\r\n");
    if (!connection.readUntilMatchSb(crlf, line, idleTimeoutMs, params, log)) {
        log.logError("Failed to receive 1st line of response from POP3 server");
        return false;
    }
    // The status line goes to the transcript and to the progress events; the message body goes to
    // neither.
    transcript.append("< ");
    transcript.appendSb(line);
    reportExchange("PopCmdResp", line, params, log);
    if (!line.beginsWithIgnoreCase("+OK")) {
        log.logError("Non-success POP3 response status line");
        return false;
    }
    // An empty message: the terminator follows the status line at once.
    bool ok = connection.readUntilMatch("\n.\r\n", nullptr, out, idleTimeoutMs, params, log);
    ProgressMonitor *pm = params.getMonitor();
    if (pm != nullptr && replyProgress != 0 && pm->consumeProgressForced(replyProgress, log)) {
        log.logError("POP3 command aborted by application");
        return false;
    }
    if (!ok && params.isTimeoutOnly()) {
        // A server that put the terminator right after a ">" without a line break: the read
        // timed out with the bytes left in the receive buffer.
        DataBufferView *pending = connection.getReceiveBuffer();
        DataBuffer rest;
        // Example: a buffered tail "...</p>.\r\n" loses its last 3 bytes and gets "\r\n.\r\n"
        // appended, giving "...</p>\r\n.\r\n". out is replaced by the buffered bytes and the
        // timeout flag is cleared.
        if (pending != nullptr && DataBufferView::appendViewData(rest, *pending) && rest.endsWithStr(">.\r\n")) {
            pending->clear();
            params.timedOut = false;
            out.clear();
            out.append(rest.getData(), rest.getSize() - 3);
            out.appendStr("\r\n.\r\n");
            ok = true;
        }
    }
    if (!ok) {
        log.logError("Receive until matching . failed");
        return false;
    }
    lastResponseOk = true;
    return true;
}

// Requires a logged-in session. The received-message event fires before the two MIME nesting
// repairs run. The caller owns the returned object, which is null on any failure.
ClsEmail *Pop3::fetchSingleFull(int32_t msgNum, bool unwrap, SystemCerts *certs, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "fetchSingleFull");
    if (!inTransaction) {
        log.logError("Not in transaction state.");
        return nullptr;
    }
    DataBuffer bytes;
    if (!retrOrTop(msgNum, false, 0, bytes, params, log)) {
        log.logError("Failed to fetch POP3 email");
        log.logDataInt("msgNum", msgNum);
        return nullptr;
    }
    ClsEmail *email = rawMimeToEmail(bytes, false, msgNum, unwrap, certs, log);
    if (email != nullptr) {
        fireEmailReceived(*email, params);
        email->checkFixAltRelatedNesting(log);
        email->checkFixRelMixNesting(log);
    }
    return email;
}

ClsEmail *Pop3::fetchSingleHeader(int32_t bodyLines, int32_t msgNum, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "fetchSingleHeader");
    if (!inTransaction) {
        log.logError("Not in transaction state.");
        return nullptr;
    }
    DataBuffer bytes;
    bool ok;
    {
        // Unlike the full fetch, the whole TOP exchange runs with progress paused.
        ProgressSuspension off(params.getMonitor());
        ok = retrOrTop(msgNum, true, bodyLines, bytes, params, log);
    }
    if (!ok) {
        log.logDataInt("FailedMsgNum", msgNum);
        return nullptr;
    }
    // Parsed with headerOnly set, so the object is tagged as a partial fetch and carries the
    // cached LIST size when one is known.
    ClsEmail *email = rawMimeToEmail(bytes, true, msgNum, false, nullptr, log);
    if (email != nullptr)
        fireEmailReceived(*email, params);
    return email;
}

// Does nothing when the monitor has no valid sink. A negative total size is reported as 0.
void Pop3::fireEmailReceived(ClsEmail &email, SocketParams &params)
{
    ProgressMonitor *pm = params.getMonitor();
    ProgressEvent *sink = pm != nullptr ? pm->getProgressEvent() : nullptr;
    if (!ProgressEvent::isValidEvent(sink))
        return;
    StringBuffer subject, fromAddr, fromName, returnPath, date, uidl;
    email.getSubjectSb(subject);
    email.getFromAddress(fromAddr);
    email.getFromName(fromName);
    email.getHeaderField("return-path", returnPath);
    email.getHeaderField("date", date);
    email.getUidl(uidl);
    const int32_t size = email.getTotalSize();
    sink->MailFetched(subject.getString(), fromAddr.getString(), fromName.getString(), returnPath.getString(),
                      date.getString(), uidl.getString(), static_cast<uint32_t>(size < 0 ? 0 : size));
}

// Returns the message bytes as the server stores them. The ".\r\n" of the terminator is cut, which
// leaves the final CRLF, and every byte-stuffed "\n.." becomes "\n.".
bool Pop3::fetchSingleRaw(int32_t msgNum, DataBuffer &out, SocketParams &params, LogBase &log)
{
    out.clear();
    if (!inTransaction) {
        log.logError("Not in transaction state.");
        return false;
    }
    if (!retrOrTop(msgNum, false, 0, out, params, log)) {
        log.logDataInt("FailedMsgNum", msgNum);
        return false;
    }
    if (out.endsWithStr("\r\n.\r\n"))
        out.shorten(3);
    out.replaceAll("\n..", 3, "\n.", 2);
    return true;
}

// The temporary common object is released as soon as the MIME tree is built. A header-only result
// gets the VOZ-HeaderOnly field, plus VOZ-Size when LIST gave a positive size; a full result has
// any VOZ-HeaderOnly field removed. When the UIDL cache knows this message, X-UIDL is set to the
// cached value unless the header already holds the same value.
ClsEmail *Pop3::rawMimeToEmail(DataBuffer &bytes, bool headerOnly, int32_t msgNum, bool unwrap, SystemCerts *certs,
                               LogBase &log)
{
    LogContextExitor ctx(log, "rawMimeToEmail");
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    if (common == nullptr)
        return nullptr;
    Email2 *root = common->createFromPop3(bytes, unwrap, certs, log);
    common->decRefCount();
    if (root == nullptr)
        return nullptr;
    if (headerOnly) {
        root->setHeaderField("VOZ-HeaderOnly", "true", false, log);
        const int32_t size = getCachedSize(msgNum);
        if (size > 0) {
            StringBuffer v;
            v.appendInt(size);
            root->setHeaderField("VOZ-Size", v.getString(), false, log);
        }
    } else {
        root->removeHeaderField("VOZ-HeaderOnly", log);
    }
    root->setPop3MsgNum(msgNum);
    StringBuffer known;
    if (getUidlByNumber(msgNum, known)) {
        StringBuffer field;
        root->getHeaderField("X-UIDL", field);
        field.trimWhitespace();
        if (!field.equalsSb(known))
            root->setHeaderField("X-UIDL", known.getString(), false, log);
    }
    return ClsEmail::createFromEmail2(root);
}

// Sums the cached sizes from first to last, adding 300 bytes per counted message. Unknown sizes
// count as 0, and when largest is nonzero, messages larger than it are left out. Example: sizes
// 1000, unknown and 5000 with largest 2000 give 1300 + 300 = 1600.
int64_t Pop3::estimateFetchSize(int32_t first, int32_t last, int32_t largest) const
{
    int64_t total = 0;
    for (int32_t n = first; n <= last; ++n) {
        const int32_t size = std::max(getCachedSize(n), 0);
        if (largest == 0 || size <= largest)
            total += size + 300;
    }
    return total;
}

} // namespace vorlane
