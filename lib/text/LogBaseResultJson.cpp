// The log's per-call result object: LogBase members that need the JSON object, so they live
// beside it in this module (the log itself is in core and only holds the reference).
#include "lib/core/LogBase.h"

#include "lib/text/ClsJson.h"

namespace vorlane {

ClsJsonObject *LogBase::getResultJson()
{
    if (m_resultJson != nullptr) {
        // The slot takes any counted object; only a JSON object is handed out as one.
        if (auto *json = dynamic_cast<ClsJsonObject *>(m_resultJson))
            return json;
        releaseResultJson();
    }
    ClsJsonObject *json = ClsJsonObject::createNewCls();
    if (json != nullptr)
        m_resultJson = json; // the creator's reference becomes the log's
    return json;
}

bool LogBase::resultJsonUpdateString(const char *path, const char *text)
{
    ClsJsonObject *json = getResultJson();
    if (json == nullptr)
        return false;
    // Failures of the result data are not failures of the call; they stay out of its log.
    LogNull quiet;
    return json->updateString(path, text != nullptr ? text : "", quiet);
}

bool LogBase::resultJsonUpdateInt(const char *path, int32_t value)
{
    ClsJsonObject *json = getResultJson();
    if (json == nullptr)
        return false;
    LogNull quiet;
    return json->updateInt(path, value, quiet);
}

bool LogBase::resultJsonUpdateBool(const char *path, bool value)
{
    ClsJsonObject *json = getResultJson();
    return json != nullptr && json->updateBool(path, value);
}

bool LogBase::resultJsonUpdateStringAt(StringBuffer &prefix, const char *name, const char *text)
{
    const uint32_t length = prefix.getSize();
    bool ok = prefix.appendChar('.') && prefix.append(name) && resultJsonUpdateString(prefix.getString(), text);
    prefix.shorten(prefix.getSize() - length);
    return ok;
}

bool LogBase::resultJsonUpdateIntAt(StringBuffer &prefix, const char *name, int32_t value)
{
    const uint32_t length = prefix.getSize();
    bool ok = prefix.appendChar('.') && prefix.append(name) && resultJsonUpdateInt(prefix.getString(), value);
    prefix.shorten(prefix.getSize() - length);
    return ok;
}

void LogBase::setResultIndexI(int32_t index)
{
    if (ClsJsonObject *json = getResultJson())
        json->setIndexI(index);
}

} // namespace vorlane
