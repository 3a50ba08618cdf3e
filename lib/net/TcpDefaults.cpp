/*
 * Holds the process-wide buffer defaults in atomics, so one thread may change them while others
 * read them for new sockets; bulk-send pacing is fixed off.
 */
#include "lib/net/TcpDefaults.h"

#include <atomic>

namespace vorlane {

namespace {
std::atomic<int32_t> g_sendBuffer{262144};
std::atomic<int32_t> g_receiveBuffer{4194304};
} // namespace

int32_t defaultSendBufferSize() { return g_sendBuffer.load(); }
void setDefaultSendBufferSize(int32_t bytes) { g_sendBuffer.store(bytes); }
int32_t defaultReceiveBufferSize() { return g_receiveBuffer.load(); }
void setDefaultReceiveBufferSize(int32_t bytes) { g_receiveBuffer.store(bytes); }
bool defaultBulkSendBehavior() { return false; }

} // namespace vorlane
