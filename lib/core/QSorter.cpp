#include <cstring>

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

namespace {
// Unsigned byte order over the whole length, so texts holding NUL bytes still compare
// consistently; a prefix sorts first.
int compareBytes(const StringBuffer &x, const StringBuffer &y)
{
    uint32_t nx = x.getSize();
    uint32_t ny = y.getSize();
    uint32_t n = nx < ny ? nx : ny;
    int r = n != 0 ? std::memcmp(x.getString(), y.getString(), n) : 0;
    if (r != 0)
        return r < 0 ? -1 : 1;
    return nx < ny ? -1 : (nx > ny ? 1 : 0);
}
} // namespace

int32_t VorlaneQSorter::qsortCompare(int32_t mode, const void *a, const void *b)
{
    if (a == nullptr || b == nullptr || (mode != 1 && mode != 2))
        return 0;
    // The slots hold object pointers (pointer arrays keep them as VorlaneObject *); anything
    // that is not a live string buffer compares as equal rather than being misread.
    const VorlaneObject *ox;
    const VorlaneObject *oy;
    std::memcpy(&ox, a, sizeof ox);
    std::memcpy(&oy, b, sizeof oy);
    if (!VorlaneObject::isValid(ox) || !VorlaneObject::isValid(oy))
        return 0;
    const StringBuffer *x = dynamic_cast<const StringBuffer *>(ox);
    const StringBuffer *y = dynamic_cast<const StringBuffer *>(oy);
    if (x == nullptr || y == nullptr)
        return 0;
    int r = compareBytes(*x, *y);
    return mode == 1 ? r : -r;
}

} // namespace vorlane
