// Page-space numbers for test expectations: the host's 16.16 fixed point from a double.
#pragma once

#include "platform/host/HostTypes.h"

inline ASFixed fx(double v) { return ASFixed(v * 65536); }
