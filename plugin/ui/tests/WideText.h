// The dialogs' wide text to and from UTF-8, for test input and expectations.
#pragma once

#include <string>

#include "platform/framework/CodePageConvert.h"
#include "platform/framework/FrameworkString.h"

inline std::string utf8(const CStringW &text) { return framework::WideToUtf8(text.Str()); }
inline CStringW W(const std::string &text) { return CStringW(framework::Utf8ToWide(text)); }
