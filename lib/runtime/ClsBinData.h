// The byte-data object: a buffer of bytes that methods fill or read (the mail manager's
// FetchMimeBd and SendMimeBd), shared between callers by reference count.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/runtime/ClsBase.h"

namespace vorlane {

class ClsBinData : public ClsBase {
public:
    // Reference count 1; null when memory runs out.
    static ClsBinData *createNew();
    ~ClsBinData() override = default;

    DataBuffer m_data;

private:
    ClsBinData() = default;
};

} // namespace vorlane
