// A search string of a page search: a regular expression with its options and an opaque value
// copied into each of its hits.
#pragma once

#include "platform/framework/FrameworkString.h"

struct CSearchString {
    CStringW text;
    bool matchCase = false;
    bool wholeWords = false;
    void *userData = nullptr;
};
