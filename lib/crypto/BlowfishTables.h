// The published initial Blowfish tables (the hexadecimal digits of pi).
#pragma once

#include <cstdint>

namespace vorlane {

extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[1024];

} // namespace vorlane
