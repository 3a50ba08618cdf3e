#include "lib/text/JsonArena.h"

#include <cstdint>
#include <cstdlib>

namespace vorlane {

namespace {

// Every placed object is preceded by one word: where its memory came from.
constexpr size_t kHeader = sizeof(uint64_t);
constexpr uint64_t kFromHeap = 0x4A48454150ull;  // "JHEAP"
constexpr uint64_t kFromArena = 0x4A4152454Eull; // "JAREN"
// Nodes hold pointers and 32-bit words at most.
constexpr size_t kAlign = 8;
constexpr size_t kMaxChunk = 1024 * 1024;

size_t roundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

void *withHeader(void *block, uint64_t origin)
{
    if (block == nullptr)
        return nullptr;
    *static_cast<uint64_t *>(block) = origin;
    return static_cast<char *>(block) + kHeader;
}

void *heapPlaced(size_t n) noexcept { return withHeader(malloc(kHeader + n), kFromHeap); }

} // namespace

JsonArena::~JsonArena()
{
    while (m_chunks != nullptr) {
        Chunk *next = m_chunks->next;
        free(m_chunks);
        m_chunks = next;
    }
}

void *JsonArena::allocate(size_t n) noexcept
{
    n = roundUp(n);
    if (static_cast<size_t>(m_end - m_cursor) < n) {
        // Chunks grow with the document, so a large parse needs few of them; a request
        // larger than a chunk gets one of its own.
        const size_t room = roundUp(sizeof(Chunk));
        size_t size = m_nextChunkSize;
        if (size < room + n)
            size = room + n;
        Chunk *chunk = static_cast<Chunk *>(malloc(size));
        if (chunk == nullptr)
            return nullptr;
        chunk->next = m_chunks;
        m_chunks = chunk;
        m_cursor = reinterpret_cast<char *>(chunk) + room;
        m_end = reinterpret_cast<char *>(chunk) + size;
        if (m_nextChunkSize < kMaxChunk)
            m_nextChunkSize *= 2;
    }
    void *p = m_cursor;
    m_cursor += n;
    return p;
}

void *JsonArenaPlaced::operator new(size_t n, JsonArena *arena, const std::nothrow_t &) noexcept
{
    if (arena == nullptr)
        return heapPlaced(n);
    return withHeader(arena->allocate(kHeader + n), kFromArena);
}

void *JsonArenaPlaced::operator new(size_t n, const std::nothrow_t &) noexcept { return heapPlaced(n); }

void *JsonArenaPlaced::operator new(size_t n)
{
    void *p = heapPlaced(n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void JsonArenaPlaced::operator delete(void *p) noexcept
{
    if (p == nullptr)
        return;
    uint64_t *header = reinterpret_cast<uint64_t *>(static_cast<char *>(p) - kHeader);
    // Arena memory goes back with its arena.
    if (*header == kFromHeap)
        free(header);
}

void JsonArenaPlaced::operator delete(void *p, JsonArena *, const std::nothrow_t &) noexcept { operator delete(p); }

void JsonArenaPlaced::operator delete(void *p, const std::nothrow_t &) noexcept { operator delete(p); }

} // namespace vorlane
