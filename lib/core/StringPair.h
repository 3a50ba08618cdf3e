// A name and value pair: one heap object holding two texts, each created only when it is
// first given a non-empty text or asked for, so an empty side costs no string object.
#pragma once

#include "lib/core/VorlaneObject.h"

namespace vorlane {

class StringBuffer;

class StringPair : public NonRefCountedObj {
public:
    ~StringPair() override;
    StringPair(const StringPair &) = delete;
    StringPair &operator=(const StringPair &) = delete;

    // A new pair; each text is copied only when non-null and non-empty (a side whose copy
    // cannot be allocated stays unset). Null when the pair cannot be allocated.
    static StringPair *createFrom(const char *name, const char *value);
    // Both sides unset; null when out of memory.
    static StringPair *create();

    // The text, or an empty text while unset; never null.
    const char *getKeyStr() const;
    const char *getValueStr() const;
    // The buffer for reading or writing, created empty on first use; null only when that
    // creation fails.
    StringBuffer *getKeySb();
    StringBuffer *getValueSb();

    bool hasKey() const { return m_name != nullptr; }
    bool hasValue() const { return m_value != nullptr; }

private:
    StringPair() = default;

    StringBuffer *m_name = nullptr;
    StringBuffer *m_value = nullptr;
};

} // namespace vorlane
