// The opening of a mail-manager method that talks to a server: the object's lock, the method's
// log context and entry, a progress monitor over the caller's sink and the socket status block
// "params" of the call.
#pragma once

#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ProgressMonitor.h"

#define MAILMAN_METHOD(name)                                                                                     \
    CritSecExitor lock(this);                                                                                    \
    LogContextExitor ctx(*this, name);                                                                           \
    methodStart();                                                                                               \
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);                                   \
    SocketParams params(monitor.getPm())
