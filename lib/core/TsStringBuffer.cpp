/*
 * Each method takes the lock through a CritSecExitor that lives for the whole call, then forwards
 * to the guarded m_sb; the lock is released when the exitor leaves scope.
 */
#include "lib/core/TsStringBuffer.h"

namespace vorlane {

_tsStringBuffer::~_tsStringBuffer()
{
    enterCriticalSection();
    leaveCriticalSection();
}

bool _tsStringBuffer::append(const char *text)
{
    CritSecExitor lock(this);
    return m_sb.append(text);
}

bool _tsStringBuffer::appendInt(int32_t value)
{
    CritSecExitor lock(this);
    return m_sb.appendInt(value);
}

void _tsStringBuffer::clear()
{
    CritSecExitor lock(this);
    m_sb.clear();
}

uint32_t _tsStringBuffer::getSize()
{
    CritSecExitor lock(this);
    return m_sb.getSize();
}

void _tsStringBuffer::shorten(uint32_t n)
{
    CritSecExitor lock(this);
    m_sb.shorten(n);
}

bool _tsStringBuffer::endsWith(const char *text)
{
    CritSecExitor lock(this);
    return m_sb.endsWith(text);
}

bool _tsStringBuffer::appendToSb(StringBuffer &target)
{
    // Only this buffer is locked; target itself gets no protection from this lock.
    CritSecExitor lock(this);
    return target.appendSb(m_sb);
}

} // namespace vorlane
