// The frame of every public POP3 method of the mail manager: the object's lock, the method
// context, the per-call reset, and a progress monitor (when a sink is given) with the
// SocketParams built on it. Expects `sink` in scope.
#pragma once

#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ProgressMonitor.h"

#define POP3_METHOD(name)                                                                                        \
    CritSecExitor lock(this);                                                                                    \
    LogContextExitor ctx(*this, name);                                                                           \
    methodStart();                                                                                               \
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);                                   \
    SocketParams params(monitor.getPm())
