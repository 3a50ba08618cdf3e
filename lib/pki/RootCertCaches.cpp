#include "lib/pki/RootCertCaches.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/HashMap.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/pki/CertificateStore.h"

#include <new>

namespace vorlane {

namespace {

class RootEntry : public NonRefCountedObj {
public:
    StringBuffer m_dn;
    DataBuffer m_der;
};

// Hits past this position move the entry to the front, so frequently used roots come first.
constexpr int32_t kKeepPosition = 5;

class RootCache {
public:
    // Created on first use (thread-safe static initialisation) and never destroyed.
    static RootCache &trusted()
    {
        static RootCache *cache = new RootCache();
        return *cache;
    }
    static RootCache &roots()
    {
        static RootCache *cache = new RootCache();
        return *cache;
    }

    bool usable() const { return m_map.isValidMap(); }

    bool add(const char *dn, const DataBuffer &der)
    {
        if (dn == nullptr || !usable())
            return false;
        CritSecExitor guard(m_lock);
        auto *entry = new (std::nothrow) RootEntry();
        if (entry == nullptr)
            return false;
        entry->m_dn.append(dn);
        entry->m_der.appendDb(der);
        if (!m_entries.appendObject(entry)) {
            delete entry;
            return false;
        }
        return m_map.hashAddKey(dn);
    }

    // Appends the DER of the first entry with the DN; false when none. Empty is reported apart.
    bool find(const char *dn, DataBuffer &der, bool &empty)
    {
        CritSecExitor guard(m_lock);
        empty = m_entries.getSize() == 0;
        if (empty || !m_map.hashContains(dn))
            return false;
        for (int32_t i = 0; i < m_entries.getSize(); ++i) {
            auto *entry = static_cast<RootEntry *>(m_entries.elementAt(i));
            if (entry == nullptr || !entry->m_dn.equals(dn))
                continue;
            der.appendDb(entry->m_der);
            if (i > kKeepPosition)
                m_entries.insertAt(0, m_entries.removeAt(i));
            return true;
        }
        return false;
    }

private:
    RootCache() : m_map(400) { m_entries.setOwnsObjects(true); }

    VorlaneCritSec m_lock;
    _voHashMap m_map;
    ExtPtrArray m_entries;
};

} // namespace

bool trustedRootsFindBySubjectDN(const char *dnText, DataBuffer &der, bool &implicitlyTrusted, LogBase &log)
{
    if (dnText == nullptr)
        return false;
    der.clear();
    implicitlyTrusted = false;
    RootCache &cache = RootCache::trusted();
    bool empty = true;
    if (cache.usable() && cache.find(dnText, der, empty))
        return true;
    // Then the roots of the trusted stores (the system CA bundle and the user's ROOT folder).
    return trustedStoresFindBySubjectDn(dnText, der, log);
}

bool rootCertCacheFindBySubjectDN(const char *dnText, DataBuffer &der, LogBase &)
{
    if (dnText == nullptr)
        return false;
    der.clear();
    RootCache &cache = RootCache::roots();
    bool empty = true;
    return cache.usable() && cache.find(dnText, der, empty);
}

bool trustedRootsCacheAdd(const char *dnText, const DataBuffer &der) { return RootCache::trusted().add(dnText, der); }

bool rootCertCacheAdd(const char *dnText, const DataBuffer &der) { return RootCache::roots().add(dnText, der); }

} // namespace vorlane
