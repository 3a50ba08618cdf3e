// Writing a settings sub-cabinet.
#pragma once

#include "platform/host/HostTypes.h"
#include "plugin/shell/HostAccess.h"

// A new cabinet filled by the caller and then put under the key: a cabinet that has been put
// belongs to its parent and can no longer be changed through its own handle.
template <class Fill> void PutNewSubCabinet(ASCab parent, const char *key, Fill &&fill) {
    ASCab cab = gASExtraHFT->ASCabNew();
    try {
        fill(cab);
    } catch (...) {
        gASExtraHFT->ASCabDestroy(cab);
        throw;
    }
    gASExtraHFT->ASCabPutCab(parent, key, cab);
}
