/*
 * Owns two lazily made StringBuffers for a name and a value: createFrom fills only non-empty
 * sides, the string getters give "" for an unset side, the buffer getters create one on first
 * call, and the destructor frees both through StringBuffer::deleteSb.
 */
#include "lib/core/StringPair.h"

#include "lib/core/StringBuffer.h"

#include <new>

namespace vorlane {

StringPair::~StringPair()
{
    StringBuffer::deleteSb(m_name);
    m_name = nullptr;
    StringBuffer::deleteSb(m_value);
    m_value = nullptr;
}

StringPair *StringPair::create() { return new (std::nothrow) StringPair(); }

StringPair *StringPair::createFrom(const char *name, const char *value)
{
    StringPair *pair = create();
    if (pair == nullptr)
        return nullptr;
    // An empty text leaves its side unset, so hasKey or hasValue stays false for it.
    if (name != nullptr && *name != '\0')
        pair->m_name = StringBuffer::createFrom(name);
    if (value != nullptr && *value != '\0')
        pair->m_value = StringBuffer::createFrom(value);
    return pair;
}

const char *StringPair::getKeyStr() const { return m_name != nullptr ? m_name->getString() : ""; }

const char *StringPair::getValueStr() const { return m_value != nullptr ? m_value->getString() : ""; }

StringBuffer *StringPair::getKeySb()
{
    if (m_name == nullptr)
        m_name = StringBuffer::create();
    return m_name;
}

StringBuffer *StringPair::getValueSb()
{
    if (m_value == nullptr)
        m_value = StringBuffer::create();
    return m_value;
}

} // namespace vorlane
