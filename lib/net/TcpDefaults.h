// Process-wide defaults that new sockets and settings blocks start from.
#pragma once

#include <cstdint>

namespace vorlane {

// 262,144 at start-up; 0 means new sockets keep the system's size.
int32_t defaultSendBufferSize();
void setDefaultSendBufferSize(int32_t bytes);
// 4,194,304 at start-up.
int32_t defaultReceiveBufferSize();
void setDefaultReceiveBufferSize(int32_t bytes);
// Whether connections pace bulk uploads (off).
bool defaultBulkSendBehavior();

} // namespace vorlane
