// Base of every implementation object: reference count and lock, the logger, the validity
// word, the last-method-success flag, the progress settings handed to each call's monitor,
// VerboseLogging, DebugLogFilePath and UncommonOptions; plus the holder of one reference.
#pragma once

#include "lib/core/RefCountedObject.h"
#include "lib/core/VorlaneObject.h"
#include "lib/core/XString.h"
#include "lib/runtime/Logger.h"

#include <cstdint>

namespace vorlane {

// The header every public method writes.
struct LibraryInfo {
    static constexpr const char *kBuildDate = "Dec 12 2026";
    static constexpr const char *kVersion = "1.0.0.0";
    static constexpr const char *kArchitecture = "Little Endian; 64-bit";
    static constexpr const char *kLanguage = "C++ / Linux";
};

class ClsBase : public RefCountedObject {
public:
    static constexpr uint32_t kValidity = 0x991144AA;

    // The reference count starts at 1; the creator owns that reference.
    ClsBase();
    ~ClsBase() override;

    // ---- virtual operations, in order ----
    // Empties out and answers false; classes with a text form override it.
    virtual bool getAsText(XString &out);
    // A method context of that name (log cleared, header written) with "Success." or "Failed.".
    virtual void logSuccessFailureCtx(const char *name, bool success);
    // The same with the text recorded as an error.
    virtual void logErrorCtx(const char *name, const char *text);
    virtual void put_UncommonOptions(const char *utf8Text);
    virtual bool get_VerboseLogging();
    virtual void put_VerboseLogging(bool on);
    // Drops connections, caches or lists; nothing here.
    virtual void clearContents();
    virtual void get_DebugLogFilePath(XString &out);
    virtual void put_DebugLogFilePath(const XString &path);

    // ---- method entry and results ----
    // Clears the log, opens the method context and writes the header.
    void enterMethod(const char *name) { enterMethodWithLog(name, m_log); }
    static void enterMethodWithLog(const char *name, LogBase &log);
    void logSuccessFailure(bool success) { vorlane::ClsBase::logSuccessFailure(success, m_log); }
    static void logSuccessFailure(bool success, LogBase &log);
    static void logLibVersion(LogBase &log);

    void get_LastErrorText(XString &out);
    void get_LastErrorXml(StringBuffer &out);
    void get_LastErrorHtml(StringBuffer &out);
    bool get_LastMethodSuccess() const { return m_lastMethodSuccess; }
    void put_LastMethodSuccess(bool on) { m_lastMethodSuccess = on; }
    void get_UncommonOptions(XString &out);

    uint32_t get_HeartbeatMs() const { return m_heartbeatMs; }
    void put_HeartbeatMs(uint32_t ms) { m_heartbeatMs = ms; }
    uint32_t get_PercentDoneScale() const { return m_percentDoneScale; }
    void put_PercentDoneScale(uint32_t scale) { m_percentDoneScale = scale; }

    bool isValidObject() const { return m_clsValidity == kValidity; }
    // Checks this object when it arrives as an argument of another object's method: on a
    // wrong word records "Invalid Vorlane object arg.", leaves the current context and
    // answers false.
    bool checkObjectArg(LogBase &log) const;
    // Releases one reference when the validity word is right.
    void decRefCount();

    _voLogger &getLog() { return m_log; }

protected:
    _voLogger m_log;
    uint32_t m_heartbeatMs = 0;
    uint32_t m_percentDoneScale = 100;
    uint32_t m_clsValidity = kValidity;
    bool m_lastMethodSuccess = true;
};

// Free form of ClsBase::logSuccessFailure.
void logSuccessFailure(bool success, LogBase &log);

// Holds one reference to an implementation object.
class _clsBaseHolder : public VorlaneObject {
public:
    _clsBaseHolder() = default;
    ~_clsBaseHolder() override;
    _clsBaseHolder(const _clsBaseHolder &) = delete;
    _clsBaseHolder &operator=(const _clsBaseHolder &) = delete;

    // Null when memory is short.
    static _clsBaseHolder *create();

    // Takes a new reference and releases the old one; nothing for null or the object held.
    void assign(ClsBase *object);
    // Adopts the caller's reference; the old object is released only when it is valid.
    void takeClsBase(ClsBase *object);
    ClsBase *getClsBase() const { return m_object; }

private:
    ClsBase *m_object = nullptr;
};

} // namespace vorlane
