// The host's one rendering-library context, whose allocations are held under a ceiling, and the
// bridge from its errors to HostError. The library unwinds with longjmp: the work inside fzCall
// may touch only the library and plain data, never objects with destructors.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "platform/host/HostTypes.h"

fz_context *HostContext();

// The allocations this thread was refused because the library already held as much memory as
// the host allows it (a hostile file: an image that decodes to gigabytes). The library passes
// over some of them (an image it cannot decode reads as empty): work that must not go on
// without what it was refused compares the count before and after.
uint64_t HostMemoryRefusals();

// Runs the work; a library error becomes HostError(code), or HostError(hostErrNoMemory) when the
// library was refused memory on the way.
template <class Work> void fzCall(ASErrorCode code, Work &&work) {
    fz_context *ctx = HostContext();
    const uint64_t refusals = HostMemoryRefusals();
    bool failed = false;
    fz_try(ctx) { work(ctx); }
    fz_catch(ctx) { failed = true; }
    if (failed && HostMemoryRefusals() != refusals)
        throw HostError(hostErrNoMemory, "the document needs more memory than is allowed");
    if (failed)
        throw HostError(code, "the document operation failed");
}

inline ASFixed FloatToFixed(double v) {
    double scaled = v * 65536.0;
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    if (scaled <= -2147483648.0)
        return INT32_MIN;
    return ASFixed(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
}
inline double FixedToDouble(ASFixed v) { return v / 65536.0; }

// Page space (y up) rectangles and quads from the library's (y down) ones, through the inverse
// page matrix.
ASFixedRect ToFixedRect(fz_rect r);
ASFixedQuad ToFixedQuad(fz_quad q);

// The rectangle with its corners in order (x0 <= x1, y0 <= y1).
inline fz_rect NormalizeRect(fz_rect r) {
    return fz_make_rect(fz_min(r.x0, r.x1), fz_min(r.y0, r.y1), fz_max(r.x0, r.x1), fz_max(r.y0, r.y1));
}
