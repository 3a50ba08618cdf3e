// A sortable set of name-value pairs, read from and held as parameter text of the form
// name=value joined by '&' (query strings, signed HTTP requests). The set owns its pairs.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class StringBuffer;
class StringPair;

class _voParamSet : public NonRefCountedObj, public VorlaneQSorter {
public:
    _voParamSet();
    ~_voParamSet() override;

    // Unless duplicates are allowed, every pair with exactly this name is removed first; the
    // new pair goes at the end. False for a null name or when memory is short.
    bool addParam(const char *name, const char *value, bool allowDuplicates);
    int32_t getNumParams() const { return m_params.getSize(); }
    // Appends the pair's name and value; false for a bad index.
    bool getParamByIndex(int32_t index, StringBuffer &name, StringBuffer &value) const;
    StringPair *pairAt(int32_t index) const;
    void clearParams();
    // Replaces the pairs by copies of the other set's pairs.
    bool copyFrom(const _voParamSet &other);
    // Adds the pairs of name=value&name=value text (URL-decoded; names lower-cased on
    // request). The set is not cleared first; duplicates are kept in order.
    bool parseQueryString(const char *text, bool lowerCaseNames);

    // a and b point at two StringPair pointers. Mode 10 orders by name, 11 the reverse.
    int32_t qsortCompare(int32_t mode, const void *a, const void *b) override;
    void sortWith(int32_t mode, VorlaneQSorter *sorter) { m_params.sortWith(mode, sorter); }

private:
    ExtPtrArray m_params;
};

} // namespace vorlane
