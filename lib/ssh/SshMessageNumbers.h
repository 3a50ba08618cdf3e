// Message numbers of the SSH authentication and connection protocols the client sends and reads.
#pragma once

#include <cstdint>

namespace vorlane {

constexpr uint8_t kServiceRequest = 5, kServiceAccept = 6;
constexpr uint8_t kUserAuthRequest = 50, kUserAuthFailure = 51, kUserAuthSuccess = 52;
// 60 is the public-key query's answer or a keyboard-interactive prompt, by the method asked for.
constexpr uint8_t kUserAuthPkOk = 60, kUserAuthInfoRequest = 60, kUserAuthInfoResponse = 61;
constexpr uint8_t kChannelOpen = 90, kOpenConfirmation = 91, kOpenFailure = 92, kChannelWindowAdjust = 93,
                  kChannelData = 94, kChannelExtendedData = 95, kChannelEof = 96, kChannelClose = 97,
                  kChannelRequest = 98, kChannelFailure = 100;

} // namespace vorlane
