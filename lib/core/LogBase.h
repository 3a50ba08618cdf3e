// The logging interface every internal operation takes as its last argument, the scoped
// named context, and the log that discards everything. The real logger that keeps the tree
// and renders the last-error texts derives from LogBase in the runtime module.
#pragma once

#include <cstdint>

namespace vorlane {

class StringBuffer;

class LogBase {
public:
    LogBase() = default;
    virtual ~LogBase() = default;
    LogBase(const LogBase &) = delete;
    LogBase &operator=(const LogBase &) = delete;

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

    bool isMuted() const { return m_muted; }
    bool isVerbose() const { return m_verbose; }
    void setVerbose(bool on) { m_verbose = on; }

    // Typed data lines; silent while the log is muted.
    bool logDataInt(const char *tag, int32_t value);
    bool logDataUInt32(const char *tag, uint32_t value);
    bool logDataInt64(const char *tag, int64_t value);
    bool logDataBool(const char *tag, bool value);

protected:
    bool m_muted = false;
    bool m_verbose = false;
};

// Discards everything.
class LogNull : public LogBase {};

// Opens a named context on a log for the lifetime of the object.
class LogContextExitor {
public:
    static constexpr uint32_t kValidity = 0xCC38A8B8;

    LogContextExitor(LogBase *log, const char *name);
    LogContextExitor(LogBase &log, const char *name) : LogContextExitor(&log, name) {}
    // With enabled false nothing is entered, nor left at destruction.
    LogContextExitor(LogBase *log, const char *name, bool enabled);
    virtual ~LogContextExitor();
    LogContextExitor(const LogContextExitor &) = delete;
    LogContextExitor &operator=(const LogContextExitor &) = delete;

private:
    LogBase *m_log;
    uint32_t m_validity;
};

} // namespace vorlane
