#include "platform/host/MupdfContext.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

namespace {

// What the library may hold at once. A document that needs more (a decompression bomb) fails to
// read instead of taking the machine's memory, and the documents after it still run.
constexpr size_t kMemoryCeiling = size_t(1) << 30;

// Counted by the blocks' usable sizes, which free and realloc can tell again without a header.
std::atomic<size_t> gHeldBytes{0};
thread_local uint64_t tRefusals = 0;

// Takes the bytes from the allowance; false (and counted as a refusal) when they do not fit.
bool reserve(size_t bytes) {
    size_t held = gHeldBytes.load(std::memory_order_relaxed);
    do {
        if (bytes > kMemoryCeiling || held > kMemoryCeiling - bytes) {
            ++tRefusals;
            return false;
        }
    } while (!gHeldBytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void release(size_t bytes) { gHeldBytes.fetch_sub(bytes, std::memory_order_relaxed); }

// The block's real size replaces the size reserved for it.
void settle(void *block, size_t reserved) {
    const size_t usable = malloc_usable_size(block);
    if (usable > reserved)
        gHeldBytes.fetch_add(usable - reserved, std::memory_order_relaxed);
    else
        release(reserved - usable);
}

void *allocate(void *, size_t size) {
    if (!reserve(size))
        return nullptr;
    void *block = std::malloc(size);
    if (!block) {
        release(size);
        return nullptr;
    }
    settle(block, size);
    return block;
}

void deallocate(void *, void *block) {
    if (!block)
        return;
    release(malloc_usable_size(block));
    std::free(block);
}

void *reallocate(void *opaque, void *block, size_t size) {
    if (!block)
        return allocate(opaque, size);
    if (size == 0) {
        deallocate(opaque, block);
        return nullptr;
    }
    const size_t old = malloc_usable_size(block);
    const size_t growth = size > old ? size - old : 0;
    if (!reserve(growth))
        return nullptr;
    void *moved = std::realloc(block, size);
    if (!moved) {
        release(growth);
        return nullptr;
    }
    // The old block's bytes and the growth were held for it; its real size is held now.
    settle(moved, old + growth);
    return moved;
}

struct ContextHolder {
    fz_context *ctx = nullptr;
    ContextHolder() {
        static const fz_alloc_context allocator = {nullptr, allocate, reallocate, deallocate};
        ctx = fz_new_context(&allocator, nullptr, FZ_STORE_DEFAULT);
        if (!ctx) {
            std::fprintf(stderr, "the PDF library cannot start\n");
            std::abort();
        }
        // Warnings about damaged files are the repair's business, not the terminal's.
        fz_set_warning_callback(ctx, [](void *, const char *) {}, nullptr);
        fz_set_error_callback(ctx, [](void *, const char *) {}, nullptr);
        fz_register_document_handlers(ctx);
    }
    ~ContextHolder() { fz_drop_context(ctx); }
};

} // namespace

uint64_t HostMemoryRefusals() { return tRefusals; }

fz_context *HostContext() {
    static ContextHolder holder;
    return holder.ctx;
}

ASFixedRect ToFixedRect(fz_rect r) {
    ASFixedRect out;
    out.left = FloatToFixed(r.x0);
    out.right = FloatToFixed(r.x1);
    out.bottom = FloatToFixed(r.y0);
    out.top = FloatToFixed(r.y1);
    return out;
}

ASFixedQuad ToFixedQuad(fz_quad q) {
    auto pt = [](fz_point p) { return ASFixedPoint{FloatToFixed(p.x), FloatToFixed(p.y)}; };
    return ASFixedQuad{pt(q.ul), pt(q.ur), pt(q.ll), pt(q.lr)};
}
