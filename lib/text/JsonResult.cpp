/*
 * Gives a log its result JSON object and writes values into it. getResultJson returns the object
 * already held in the log's slot, or makes a new one and stores it there. Each update helper first
 * sets the number that a path's [i] stands for, then writes at that path.
 */
#include "lib/text/JsonResult.h"

#include "lib/core/LogBase.h"
#include "lib/text/ClsJson.h"

namespace vorlane {

ClsJsonObject *getResultJson(LogBase &log)
{
    if (RefCountedObject *held = log.getResultJsonObject())
        return static_cast<ClsJsonObject *>(held);
    ClsJsonObject *json = ClsJsonObject::createNewCls();
    if (json != nullptr)
        log.setResultJsonObject(json);
    return json;
}

bool resultJsonUpdateString(LogBase &log, const char *path, const char *text, int32_t index)
{
    ClsJsonObject *json = getResultJson(log);
    if (json == nullptr)
        return false;
    // Setting index here makes "[i]" in path select that element.
    json->setIndexI(index);
    // Failures of the result data are not failures of the call; they stay out of its log.
    LogNull quiet;
    return json->updateString(path, text, quiet);
}

bool resultJsonUpdateInt(LogBase &log, const char *path, int32_t value, int32_t index)
{
    ClsJsonObject *json = getResultJson(log);
    if (json == nullptr)
        return false;
    json->setIndexI(index);
    LogNull quiet;
    return json->updateInt(path, value, quiet);
}

bool resultJsonUpdateBool(LogBase &log, const char *path, bool value, int32_t index)
{
    ClsJsonObject *json = getResultJson(log);
    if (json == nullptr)
        return false;
    json->setIndexI(index);
    return json->updateBool(path, value);
}

} // namespace vorlane
