// The log's per-call result object, a JSON object the log holds one reference to (see
// LogBase::getResultJsonObject). Making and updating it needs the JSON object, so these live
// here beside it rather than with the log in core. They ignore the log's muted flag and keep
// failures of the result data out of the log.
#pragma once

#include <cstdint>

namespace vorlane {

class ClsJsonObject;
class LogBase;
class StringBuffer;

// The log's result object, made on first use; null when memory runs out.
ClsJsonObject *getResultJson(LogBase &log);
// Set a value at a path of the result object, creating what is missing; false when the object
// cannot be made or the path does not end at a value.
bool resultJsonUpdateString(LogBase &log, const char *path, const char *text);
bool resultJsonUpdateInt(LogBase &log, const char *path, int32_t value);
bool resultJsonUpdateBool(LogBase &log, const char *path, bool value);
// The same at prefix + "." + name; the prefix is given back at its former length.
bool resultJsonUpdateStringAt(LogBase &log, StringBuffer &prefix, const char *name, const char *text);
bool resultJsonUpdateIntAt(LogBase &log, StringBuffer &prefix, const char *name, int32_t value);
// The index that "[i]" stands for in the result object's paths.
void setResultIndexI(LogBase &log, int32_t index);

} // namespace vorlane
