/*
 * Keeps the process-wide client factory in an atomic, so installing it and creating clients from
 * different threads need no lock.
 */
#include "lib/pki/TimestampHttp.h"

#include <atomic>

namespace vorlane {

namespace {
std::atomic<TimestampHttpFactory> g_factory{nullptr};
}

void setTimestampHttpFactory(TimestampHttpFactory factory) { g_factory.store(factory); }

TimestampHttp *createTimestampHttp()
{
    const TimestampHttpFactory factory = g_factory.load();
    return factory != nullptr ? factory() : nullptr;
}

} // namespace vorlane
