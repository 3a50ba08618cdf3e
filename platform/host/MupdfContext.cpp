#include "platform/host/MupdfContext.h"

#include <cstdio>

namespace {

struct ContextHolder {
    fz_context *ctx = nullptr;
    ContextHolder() {
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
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
