// A settings sub-cabinet kept as it was read and written back unchanged: the configuration
// carries the settings of parts that own their own layout this way, so nothing of them is lost
// on a round trip through the configuration.
#pragma once

#include "platform/host/HostTypes.h"
#include "plugin/shell/HostAccess.h"

class CKeptCabinet {
public:
    CKeptCabinet() = default;
    CKeptCabinet(const CKeptCabinet &other) { *this = other; }
    CKeptCabinet &operator=(const CKeptCabinet &other);
    ~CKeptCabinet() { Clear(); }

    void Clear();
    bool IsEmpty() const { return m_cab == nullptr; }
    // A copy of the sub-cabinet under the key; false (and left as it was) when there is none.
    bool ReadFrom(ASCab parent, const char *key);
    // A copy of what is kept, put under the key; nothing is written when nothing is kept.
    void WriteTo(ASCab parent, const char *key) const;
    // The kept cabinet itself (null when empty), still owned here.
    ASCab Get() const { return m_cab; }

private:
    ASCab m_cab = nullptr;
};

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
