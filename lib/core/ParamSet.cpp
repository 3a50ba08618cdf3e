/*
 * Keeps an ordered list of name/value StringPair objects that the set owns. addParam can first
 * drop every existing pair with the same name. parseQueryString splits text such as "a=1&b=2",
 * URL-decodes each side and adds every pair with duplicates allowed. copyFrom rebuilds this list
 * from another set. qsortCompare orders pairs by name for a sort routine that passes pointers to
 * array slots.
 */
#include "lib/core/ParamSet.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/StringPair.h"
#include "lib/core/ContentCoding.h"

#include <cstring>

namespace vorlane {

namespace {

// '+' becomes a blank and %XX the byte it names.
void urlDecodeInto(const char *text, size_t n, StringBuffer &out)
{
    StringBuffer piece;
    piece.appendN(text, static_cast<uint32_t>(n));
    DataBuffer decoded;
    urlDecodeToDb(piece.getString(), decoded);
    out.appendDb(decoded);
}

} // namespace

// Ownership makes removeAllObjects free the pairs as well as empty the list.
_voParamSet::_voParamSet() { m_params.setOwnsObjects(true); }

_voParamSet::~_voParamSet() { m_params.removeAllObjects(); }

StringPair *_voParamSet::pairAt(int32_t index) const { return dynamic_cast<StringPair *>(m_params.elementAt(index)); }

bool _voParamSet::addParam(const char *name, const char *value, bool allowDuplicates)
{
    if (name == nullptr)
        return false;
    if (!allowDuplicates) {
        // Walking backwards keeps the indices still to be visited valid after removeAt shifts
        // later elements.
        for (int32_t i = m_params.getSize() - 1; i >= 0; --i) {
            StringPair *pair = pairAt(i);
            if (pair != nullptr && std::strcmp(pair->getKeyStr(), name) == 0)
                VorlaneObject::deleteObject(m_params.removeAt(i));
        }
    }
    StringPair *pair = StringPair::createFrom(name, value);
    if (pair == nullptr)
        return false;
    // A pair the list failed to take is not owned by it, so it is freed here.
    if (!m_params.appendObject(pair)) {
        delete pair;
        return false;
    }
    return true;
}

bool _voParamSet::getParamByIndex(int32_t index, StringBuffer &name, StringBuffer &value) const
{
    StringPair *pair = pairAt(index);
    if (pair == nullptr)
        return false;
    // Appends to the caller's buffers rather than replacing their contents.
    return name.append(pair->getKeyStr()) && value.append(pair->getValueStr());
}

void _voParamSet::clearParams() { m_params.removeAllObjects(); }

bool _voParamSet::copyFrom(const _voParamSet &other)
{
    // Without this guard, clearParams would empty the source before anything was copied.
    if (&other == this)
        return true;
    clearParams();
    for (int32_t i = 0; i < other.m_params.getSize(); ++i) {
        StringPair *pair = other.pairAt(i);
        if (pair == nullptr)
            continue;
        StringPair *copy = StringPair::createFrom(pair->getKeyStr(), pair->getValueStr());
        if (copy == nullptr)
            return false;
        if (!m_params.appendObject(copy)) {
            delete copy;
            return false;
        }
    }
    return true;
}

bool _voParamSet::parseQueryString(const char *text, bool lowerCaseNames)
{
    if (text == nullptr || *text == '\0')
        return true;
    // Split honouring double quotes and backslash escapes.
    StringBuffer source(text);
    ExtPtrArraySb pieces;
    pieces.setOwnsObjects(true);
    if (!source.split(pieces, '&', true, true))
        return false;
    StringBuffer name;
    StringBuffer value;
    for (int32_t i = 0; i < pieces.getSize(); ++i) {
        StringBuffer *piece = pieces.sbAt(i);
        if (piece == nullptr || piece->getSize() == 0)
            continue;
        const char *p = piece->getString();
        const char *eq = std::strchr(p, '=');
        // A piece starting with '=' has an empty name and is skipped. A piece with no '=' at all,
        // such as "flag", is added with an empty value.
        if (eq == p)
            continue;
        // Clearing while keeping memory lets the same two buffers be reused for every piece.
        name.clearKeepMemory();
        value.clearKeepMemory();
        if (eq != nullptr) {
            urlDecodeInto(p, static_cast<size_t>(eq - p), name);
            urlDecodeInto(eq + 1, std::strlen(eq + 1), value);
        } else {
            urlDecodeInto(p, std::strlen(p), name);
        }
        if (lowerCaseNames)
            name.toLowerCase();
        if (!addParam(name.getString(), value.getString(), true))
            return false;
    }
    return true;
}

int32_t _voParamSet::qsortCompare(int32_t mode, const void *a, const void *b)
{
    // Mode 10 sorts names ascending by strcmp and mode 11 descending; any other mode treats all
    // pairs as equal.
    if (a == nullptr || b == nullptr || (mode != 10 && mode != 11))
        return 0;
    // a and b point to array slots, and each slot holds a VorlaneObject pointer.
    auto *pa = dynamic_cast<StringPair *>(*static_cast<VorlaneObject *const *>(a));
    auto *pb = dynamic_cast<StringPair *>(*static_cast<VorlaneObject *const *>(b));
    if (pa == nullptr || pb == nullptr)
        return 0;
    int result = std::strcmp(pa->getKeyStr(), pb->getKeyStr());
    return mode == 10 ? result : -result;
}

} // namespace vorlane
