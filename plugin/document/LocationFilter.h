// One include or exclude area of a text search, in page space.
#pragma once

#include "platform/host/HostTypes.h"

struct CLocationFilter {
    bool include = true; // true: text in the area is wanted; false: text in it is left out
    ASFixedRect area;
};
