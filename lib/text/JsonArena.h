// Bulk storage for the nodes of a parsed JSON document.
//
// A parse builds hundreds of thousands of small nodes that live and die together; taking
// each from the heap and giving each back one by one costs more than the parse itself. The
// arena hands out memory from large chunks and frees the chunks all at once.
//
// Nodes are still deleted one by one (their destructors clear self handles and release
// lists), so every node carries a small header saying where its memory came from: deleting
// an arena node runs its destructor and leaves the memory to the arena, deleting a heap node
// frees it. The arena also holds the entries a parse leaves and the nodes made from them on
// first use (once per container); nodes made by updates come from the heap, so a document
// edited for a long time does not keep growing its arena.
#pragma once

#include <cstddef>
#include <new>

namespace vorlane {

class JsonArena {
public:
    JsonArena() = default;
    ~JsonArena();
    JsonArena(const JsonArena &) = delete;
    JsonArena &operator=(const JsonArena &) = delete;

    // n bytes aligned for any node; null when memory is short.
    void *allocate(size_t n) noexcept;

private:
    struct Chunk {
        Chunk *next;
    };
    Chunk *m_chunks = nullptr;
    char *m_cursor = nullptr;
    char *m_end = nullptr;
    size_t m_nextChunkSize = 16 * 1024;
};

// Base of the classes whose objects may live in an arena: `new (arena, std::nothrow) T`
// places one there (or on the heap when the arena is null), plain nothrow new uses the
// heap, and delete works for both.
class JsonArenaPlaced {
public:
    static void *operator new(size_t n, JsonArena *arena, const std::nothrow_t &) noexcept;
    static void *operator new(size_t n, const std::nothrow_t &) noexcept;
    static void *operator new(size_t n);
    static void operator delete(void *p) noexcept;
    static void operator delete(void *p, JsonArena *arena, const std::nothrow_t &) noexcept;
    static void operator delete(void *p, const std::nothrow_t &) noexcept;
};

} // namespace vorlane
