// The attributes of one XML element (or of a document's XML declaration): an ordered list of
// name and value pairs packed into one text buffer and one integer array of lengths, both made
// only when the first attribute arrives. Values are held decoded (plain text).
#pragma once

#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class ExtIntArray;
class StringBuffer;

class AttributeSet : public NonRefCountedObj {
public:
    // Longest name or value compared without a heap copy.
    static constexpr uint32_t kStackCompare = 500;
    // Most attributes of one name that one removal call takes out.
    static constexpr int32_t kMaxRemovals = 101;

    AttributeSet() = default;
    ~AttributeSet() override;
    AttributeSet(const AttributeSet &) = delete;
    AttributeSet &operator=(const AttributeSet &) = delete;

    // Null when memory runs out.
    static AttributeSet *create();

    void setReplaceDuplicates(bool on) { m_replaceDups = on; }
    void setLowerCaseNames(bool on) { m_lowerCaseNames = on; }

    // A null or empty name adds nothing and succeeds; false only when memory runs out.
    bool addAttribute(const char *name, uint32_t nameLength, const char *value, uint32_t valueLength);
    // The name as given (an empty one is stored too); lower-casing, when on, changes name.
    bool addAttributeSb(StringBuffer &name, const char *value, uint32_t valueLength);

    // sb is emptied, then receives the value of the first attribute of exactly that name.
    bool getAttribute(const char *name, StringBuffer &sb) const;
    bool hasAttribute(const char *name) const;
    // A null value means the empty text.
    bool hasAttrWithValue(const char *name, const char *value) const;
    // Name compared ignoring ASCII case unless caseSensitive ("*:x" compares local parts); the
    // value always case-sensitively against a '*' wildcard pattern.
    bool hasAttrMatching(const char *name, bool caseSensitive, const char *valuePattern) const;
    // Removes the attributes of exactly that name; true when at least one went.
    bool removeAttribute(const char *name);

    int32_t getNumAttributes() const;
    // Name and value of attribute i; false out of range.
    bool getAttributeName(int32_t i, StringBuffer &sb) const;
    bool getAttributeValue(int32_t i, StringBuffer &sb) const;

    // Each attribute as ` name="escaped value"`.
    bool writeAttributes(StringBuffer &sb) const;

private:
    // Index of the first attribute whose name has these bytes, or -1; its text offset in *offset.
    int32_t findName(const char *name, uint32_t nameLength, uint32_t *offset) const;
    bool appendPair(const char *name, uint32_t nameLength, const char *value, uint32_t valueLength);
    bool ensureStorage();
    // Text offset of attribute i (in range), walked from the last one asked for, so that reading
    // the attributes in order costs linear time.
    uint32_t offsetOf(int32_t i) const;

    bool m_replaceDups = false;
    bool m_lowerCaseNames = false;
    ExtIntArray *m_lengths = nullptr;
    StringBuffer *m_text = nullptr;
    // The last offsetOf answer; appends leave it true, removals reset it.
    mutable int32_t m_cursorIndex = 0;
    mutable uint32_t m_cursorOffset = 0;
};

} // namespace vorlane
