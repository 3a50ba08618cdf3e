#include "lib/text/LogResultJson.h"

#include "lib/core/LogBase.h"
#include "lib/text/ClsJson.h"

namespace vorlane {

ClsJsonObject *getResultJson(LogBase &log)
{
    if (RefCountedObject *held = log.getResultJsonObject()) {
        // The slot takes any counted object; only a JSON object is handed out as one.
        if (auto *json = dynamic_cast<ClsJsonObject *>(held))
            return json;
        log.releaseResultJson();
    }
    ClsJsonObject *json = ClsJsonObject::createNewCls();
    if (json != nullptr)
        log.setResultJsonObject(json); // the creator's reference becomes the log's
    return json;
}

bool resultJsonUpdateString(LogBase &log, const char *path, const char *text)
{
    ClsJsonObject *json = getResultJson(log);
    if (json == nullptr)
        return false;
    // Failures of the result data are not failures of the call; they stay out of its log.
    LogNull quiet;
    return json->updateString(path, text != nullptr ? text : "", quiet);
}

bool resultJsonUpdateInt(LogBase &log, const char *path, int32_t value)
{
    ClsJsonObject *json = getResultJson(log);
    if (json == nullptr)
        return false;
    LogNull quiet;
    return json->updateInt(path, value, quiet);
}

bool resultJsonUpdateBool(LogBase &log, const char *path, bool value)
{
    ClsJsonObject *json = getResultJson(log);
    return json != nullptr && json->updateBool(path, value);
}

bool resultJsonUpdateStringAt(LogBase &log, StringBuffer &prefix, const char *name, const char *text)
{
    const uint32_t length = prefix.getSize();
    bool ok = prefix.appendChar('.') && prefix.append(name) && resultJsonUpdateString(log, prefix.getString(), text);
    prefix.shorten(prefix.getSize() - length);
    return ok;
}

bool resultJsonUpdateIntAt(LogBase &log, StringBuffer &prefix, const char *name, int32_t value)
{
    const uint32_t length = prefix.getSize();
    bool ok = prefix.appendChar('.') && prefix.append(name) && resultJsonUpdateInt(log, prefix.getString(), value);
    prefix.shorten(prefix.getSize() - length);
    return ok;
}

void setResultIndexI(LogBase &log, int32_t index)
{
    if (ClsJsonObject *json = getResultJson(log))
        json->setIndexI(index);
}

} // namespace vorlane
