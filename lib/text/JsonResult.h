// The per-call result data of library operations: a JSON object that a log carries (made on
// first use, one reference held by the log) and written at paths while a call runs.
#pragma once

#include <cstdint>

namespace vorlane {

class ClsJsonObject;
class LogBase;

// The log's result object, made and attached on first use; null when memory is short. The
// log keeps its reference; the caller borrows the object.
ClsJsonObject *getResultJson(LogBase &log);

// Updates at a path of the result object (creating what is missing); the path's [i] is index.
bool resultJsonUpdateString(LogBase &log, const char *path, const char *text, int32_t index = 0);
bool resultJsonUpdateInt(LogBase &log, const char *path, int32_t value, int32_t index = 0);
bool resultJsonUpdateBool(LogBase &log, const char *path, bool value, int32_t index = 0);

} // namespace vorlane
