/*
 * Keeps its own duplicate of a host cabinet: assignment and ReadFrom each take a fresh copy, and
 * WriteTo hands the parent yet another copy, so the kept handle is never given away and only Clear
 * destroys it.
 */
#include "plugin/mailjob/KeptCabinet.h"

#include "plugin/shell/HostAccess.h"

CKeptCabinet &CKeptCabinet::operator=(const CKeptCabinet &other) {
    if (this != &other) {
        Clear();
        if (other.m_cab)
            m_cab = gASExtraHFT->ASCabDup(other.m_cab);
    }
    return *this;
}

void CKeptCabinet::Clear() {
    if (m_cab)
        HostGuard([&] { gASExtraHFT->ASCabDestroy(m_cab); });
    m_cab = nullptr;
}

bool CKeptCabinet::ReadFrom(ASCab parent, const char *key) {
    if (!parent || gASExtraHFT->ASCabGetType(parent, key) != kASValueCabinet)
        return false;
    // The copy is taken before Clear, so reading a key of the kept cabinet itself still copies a
    // sub-cabinet that is about to be destroyed.
    ASCab copy = gASExtraHFT->ASCabDup(gASExtraHFT->ASCabGetCab(parent, key));
    Clear();
    m_cab = copy;
    return true;
}

void CKeptCabinet::WriteTo(ASCab parent, const char *key) const {
    if (parent && m_cab)
        gASExtraHFT->ASCabPutCab(parent, key, gASExtraHFT->ASCabDup(m_cab));
}
