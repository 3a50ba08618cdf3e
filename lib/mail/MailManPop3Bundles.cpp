// The mail manager's POP3 methods that download several messages (whole, headers or raw MIME,
// by range or by UIDL) into bundles and string arrays, the deletes by e-mail, UIDL list and
// bundle, and the mailbox listing as XML.
#include "lib/core/LogBase.h"
#include "lib/core/SearchExpression.h"
#include "lib/mail/ClsMailMan.h"
#include "lib/mail/MailManMethod.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/ClsEmailBundle.h"
#include "lib/runtime/ClsBinData.h"
#include "lib/runtime/ClsStringArray.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vorlane {

namespace {

// Logged by GetFullEmail, DeleteEmail and DeleteBundle when an e-mail has no X-UIDL value, so it
// cannot be matched to a message on the server.
constexpr const char *kNoUidlHeader = "No X-UIDL header found";
constexpr const char *kNoUidlHelp =
    "An e-mail has an X-UIDL field only when it was downloaded by the POP3 methods of the mail manager.";
// The text handed to every ensurePop3Session call in this file.
constexpr const char *kNoTransaction = "Failed to ensure transaction state.";

// The engine's progress amounts per command and reply, for the length of one download.
class CommandProgress {
public:
    // Both amounts are set to 10 on construction and back to 0 in the destructor, so every return
    // from a download restores them, early failures included.
    explicit CommandProgress(Pop3 &pop) : m_pop(pop) { m_pop.commandProgress = m_pop.replyProgress = 10; }
    ~CommandProgress() { m_pop.commandProgress = m_pop.replyProgress = 0; }
    // Copying is deleted so that only one guard resets the engine's fields.
    CommandProgress(const CommandProgress &) = delete;
    CommandProgress &operator=(const CommandProgress &) = delete;

private:
    Pop3 &m_pop;
};

// Used after a failed fetch to tell a cancel from the progress monitor apart from a dropped
// connection; only the latter gets a reconnect.
bool bundleAborted(SocketParams &params, LogBase &log) { return ProgressMonitor::abortCheckPm(params.getMonitor(), log); }

void resetProgress(SocketParams &params, int64_t total, LogBase &log)
{
    ProgressMonitor::progressResetPm(params.getMonitor(), total, log);
}

// Does nothing when the call has no progress monitor.
void consume(SocketParams &params, int64_t amount, LogBase &log)
{
    if (ProgressMonitor *pm = params.getMonitor())
        pm->consumeProgress(amount, log);
}

} // namespace

// Returns the message count from STAT, or -1. A failed STAT closes the connection, applies
// autoFixPop3Settings, re-enters the transaction state and tries STAT once more. The mailbox size
// STAT reports is read but not returned.
int32_t ClsMailMan::statWithRecovery(SocketParams &params, LogBase &log)
{
    int32_t count = -1, size = 0;
    if (m_pop3.getStat(count, size, params, log))
        return count;
    log.logInfo("Trying to recover the POP3 connection...");
    m_pop3.closePopConnection(params.getMonitor(), log);
    autoFixPop3Settings(log);
    if (!m_pop3.ensureTransactionState(*this, params, log)) {
        log.logError("Failed to ensure transaction state..");
        return -1;
    }
    if (!m_pop3.getStat(count, size, params, log)) {
        log.logError("Failed to STAT after recovering POP3 connection.");
        return -1;
    }
    return count;
}

// An empty Filter keeps every e-mail. Otherwise the expression is parsed again for each e-mail and
// evaluated against its Email2; an e-mail without one is dropped.
bool ClsMailMan::passesFilter(ClsEmail *email, LogBase &log)
{
    if (Filter.isEmpty())
        return true;
    Email2 *root = email->getEmailImpl();
    if (root == nullptr)
        return false;
    _voExpression expression(Filter.getUtf8());
    return expression.evaluate(*root, log);
}

// Downloads messages first..last (1-based) whole into a new bundle. Returns null only when
// listing, UIDL retrieval or bundle creation fails; a failure partway returns the bundle with the
// messages fetched before it.
ClsEmailBundle *ClsMailMan::fetchFullRange(int32_t first, int32_t last, bool markForDelete, SocketParams &params,
                                           LogBase &log)
{
    // Out-of-range bounds are clamped rather than rejected: first 0 and last -3 become the range
    // 1..1.
    first = std::max(1, first);
    last = std::max(last, first);
    if (m_pop3.sizesNotValid() && !m_pop3.listAll(params, log))
        return nullptr;
    const bool needUidls = m_pop3.uidlRefreshNeeded();
    const int32_t count = last - first + 1;
    // Progress total is the size estimate, plus 20 per DELE and 20 for QUIT. For example, 3
    // messages marked with ImmediateDelete add 60 + 20 to the estimate.
    int64_t budget = m_pop3.estimateFetchSize(first, last, SizeLimit);
    if (markForDelete)
        budget += 20LL * count + (ImmediateDelete ? 20 : 0);
    if (needUidls)
        budget += 20;
    resetProgress(params, budget, log);
    CommandProgress perCommand(m_pop3);
    if (needUidls) {
        bool unsupported = false;
        // A server without UIDL is not an error here; any other UIDL failure ends the download
        // before a bundle exists.
        if (!m_pop3.pop3_getAllUidls(unsupported, nullptr, params, log)) {
            if (!unsupported)
                return nullptr;
            log.logInfo("UIDL is not supported, continuing onward...");
        }
    }
    ClsEmailBundle *bundle = ClsEmailBundle::createNew();
    if (bundle == nullptr)
        return nullptr;
    ProgressMonitor *pm = params.getMonitor();
    bool reconnected = false;
    bool complete = true;
    for (int32_t n = first; n <= last; ++n) {
        const int32_t size = m_pop3.getCachedSize(n);
        // An oversized message is skipped before the fetch and before the mark below, so it is
        // neither downloaded nor deleted.
        if (SizeLimit > 0 && size > SizeLimit) {
            log.logDataInt("aboveSizeLimit", n);
            continue;
        }
        // The consumed amount before the fetch, used below to measure how much progress this one
        // message used.
        const int64_t before = pm != nullptr ? pm->getConsumed() : 0;
        ClsEmail *email = m_pop3.fetchSingleFull(n, AutoUnwrapSecurity, nullptr, params, log);
        if (email == nullptr) {
            // A cancel ends the loop without a reconnect and leaves complete true, so the QUIT
            // below can still commit the marks made so far.
            if (bundleAborted(params, log))
                break;
            if (!reconnected) {
                // Once per download: the connection may have dropped under us.
                reconnected = true;
                m_pop3.closePopConnection(pm, log);
                autoFixPop3Settings(log);
                if (m_pop3.ensureTransactionState(*this, params, log))
                    email = m_pop3.fetchSingleFull(n, AutoUnwrapSecurity, nullptr, params, log);
            }
            if (email == nullptr) {
                // What was marked before the failure stays pending: no QUIT commits it.
                complete = false;
                break;
            }
        }
        // When a message used more progress than its listed size, the excess is added to the total
        // so later messages still have room. For example, size 1000 and 1300 consumed adds 300.
        // The last message needs no correction.
        if (pm != nullptr && n < last && size > 0) {
            const int64_t used = pm->getConsumed() - before;
            if (used > size)
                pm->addToTotal(static_cast<uint32_t>(used - size));
        }
        // The filter is applied only after the whole download. A rejected e-mail is released but
        // is still marked for delete below.
        if (passesFilter(email, log))
            bundle->addEmailNoLog(email);
        else
            email->decRefCount();
        // A failed DELE stops the loop and clears complete, so no QUIT follows.
        if (markForDelete && !m_pop3.markForDelete(n, params, log)) {
            complete = false;
            break;
        }
    }
    // QUIT is sent only when every fetch and mark succeeded (or the loop was cancelled), and only
    // when ImmediateDelete asks for it.
    if (markForDelete && ImmediateDelete && complete)
        m_pop3.sendQuit(params, log);
    // Fills whatever is left of the total so the progress ends at 100% even after skips or a
    // break.
    if (pm != nullptr)
        pm->consumeRemaining(log);
    return bundle;
}

ClsEmailBundle *ClsMailMan::CopyMail(ProgressEvent *sink)
{
    MAILMAN_METHOD("CopyMail");
    // false: the messages stay on the server.
    ClsEmailBundle *bundle = downloadMailbox(false, params, m_log);
    logSuccessFailure(bundle != nullptr);
    return bundle;
}

ClsEmailBundle *ClsMailMan::TransferMail(ProgressEvent *sink)
{
    MAILMAN_METHOD("TransferMail");
    // true: each message is marked for delete once it has been downloaded.
    ClsEmailBundle *bundle = downloadMailbox(true, params, m_log);
    logSuccessFailure(bundle != nullptr);
    return bundle;
}

// The whole mailbox, or its last MaxCount messages, as a bundle; with markForDelete each message
// is marked once it has come in whole.
ClsEmailBundle *ClsMailMan::downloadMailbox(bool markForDelete, SocketParams &params, LogBase &log)
{
    if (!ensurePop3Session(kNoTransaction, params, log))
        return nullptr;
    if (!markForDelete)
        log.logDataSb("popHostname", m_pop3.popHost);
    const int32_t n = statWithRecovery(params, log);
    if (n < 0)
        return nullptr;
    log.logDataInt("numMessages", n);
    int32_t first = 1;
    // For example, with 50 messages and MaxCount 10, first becomes 41 and messages 41..50 are
    // fetched.
    if (MaxCount > 0 && MaxCount < n) {
        log.logInfo("Downloading last N messages according to MaxCount");
        log.logDataInt("maxCount", MaxCount);
        first = n - MaxCount + 1;
    }
    // An empty mailbox gives an empty bundle without any listing.
    return n == 0 ? ClsEmailBundle::createNew() : fetchFullRange(first, n, markForDelete, params, log);
}

// Downloads the headers plus bodyLines lines of messages first..last. Progress is 20 per message
// plus 20 per listing still needed. The first failed header ends the loop and returns what came
// before; unlike fetchFullRange, there is no reconnect.
ClsEmailBundle *ClsMailMan::fetchHeaderRange(int32_t bodyLines, int32_t first, int32_t last, SocketParams &params,
                                             LogBase &log)
{
    const bool needSizes = m_pop3.sizesNotValid();
    const bool needUidls = m_pop3.uidlRefreshNeeded();
    resetProgress(params, 20LL * (last - first + 1) + (needSizes ? 20 : 0) + (needUidls ? 20 : 0), log);
    if (needSizes && !m_pop3.listAll(params, log))
        return nullptr;
    if (needUidls) {
        bool unsupported = false;
        // As in fetchFullRange, a server without UIDL is tolerated.
        if (!m_pop3.pop3_getAllUidls(unsupported, nullptr, params, log) && !unsupported)
            return nullptr;
    }
    if (Filter.isEmpty())
        log.logInfo("No filter applied.");
    else
        log.logDataXs("filter", Filter);
    ClsEmailBundle *bundle = ClsEmailBundle::createNew();
    if (bundle == nullptr)
        return nullptr;
    for (int32_t n = first; n <= last; ++n) {
        ClsEmail *email = m_pop3.fetchSingleHeader(bodyLines, n, params, log);
        if (email == nullptr)
            break;
        consume(params, 20, log);
        if (passesFilter(email, log))
            bundle->addEmailNoLog(email);
        else
            email->decRefCount();
    }
    return bundle;
}

ClsEmailBundle *ClsMailMan::GetAllHeaders(int32_t bodyLines, ProgressEvent *sink)
{
    MAILMAN_METHOD("GetAllHeaders");
    m_log.logDataInt("numBodyLines", bodyLines);
    ClsEmailBundle *bundle = nullptr;
    if (ensurePop3Session(kNoTransaction, params, m_log)) {
        const int32_t n = statWithRecovery(params, m_log);
        if (n >= 0) {
            m_log.logDataInt("numMessagesOnPopServer", n);
            m_log.logDataInt("maxCountProperty", MaxCount);
            // The first messages, unlike CopyMail's last ones.
            const int32_t last = MaxCount > 0 ? std::min(n, MaxCount) : n;
            bundle = last == 0 ? ClsEmailBundle::createNew() : fetchHeaderRange(bodyLines, 1, last, params, m_log);
        }
    }
    logSuccessFailure(bundle != nullptr);
    return bundle;
}

ClsEmailBundle *ClsMailMan::GetHeaders(int32_t bodyLines, int32_t first, int32_t last, ProgressEvent *sink)
{
    MAILMAN_METHOD("GetHeaders");
    ClsEmailBundle *bundle = nullptr;
    if (ensurePop3Session(kNoTransaction, params, m_log)) {
        const int32_t n = statWithRecovery(params, m_log);
        if (n == 0) {
            bundle = ClsEmailBundle::createNew();
        } else if (n > 0) {
            // Zero-based indexes, clamped to the mailbox.
            first = std::clamp(first, 0, n - 1);
            last = std::clamp(last, 0, n - 1);
            bundle = fetchHeaderRange(bodyLines, first + 1, std::max(first, last) + 1, params, m_log);
        }
    }
    logSuccessFailure(bundle != nullptr);
    return bundle;
}

// Refreshes the cached sizes and UIDL map when either is stale. Unlike the range downloads, a
// server without UIDL counts as a failure here.
bool ClsMailMan::listSizesAndUidls(bool verbose, SocketParams &params, LogBase &log)
{
    if (m_pop3.sizesNotValid()) {
        if (verbose)
            log.logInfo("Downloading message numbers and sizes...");
        if (!m_pop3.listAll(params, log))
            return false;
    }
    if (m_pop3.uidlRefreshNeeded()) {
        if (verbose)
            log.logInfo("Checking UIDLs...");
        bool unsupported = false;
        if (!m_pop3.pop3_getAllUidls(unsupported, nullptr, params, log))
            return false;
    }
    return true;
}

// Fetches by UIDL into one of three targets. With mime set, raw bytes go to mime. With bodyLines
// >= 0 and a bundle, headers go to the bundle. Otherwise whole e-mails go to the bundle. Returns
// false only when the listing fails; a fetch that fails ends the loop but still returns true.
bool ClsMailMan::fetchByUidls(ClsStringArray &uidls, int32_t bodyLines, ClsEmailBundle *bundle,
                              ClsStringArray *mime, bool markForDelete, SocketParams &params, LogBase &log)
{
    const int32_t count = uidls.get_Count();
    log.logDataInt("NumEmailsToFetch", count);
    // Counted before listSizesAndUidls runs, so the budget includes the listings about to be made.
    const int32_t listings = (m_pop3.sizesNotValid() ? 1 : 0) + (m_pop3.uidlRefreshNeeded() ? 1 : 0);
    if (!listSizesAndUidls(true, params, log))
        return false;
    const bool headersOnly = bundle != nullptr && bodyLines >= 0;
    int64_t budget = 20LL * listings;
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < count; ++i) {
        const char *uidl = uidls.getStringAt(i);
        const int32_t n = uidl != nullptr ? m_pop3.lookupUidl(uidl) : -1;
        numbers.push_back(n);
        // Header mode costs 20 per message. Full and raw modes cost the cached size plus 300, so a
        // 5000-byte message adds 5300. An unknown UIDL adds 20 only in header mode.
        if (n > 0)
            budget += headersOnly ? 20 : std::max(m_pop3.getCachedSize(n), 0) + 300;
        else if (headersOnly)
            budget += 20;
    }
    // 20 per UIDL for DELE, plus 20 for QUIT.
    if (markForDelete)
        budget += 20LL * count + 20;
    if (log.isVerbose())
        log.logDataInt64("SumOfMessageSizes", budget);
    resetProgress(params, budget, log);
    CommandProgress perCommand(m_pop3);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t n = numbers[static_cast<size_t>(i)];
        // Unknown UIDLs are logged and skipped rather than ending the download.
        if (n <= 0) {
            log.logData("UidlNotFound", uidls.getStringAt(i));
            consume(params, 20, log);
            continue;
        }
        if (log.isVerbose()) {
            log.logData("FetchingUidl", uidls.getStringAt(i));
            log.logDataInt("msgNum", n);
            log.logDataInt("msgSize", m_pop3.getCachedSize(n));
        }
        // Only this raw branch marks messages for delete; the bundle branches never do, whatever
        // markForDelete says.
        if (mime != nullptr) {
            DataBuffer bytes;
            if (!m_pop3.fetchSingleRaw(n, bytes, params, log))
                break;
            // The new buffer is not freed here; it is handed to mime.
            auto *sb = new StringBuffer();
            sb->appendN(bytes.getData(), bytes.getSize());
            mime->appendSbRaw(sb);
            if (markForDelete && !m_pop3.markForDelete(n, params, log))
                break;
            continue;
        }
        ClsEmail *email = headersOnly ? m_pop3.fetchSingleHeader(bodyLines, n, params, log)
                                      : m_pop3.fetchSingleFull(n, AutoUnwrapSecurity, nullptr, params, log);
        // Ends the loop; what is already in the bundle is kept and the method still reports
        // success.
        if (email == nullptr)
            break;
        if (headersOnly)
            consume(params, 20, log);
        bundle->addEmailNoLog(email);
    }
    // Every message marked was retrieved whole before its DELE.
    if (markForDelete && ImmediateDelete && m_pop3.hasDeletions())
        m_pop3.sendQuit(params, log);
    return true;
}

namespace {

// The object a download filled, or null (released) when the download failed.
template <class T> T *keptIf(T *object, bool ok)
{
    if (object != nullptr && !ok) {
        object->decRefCount();
        return nullptr;
    }
    return object;
}

} // namespace

bool ClsMailMan::downloadByUidls(ClsStringArray *uidls, int32_t bodyLines, ClsEmailBundle *bundle,
                                 ClsStringArray *mime, bool markForDelete, SocketParams &params, LogBase &log)
{
    // Evaluated in order, stopping at the first failure: a target must exist (a failed createNew
    // lands here), the UIDL array must be valid, then the session, STAT and the download follow.
    const bool ok = (bundle != nullptr || mime != nullptr) && uidls != nullptr && uidls->checkObjectArg(log) &&
                    ensurePop3Session(kNoTransaction, params, log) && statWithRecovery(params, log) >= 0 &&
                    fetchByUidls(*uidls, bodyLines, bundle, mime, markForDelete, params, log);
    logSuccessFailure(ok, log);
    return ok;
}

ClsEmailBundle *ClsMailMan::FetchMultiple(ClsStringArray *uidls, ProgressEvent *sink)
{
    MAILMAN_METHOD("FetchMultiple");
    ClsEmailBundle *bundle = ClsEmailBundle::createNew();
    // bodyLines -1 selects whole e-mails in fetchByUidls.
    return keptIf(bundle, downloadByUidls(uidls, -1, bundle, nullptr, false, params, m_log));
}

ClsEmailBundle *ClsMailMan::FetchMultipleHeaders(ClsStringArray *uidls, int32_t bodyLines, ProgressEvent *sink)
{
    MAILMAN_METHOD("FetchMultipleHeaders");
    ClsEmailBundle *bundle = ClsEmailBundle::createNew();
    // A negative bodyLines is raised to 0, because only bodyLines >= 0 selects header mode.
    return keptIf(bundle, downloadByUidls(uidls, std::max(bodyLines, 0), bundle, nullptr, false, params, m_log));
}

ClsStringArray *ClsMailMan::FetchMultipleMime(ClsStringArray *uidls, ProgressEvent *sink)
{
    MAILMAN_METHOD("FetchMultipleMime");
    ClsStringArray *out = ClsStringArray::createNew();
    return keptIf(out, downloadByUidls(uidls, -1, nullptr, out, false, params, m_log));
}

ClsStringArray *ClsMailMan::TransferMultipleMime(ClsStringArray *uidls, ProgressEvent *sink)
{
    MAILMAN_METHOD("TransferMultipleMime");
    ClsStringArray *out = ClsStringArray::createNew();
    // Like FetchMultipleMime, but each message is marked for delete after its bytes are stored,
    // and ImmediateDelete commits with QUIT.
    return keptIf(out, downloadByUidls(uidls, -1, nullptr, out, true, params, m_log));
}

// Appends the downloaded MIME to out without clearing it first. out stays locked for the whole
// download.
bool ClsMailMan::FetchMimeBd(XString &uidl, ClsBinData *out, ProgressEvent *sink)
{
    if (out == nullptr || !out->isValidObject())
        return false;
    CritSecExitor outLock(out);
    DataBuffer bytes;
    const bool ok = FetchMime(uidl, bytes, sink);
    if (ok)
        out->m_data.appendDb(bytes);
    return ok;
}

ClsEmail *ClsMailMan::FetchSingleHeaderByUidl(int32_t bodyLines, XString &uidl, ProgressEvent *sink)
{
    MAILMAN_METHOD("FetchSingleHeader");
    m_log.logDataXs("uidl", uidl);
    ClsEmail *email = nullptr;
    if (ensurePop3Session(kNoTransaction, params, m_log)) {
        // The listing result is not checked; msgNumByUidl is relied on to find the number.
        if (m_pop3.sizesNotValid())
            m_pop3.listAll(params, m_log);
        const int32_t n = msgNumByUidl(uidl, params, m_log);
        if (n < 0)
            m_log.logError("Failed to get message number by UIDL");
        else
            email = m_pop3.fetchSingleHeader(bodyLines, n, params, m_log);
    }
    logSuccessFailure(email != nullptr);
    return email;
}

// Downloads the whole message again, using the UIDL stored in the given e-mail's header; a
// header-only copy can be completed this way.
ClsEmail *ClsMailMan::GetFullEmail(ClsEmail *email, ProgressEvent *sink)
{
    MAILMAN_METHOD("GetFullEmail");
    if (email == nullptr || !email->checkObjectArg(m_log)) {
        logSuccessFailure(false);
        return nullptr;
    }
    CritSecExitor emailLock(email);
    m_log.logDataSb("popHostname", m_pop3.popHost);
    StringBuffer uidl;
    email->getUidl(uidl);
    uidl.trimWhitespace();
    // An e-mail that did not come from these POP3 methods has no UIDL and cannot be located.
    if (uidl.isEmpty()) {
        m_log.logError(kNoUidlHeader);
        m_log.logInfo(kNoUidlHelp);
        logSuccessFailure(false);
        return nullptr;
    }
    XString u;
    u.setFromUtf8(uidl.getString());
    ClsEmail *full = fetchEmailByUidl(u, params, m_log);
    logSuccessFailure(full != nullptr);
    return full;
}

bool ClsMailMan::DeleteEmail(ClsEmail *email, ProgressEvent *sink)
{
    MAILMAN_METHOD("DeleteEmail");
    if (email == nullptr || !email->checkObjectArg(m_log)) {
        logSuccessFailure(false);
        return false;
    }
    CritSecExitor emailLock(email);
    StringBuffer uidl;
    email->getUidl(uidl);
    uidl.trimWhitespace();
    if (uidl.isEmpty()) {
        m_log.logError(kNoUidlHeader);
        m_log.logInfo(kNoUidlHelp);
        StringBuffer messageId;
        // The Message-ID is logged only to help identify which e-mail lacked a UIDL.
        if (email->getHeaderField("Message-ID", messageId))
            m_log.logDataSb("Message-ID", messageId);
        logSuccessFailure(false);
        return false;
    }
    m_log.logDataSb("uidl", uidl);
    const bool ok = deleteOneByUidl(uidl.getString(), true, params, m_log);
    logSuccessFailure(ok);
    return ok;
}

// Marks each UIDL for delete, in order. Progress is 20 per UIDL, plus 20 each for a UIDL refresh
// and for QUIT: 3 UIDLs with both add up to 100. UIDLs not on the server are skipped; the first
// failed DELE returns false, leaving earlier marks uncommitted.
bool ClsMailMan::deleteUidls(const std::vector<std::string> &uidls, SocketParams &params, LogBase &log)
{
    const bool needUidls = m_pop3.uidlRefreshNeeded();
    resetProgress(params, 20LL * static_cast<int64_t>(uidls.size()) + (needUidls ? 20 : 0) + (ImmediateDelete ? 20 : 0),
                  log);
    if (!ensurePop3Session(kNoTransaction, params, log))
        return false;
    if (needUidls) {
        bool unsupported = false;
        // Here a server without UIDL is a failure, since nothing could be matched.
        if (!m_pop3.pop3_getAllUidls(unsupported, nullptr, params, log))
            return false;
    }
    for (const std::string &uidl : uidls) {
        const int32_t n = m_pop3.lookupUidl(uidl.c_str());
        if (n < 0) {
            log.logData("uidlNotOnServer", uidl.c_str());
            consume(params, 20, log);
            continue;
        }
        if (!m_pop3.markForDelete(n, params, log))
            return false;
        consume(params, 20, log);
    }
    // QUIT is what commits the marks when ImmediateDelete is set; its result becomes the result.
    if (ImmediateDelete && m_pop3.inTransaction)
        return m_pop3.sendQuit(params, log);
    return true;
}

bool ClsMailMan::DeleteMultiple(ClsStringArray *uidls, ProgressEvent *sink)
{
    MAILMAN_METHOD("DeleteMultiple");
    bool ok = false;
    if (uidls != nullptr && uidls->checkObjectArg(m_log)) {
        std::vector<std::string> list;
        // Null and empty entries are dropped; duplicates are passed on as they are.
        for (int32_t i = 0; i < uidls->get_Count(); ++i)
            if (const char *u = uidls->getStringAt(i); u != nullptr && *u != '\0')
                list.emplace_back(u);
        ok = deleteUidls(list, params, m_log);
    }
    logSuccessFailure(ok);
    return ok;
}

bool ClsMailMan::DeleteBundle(ClsEmailBundle *bundle, ProgressEvent *sink)
{
    MAILMAN_METHOD("DeleteBundle");
    bool ok = false;
    if (bundle != nullptr && bundle->checkObjectArg(m_log)) {
        std::vector<std::string> list;
        const int32_t n = bundle->numEmails();
        for (int32_t i = 0; i < n; ++i) {
            // Each reference taken here is released at the end of its iteration.
            ClsEmail *email = bundle->getEmailReference(i, m_log);
            if (email == nullptr)
                continue;
            StringBuffer uidl;
            email->getUidl(uidl);
            uidl.trimWhitespace();
            if (!uidl.isEmpty()) {
                list.emplace_back(uidl.getString());
            } else {
                StringBuffer messageId;
                // E-mails without a UIDL are logged and left out; the remaining ones are still
                // deleted.
                if (email->getHeaderField("Message-ID", messageId)) {
                    m_log.logDataSb("noUidlForMsgId", messageId);
                } else {
                    m_log.logError(kNoUidlHeader);
                    m_log.logInfo(kNoUidlHelp);
                }
            }
            email->decRefCount();
        }
        ok = deleteUidls(list, params, m_log);
    }
    logSuccessFailure(ok);
    return ok;
}

bool ClsMailMan::GetMailboxInfoXml(XString &out, ProgressEvent *sink)
{
    // Cleared before anything else, so any failure leaves out empty.
    out.clear();
    MAILMAN_METHOD("GetMailboxInfoXml");
    bool ok = ensurePop3Session(kNoTransaction, params, m_log);
    if (ok) {
        // Progress is 20 for each of STAT, LIST and UIDL that is still needed.
        resetProgress(params, 20 * ((m_pop3.statNotValid() ? 1 : 0) + (m_pop3.sizesNotValid() ? 1 : 0) +
                                    (m_pop3.uidlRefreshNeeded() ? 1 : 0)),
                      m_log);
        // Starts from the cached counts; these are replaced only when STAT has to run.
        int32_t count = m_pop3.messageCount, size = m_pop3.mailboxSize;
        if (m_pop3.statNotValid() && !m_pop3.getStat(count, size, params, m_log)) {
            m_log.logError("Failed to get mailbox stats");
            ok = false;
        } else if (m_pop3.sizesNotValid() && !m_pop3.listAll(params, m_log)) {
            m_log.logError("Failed to get messsage sizes");
            ok = false;
        } else if (m_pop3.uidlRefreshNeeded()) {
            bool unsupported = false;
            // A server without UIDL is tolerated, but then no message has a UIDL and the list
            // below comes out empty.
            if (!m_pop3.pop3_getAllUidls(unsupported, nullptr, params, m_log) && !unsupported) {
                m_log.logError("Failed to get UIDLs");
                ok = false;
            }
        }
        if (ok) {
            StringBuffer xml;
            xml.append("<mailbox count=\"");
            xml.appendInt(count);
            xml.append("\" size=\"");
            xml.appendInt(size);
            xml.append("\">\r\n");
            for (int32_t n = 1; n <= count; ++n) {
                StringBuffer uidl;
                const int32_t msgSize = m_pop3.getCachedSize(n);
                // Messages with an unknown size or no UIDL are left out, so the number of email
                // elements can be lower than count.
                if (msgSize < 0 || !m_pop3.getUidlByNumber(n, uidl) || uidl.isEmpty())
                    continue;
                // The UIDL goes into an attribute, so its markup characters are escaped.
                uidl.escapeXmlKeepEntities();
                xml.append("<email uidl=\"");
                xml.appendSb(uidl);
                xml.append("\" size=\"");
                xml.appendInt(msgSize);
                xml.append("\" />\r\n");
            }
            xml.append("</mailbox>");
            out.setFromUtf8(xml.getString());
        }
    }
    logSuccessFailure(ok);
    return ok;
}

} // namespace vorlane
