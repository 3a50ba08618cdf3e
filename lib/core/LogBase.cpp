#include "lib/core/LogBase.h"

#include <cinttypes>
#include <cstdio>

namespace vorlane {

bool LogBase::logDataInt(const char *tag, int32_t value)
{
    if (m_muted)
        return true;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%" PRId32, value);
    return logData(tag, buf);
}

bool LogBase::logDataUInt32(const char *tag, uint32_t value)
{
    if (m_muted)
        return true;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%" PRIu32, value);
    return logData(tag, buf);
}

bool LogBase::logDataInt64(const char *tag, int64_t value)
{
    if (m_muted)
        return true;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%" PRId64, value);
    return logData(tag, buf);
}

bool LogBase::logDataBool(const char *tag, bool value)
{
    if (m_muted)
        return true;
    return logData(tag, value ? "True" : "False");
}

LogContextExitor::LogContextExitor(LogBase *log, const char *name) : m_log(log), m_validity(kValidity)
{
    if (m_log != nullptr)
        m_log->enterContext(name, true);
}

LogContextExitor::LogContextExitor(LogBase *log, const char *name, bool enabled)
    : m_log(enabled ? log : nullptr), m_validity(kValidity)
{
    if (m_log != nullptr)
        m_log->enterContext(name, true);
}

LogContextExitor::~LogContextExitor()
{
    if (m_validity != kValidity)
        return;
    if (m_log != nullptr)
        m_log->leaveContext();
    m_log = nullptr;
    m_validity = 0;
}

} // namespace vorlane
