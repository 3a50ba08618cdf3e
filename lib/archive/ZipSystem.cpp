/*
 * Holds one archive's entries, mapped archive data and settings behind a single lock, and owns
 * everything it holds. Entries and mapped data come in through appendEntry, addMappedData and
 * newCurrentMappedData. deleteContents deletes them all together, on clearZipSystem or on
 * destruction. Lookups first check isValidSystem and answer null, zero or false on an invalid
 * container. Extensions pass through normaliseExtension both when added and when looked up, so
 * both sides compare the same form.
 */
#include "lib/archive/ZipSystem.h"

#include "lib/archive/MemoryData.h"
#include "lib/archive/ZipEntry.h"
#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"

#include <algorithm>
#include <new>

namespace vorlane {

ZipSystem::ZipSystem()
{
    charset.setFromUtf8("ansi");
    decryptPassword.setSecure(true);
    encryptPassword.setSecure(true);
    // Seeds the no-compress list through the same normalising add, so a later add of "ZIP" or
    // ".zip" finds the existing key and adds no duplicate.
    for (const char *ext : {"zip", "gif", "jpg", "gz", "rar", "jar", "tgz", "bz2", "z", "rpm", "msi", "png"})
        addNoCompressExtension(ext);
}

ZipSystem *ZipSystem::create()
{
    // The reference taken here belongs to the caller; a failed allocation returns null instead of
    // throwing.
    ZipSystem *s = new (std::nothrow) ZipSystem();
    if (s != nullptr)
        s->incRefCount();
    return s;
}

ZipSystem::~ZipSystem()
{
    decryptPassword.secureClear();
    encryptPassword.secureClear();
    deleteContents();
}

void ZipSystem::deleteContents()
{
    for (ZipEntryBase *e : m_entries)
        delete e;
    m_entries.clear();
    delete m_currentData;
    // Nulling the pointer keeps findMappedData and a later newCurrentMappedData from touching
    // freed data after clearZipSystem.
    m_currentData = nullptr;
    for (MemoryData *d : m_mappedData)
        delete d;
    m_mappedData.clear();
}

std::string ZipSystem::normaliseExtension(const char *text)
{
    std::string s;
    // Dots and whitespace are dropped wherever they appear, and only ASCII capitals are lowered: "
    // .ZIP" gives "zip", "tar.gz" gives "targz", and null text gives an empty string.
    for (const char *p = text != nullptr ? text : ""; *p != 0; ++p) {
        const char c = *p;
        if (c == '.' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        s += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    return s;
}

void ZipSystem::addNoCompressExtension(const char *text)
{
    CritSecExitor lock(*this);
    const std::string key = normaliseExtension(text);
    if (std::find(m_noCompressExtensions.begin(), m_noCompressExtensions.end(), key) == m_noCompressExtensions.end())
        m_noCompressExtensions.push_back(key);
}

bool ZipSystem::isNoCompressExtension(const char *text)
{
    CritSecExitor lock(*this);
    const std::string key = normaliseExtension(text);
    // An empty key never matches, so text made only of dots or spaces is never reported as
    // no-compress.
    return !key.empty() &&
           std::find(m_noCompressExtensions.begin(), m_noCompressExtensions.end(), key) != m_noCompressExtensions.end();
}

bool ZipSystem::clearZipSystem(LogBase &log)
{
    CritSecExitor lock(*this);
    if (!isValidSystem())
        return false;
    LogContextExitor ctx(log, "clearZipSystem");
    deleteContents();
    return true;
}

bool ZipSystem::appendEntry(ZipEntryBase *entry)
{
    if (entry == nullptr)
        return false;
    CritSecExitor lock(*this);
    if (!isValidSystem()) {
        // Ownership passed with the call even when it is refused, so the entry is deleted here and
        // the caller must not use it after a false return; a failed push_back below is handled the
        // same way.
        delete entry;
        return false;
    }
    try {
        m_entries.push_back(entry);
    } catch (...) {
        delete entry;
        return false;
    }
    return true;
}

int32_t ZipSystem::getNumEntries()
{
    CritSecExitor lock(*this);
    return isValidSystem() ? int32_t(m_entries.size()) : 0;
}

ZipEntryBase *ZipSystem::getEntryAt(int32_t index)
{
    CritSecExitor lock(*this);
    if (!isValidSystem() || index < 0 || size_t(index) >= m_entries.size())
        return nullptr;
    ZipEntryBase *e = m_entries[size_t(index)];
    return (e != nullptr && e->isValidEntry() && e->getSystem() != nullptr) ? e : nullptr;
}

ZipEntryBase *ZipSystem::getEntryById(uint32_t entryId, int32_t &hintInOut)
{
    CritSecExitor lock(*this);
    if (!isValidSystem())
        return nullptr;
    // The hint is tried first. An out-of-range or stale hint just yields null and falls through to
    // the scan, which changes the hint only on a match.
    ZipEntryBase *e = getEntryAt(hintInOut);
    if (e != nullptr && e->getEntryId() == entryId)
        return e;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        e = getEntryAt(int32_t(i));
        if (e != nullptr && e->getEntryId() == entryId) {
            hintInOut = int32_t(i);
            return e;
        }
    }
    return nullptr;
}

bool ZipSystem::replaceEntry(ZipEntryBase *oldEntry, ZipEntryBase *newEntry)
{
    CritSecExitor lock(*this);
    if (!isValidSystem() || oldEntry == nullptr || newEntry == nullptr)
        return false;
    if (oldEntry == newEntry)
        return true;
    auto it = std::find(m_entries.begin(), m_entries.end(), oldEntry);
    if (it == m_entries.end())
        return false;
    // Properties are copied between the two entries before the slot switches; the old entry stays
    // alive and is no longer owned here.
    ZipEntryBase::copyProperties(*newEntry, *oldEntry);
    *it = newEntry;
    return true;
}

MemoryData *ZipSystem::newCurrentMappedData(uint32_t ownerId)
{
    CritSecExitor lock(*this);
    if (!isValidSystem())
        return nullptr;
    // The previous current data is deleted, so any pointer handed out for it earlier no longer
    // holds.
    delete m_currentData;
    m_currentData = MemoryData::create();
    if (m_currentData != nullptr)
        m_currentData->ownerId = ownerId;
    return m_currentData;
}

void ZipSystem::addMappedData(MemoryData *data)
{
    CritSecExitor lock(*this);
    // Each added data is owned from here on and deleted in deleteContents.
    if (data != nullptr)
        m_mappedData.push_back(data);
}

MemoryData *ZipSystem::findMappedData(uint32_t ownerId)
{
    CritSecExitor lock(*this);
    if (!isValidSystem())
        return nullptr;
    // The current data wins over a mapped data with the same owner id; otherwise the first match
    // in adding order is returned.
    if (m_currentData != nullptr && m_currentData->ownerId == ownerId)
        return m_currentData;
    for (MemoryData *d : m_mappedData)
        if (d->ownerId == ownerId)
            return d;
    return nullptr;
}

void ZipSystem::detectEncryption(LogBase &log)
{
    CritSecExitor lock(*this);
    // Reset first, so an empty container, or one whose first checked entry is null, reports 0.
    encryption = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        ZipEntryBase *e = getEntryAt(int32_t(i));
        if (e == nullptr)
            return;
        if (e->isDirectory())
            continue;
        // Only the first non-directory entry decides, and the AES test runs first, so an entry
        // that answers both tests gives 4.
        if (e->isAesEncrypted(log)) {
            encryption = 4;
            if (log.isVerbose())
                log.logInfo("This zip is AES encrypted.");
        } else if (e->isPasswordProtected(log)) {
            encryption = 5;
            if (log.isVerbose())
                log.logInfo("This zip is password protected.");
        } else if (log.isVerbose()) {
            log.logInfo("The 1st non-directory entry in this zip is not encrypted.");
        }
        return;
    }
}

} // namespace vorlane
