/*
 * Implements the locked queue by wrapping each DataBuffer access in a CritSecExitor on the view
 * itself. consume moves the read offset and then calls compact, which takes the same lock again,
 * so that lock has to be recursive.
 */
#include "lib/core/ByteQueue.h"

#include <cstring>

namespace vorlane {

DataBufferView::~DataBufferView()
{
    // Entering and leaving the lock once makes destruction wait until any thread still holding it
    // has left.
    enterCriticalSection();
    leaveCriticalSection();
}

bool DataBufferView::append(const void *bytes, uint32_t n)
{
    if (bytes == nullptr || n == 0)
        return true;
    CritSecExitor lock(this);
    return m_buffer.append(bytes, n);
}

bool DataBufferView::appendDb(const DataBuffer &db)
{
    if (db.getSize() == 0)
        return true;
    CritSecExitor lock(this);
    return m_buffer.appendDb(db);
}

uint32_t DataBufferView::getViewSize()
{
    CritSecExitor lock(this);
    uint32_t size = m_buffer.getSize();
    return m_readOffset >= size ? 0 : size - m_readOffset;
}

const unsigned char *DataBufferView::getViewData()
{
    CritSecExitor lock(this);
    if (m_readOffset >= m_buffer.getSize())
        return nullptr;
    return m_buffer.getDataAt(m_readOffset);
}

bool DataBufferView::consume(uint32_t n)
{
    CritSecExitor lock(this);
    uint32_t size = m_buffer.getSize();
    // Computed without wrapping: an offset past the size simply empties the queue.
    if (n >= size || m_readOffset >= size - n) {
        m_buffer.clear();
        m_readOffset = 0;
        return true;
    }
    m_readOffset += n;
    return compact();
}

bool DataBufferView::compact()
{
    CritSecExitor lock(this);
    const uint32_t size = m_buffer.getSize();
    if (m_readOffset >= size) {
        m_buffer.clear();
        m_readOffset = 0;
        return true;
    }
    // Example: with 30000 bytes and offset 20000, the size is above 20000 and the offset above
    // 19900, so the 10000 unread bytes move to the front. Buffers of 20000 bytes or fewer are
    // never moved.
    uint32_t threshold;
    if (size > 2000000)
        threshold = 1990000;
    else if (size > 200000)
        threshold = 199000;
    else if (size > 20000)
        threshold = 19900;
    else
        return true;
    if (m_readOffset > threshold) {
        const uint32_t unread = size - m_readOffset;
        unsigned char *data = m_buffer.getData();
        std::memmove(data, data + m_readOffset, unread);
        m_buffer.setDataSize(unread);
        m_readOffset = 0;
    }
    return true;
}

void DataBufferView::clear()
{
    CritSecExitor lock(this);
    m_buffer.clear();
    m_readOffset = 0;
}

uint32_t DataBufferView::getReadOffset()
{
    CritSecExitor lock(this);
    return m_readOffset;
}

uint32_t DataBufferView::getBufferSize()
{
    CritSecExitor lock(this);
    return m_buffer.getSize();
}

bool DataBufferView::appendViewData(DataBuffer &dest, DataBufferView &view)
{
    const unsigned char *data = nullptr;
    uint32_t n = 0;
    {
        // getViewSize and getViewData each take the lock again. Holding it across both calls means
        // the size and the pointer come from the same state of the queue.
        CritSecExitor lock(view);
        n = view.getViewSize();
        data = view.getViewData();
    }
    if (data == nullptr || n == 0)
        return true;
    return dest.append(data, n);
}

} // namespace vorlane
