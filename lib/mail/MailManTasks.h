// The task functions of the mail manager: one per public method, in the alphabetical order of
// the methods' names, found by position. Each reads the method's arguments from a task, runs
// the method with the task's progress sink and stores the typed result in the task; it answers
// false, calling nothing, when the task, the mail manager or a required object argument is
// missing or invalid.
#pragma once

#include "lib/runtime/ClsTask.h"

#include <cstdint>

namespace vorlane {

constexpr int32_t kMailManTaskFunctionCount = 60;

extern const ClsTask::TaskFunction g_mailManTaskFunctions[kMailManTaskFunctionCount];

} // namespace vorlane
