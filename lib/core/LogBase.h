// The logging interface every internal operation takes as its last argument, the scoped
// named context, and the log that discards everything. The real logger that keeps the tree
// and renders the last-error texts derives from LogBase in the runtime module.
//
// A LogBase also carries the per-call state that travels with that argument: the owning
// object's option words, a muted flag with a save stack, the verbose flag, a pending abort
// request, the mail-connect flag, the holder of provider handles and the per-call result
// object.
#pragma once

#include "lib/core/StringBuffer.h"

#include <cstdint>
#include <utility>

namespace vorlane {

class DataBuffer;
class RefCountedObject;
class VorlaneSysTime;
class XString;

// Up to four handles of the platform's cryptographic provider, opened by the cryptography
// code that needs them and closed when the log goes away.
class _voCngHandles {
public:
    // Closes one handle; installed by the code that opens them. Slots are 0 to 3.
    using CloseFn = void (*)(int32_t slot, void *handle);

    _voCngHandles() = default;
    virtual ~_voCngHandles();
    _voCngHandles(const _voCngHandles &) = delete;
    _voCngHandles &operator=(const _voCngHandles &) = delete;

    static void setCloseFunction(CloseFn fn);

    void *getHandle(int32_t slot) const { return slot >= 0 && slot < 4 ? m_handles[slot] : nullptr; }
    void setHandle(int32_t slot, void *handle)
    {
        if (slot >= 0 && slot < 4)
            m_handles[slot] = handle;
    }
    // Closes (when set) and clears the handles in the order second, first, third, fourth.
    void closeAll();

private:
    void *m_handles[4] = {nullptr, nullptr, nullptr, nullptr};
};

class LogBase {
public:
    static constexpr uint32_t kMaxSuppressDepth = 64;
    // What a secret value is recorded as.
    static constexpr const char *kRedacted = "***";

    LogBase() = default;
    virtual ~LogBase();
    LogBase(const LogBase &) = delete;
    LogBase &operator=(const LogBase &) = delete;

    // ---- the fifteen virtual operations (destructor first) ----
    virtual void getLogXml(StringBuffer &) {}
    virtual void getLogHtml(StringBuffer &) {}
    virtual void getLogText(StringBuffer &) {}
    virtual bool saveLogXml(const char * /*unused*/, const char * /*path*/) { return true; }
    virtual bool logError(const char * /*text*/) { return true; }
    virtual bool logInfo(const char * /*text*/) { return true; }
    virtual bool logPlainText(const char * /*text*/) { return true; }
    virtual bool clearLog(const char * /*name*/) { return true; }
    virtual bool enterContext(const char * /*name*/, bool /*flag*/) { return true; }
    virtual bool leaveContext() { return true; }
    virtual bool logData(const char * /*tag*/, const char * /*value*/) { return true; }
    virtual bool debugLogLine(const char * /*text*/) { return true; }
    virtual bool debugLogData(const char * /*tag*/, const char * /*value*/) { return true; }
    virtual bool debugLogDataInt(const char * /*tag*/, int32_t /*value*/) { return true; }

    // ---- per-call state ----
    bool isMuted() const { return m_muted; }
    bool isVerbose() const { return m_verbose; }
    void setVerbose(bool on) { m_verbose = on; }

    // The owning object's option words (its UncommonOptions text).
    StringBuffer &getOptions() { return m_options; }
    const StringBuffer &getOptions() const { return m_options; }
    void setOptions(const char *text) { m_options.setString(text != nullptr ? text : ""); }
    // Case-insensitive substring test of the option words.
    bool hasOption(const char *word) const;

    bool isMailConnect() const { return m_mailConnect; }
    void setMailConnect(bool on) { m_mailConnect = on; }

    bool hasPendingAbort() const { return m_pendingAbort; }
    void setPendingAbort(bool on) { m_pendingAbort = on; }

    _voCngHandles &getCngHandles() { return m_cngHandles; }

    uint32_t getSuppressDepth() const { return m_suppressDepth; }
    // Saves the muted flag and sets a new one; at depth 64 nothing happens.
    void pushSuppress(bool muted);
    // Restores the muted flag saved last; at depth 0 nothing happens.
    void popSuppress();

    // ---- per-call result object ----
    // A JSON object (reference counted, one reference held by the log), made on first use and
    // released at every method entry. The log only holds it: the functions that make and
    // update it are the text module's, beside the JSON object (lib/text/LogResultJson.h).
    void releaseResultJson();
    // The object held, without making one; null when there is none.
    RefCountedObject *getResultJsonObject() const { return m_resultJson; }
    // Takes over a reference the caller has, releasing any earlier object.
    void setResultJsonObject(RefCountedObject *json);

    // ---- typed data lines; each is silent (true) while the log is muted ----
    bool logDataBool(const char *tag, bool value);
    bool logDataInt(const char *tag, int32_t value);
    bool logDataUInt32(const char *tag, uint32_t value);
    bool logDataInt64(const char *tag, int64_t value);
    // "0x%x", lower-case.
    bool logDataHexInt(const char *tag, uint32_t value);
    bool logDataSb(const char *tag, const StringBuffer &value);
    // False, without logging, when the value fails its validity check.
    bool logDataXs(const char *tag, const XString &value);
    bool logDataAnsi(const char *tag, const char *ansiText);
    bool logDataSbTrimmed(const char *tag, const StringBuffer &value);
    // The text when shorter than limit bytes, else its first limit bytes and "...".
    bool logDataSbMax(const char *tag, const StringBuffer &value, uint32_t limit);
    bool logDataBracketed(const char *tag, const char *text);
    // Upper-case hex without separators; "(empty)" for no bytes.
    bool logDataHex(const char *tag, const void *bytes, uint32_t n);
    bool logDataHexDb(const char *tag, const DataBuffer &db);
    // Standard base64 on one line.
    bool logDataBase64(const char *tag, const void *bytes, uint32_t n);
    // The time as RFC 822 text.
    bool logDataSysTime(const char *tag, const VorlaneSysTime &time);
    // "WindowsError" with the system's text for the code; nothing for 0.
    bool logWindowsError(uint32_t code);
    // The calling thread's last error (errno as its Windows code): "WindowsError" with its
    // text, then "WindowsErrorCode" as "0x%x".
    bool logLastWindowsError();
    // Defined beside the codecs (LogBaseCoding.cpp):
    // "[" + the bytes quoted-printable encoded with lines of 2048 + "]".
    bool logDataQp(const char *tag, const void *bytes, uint32_t n);
    // The text quoted-printable encoded with the codec's default line length.
    bool logDataQpText(const char *tag, const char *text);
    bool logDataQpSb(const char *tag, const StringBuffer &text);
    // Secrets (passwords, keys, tokens) never reach a log in clear: records "***", or an
    // empty value when there is none, so a missing secret stays diagnosable.
    bool logDataSecret(const char *tag, const char *value);
    // "Timestamp-N" with the current UTC time of day as h:mm:ss.mmm.
    bool logTimestamp(int32_t n);
    // "Elapsed time: %u millisec" since startTick; nothing when the clock is below the start
    // or 900000000 ms or more have passed.
    bool logElapsedMs(const char *tag, uint32_t startTick);
    bool logAllocFailure(const char *failurePoint, uint32_t numBytes);

    // True for tags that name a secret (password, passphrase, secret, token, private key...).
    // The real logger redacts the values of such tags.
    static bool isSecretTag(const char *tag);
    // A secret tag's value as the log may show it: booleans, empty values and the decimal
    // sizes of tags ending in Size, Len, Length, Count or Bits stay; anything else becomes "***".
    static const char *redactedValue(const char *tag, const char *value);

protected:
    uint32_t m_suppressDepth = 0;
    uint8_t m_suppressStack[kMaxSuppressDepth] = {};
    RefCountedObject *m_resultJson = nullptr;
    StringBuffer m_options;
    bool m_mailConnect = false;
    _voCngHandles m_cngHandles;
    bool m_muted = false;
    bool m_verbose = false;
    bool m_pendingAbort = false;
};

// Discards everything; every operation answers as LogBase does.
class LogNull : public LogBase {
public:
    LogNull() = default;
    // Sees the caller's option words, so a call made without a log keeps them.
    explicit LogNull(const LogBase &optionsFrom) { m_options.setFromSb(optionsFrom.getOptions()); }
    ~LogNull() override = default;
};

class ClsBase;

// Opens a named context on a log for the lifetime of the object.
class LogContextExitor {
public:
    static constexpr uint32_t kValidity = 0xCC38A8B8;

    LogContextExitor(LogBase *log, const char *name);
    LogContextExitor(LogBase &log, const char *name) : LogContextExitor(&log, name) {}
    // With enabled false nothing is entered, nor left at destruction.
    LogContextExitor(LogBase *log, const char *name, bool enabled);
    LogContextExitor(LogBase &log, const char *name, bool enabled) : LogContextExitor(&log, name, enabled) {}
    virtual ~LogContextExitor();
    LogContextExitor(const LogContextExitor &) = delete;
    LogContextExitor &operator=(const LogContextExitor &) = delete;

    static LogContextExitor conditional(LogBase &log, const char *name, bool enabled)
    {
        return LogContextExitor(&log, name, enabled);
    }

    // The method entry of an implementation object (ClsBase, in the runtime module) on its own
    // logger: clears the log, opens the context and writes the header. A template, so that core
    // needs nothing of the modules above it.
    template <class Object, class = decltype(std::declval<Object &>().enterMethod(""))>
    LogContextExitor(Object &object, const char *name) : m_log(&object.getLog()), m_validity(kValidity)
    {
        object.enterMethod(name);
    }

    LogBase *getLog() const { return m_log; }

private:
    LogBase *m_log;
    uint32_t m_validity;
};

} // namespace vorlane
