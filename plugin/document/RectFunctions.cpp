/*
 * Geometry helpers for ASFixed page rectangles, quads and matrices. Widths and heights come from
 * span, so they are positive even when a rectangle's edges are swapped, while the intersection and
 * containment tests compare raw fields and expect left ≤ right and bottom ≤ top. Fixed values
 * become doubles through the host's conversions for overlap ratios and for MakeFitMatrix, which
 * maps a page into a view at a quarter-turn rotation. ConvertMillimetres rounds its results
 * through roundDecimals.
 */
#include "plugin/document/RectFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "plugin/shell/HostAccess.h"

namespace {

// Either extreme value marks an edge as unset; SetRectUnset writes only the lower one.
bool isUnset(ASFixed v) { return v == kRectUnset || v == kRectUnsetMax; }

// Widths come as |difference|; computed in 64 bits so that opposite extremes do not overflow.
ASFixed span(ASFixed a, ASFixed b) {
    int64_t d = std::llabs(int64_t(a) - int64_t(b));
    // Example: an edge at kRectUnset and one at kRectUnsetMax differ by 2^32 - 1, which is clamped
    // to INT32_MAX.
    return ASFixed(std::min<int64_t>(d, INT32_MAX));
}

double toDouble(ASFixed v) { return gAcroSupportHFT->ASFixedToFloat(v); }
ASFixed toFixed(double v) { return gAcroSupportHFT->ASFloatToFixed(float(v)); }

// n decimals: multiplied by ten n times, half added away from zero, truncated to 32 bits,
// divided back.
double roundDecimals(double x, int n) {
    // Example: 1.23456 with n = 2 becomes 123.456, plus 0.5 is 123.956, truncated to 123, and back
    // to 1.23; -2.5 with n = 0 gives -3.
    for (int i = 0; i < n; ++i)
        x *= 10;
    x += x < 0 ? -0.5 : 0.5;
    double r = double(int32_t(x));
    for (int i = 0; i < n; ++i)
        r /= 10;
    return r;
}

struct Point {
    double x, y;
};

} // namespace

bool IsRectSet(const ASFixedRect &r) {
    return !isUnset(r.left) && !isUnset(r.top) && !isUnset(r.right) && !isUnset(r.bottom);
}

void SetRectUnset(ASFixedRect &r) { r.left = r.top = r.right = r.bottom = kRectUnset; }
void ClearRect(ASFixedRect &r) { r.left = r.top = r.right = r.bottom = 0; }
ASFixed RectWidth(const ASFixedRect &r) { return span(r.right, r.left); }
ASFixed RectHeight(const ASFixedRect &r) { return span(r.top, r.bottom); }

bool RectsIntersect(const ASFixedRect &a, const ASFixedRect &b) {
    // Touching edges count as intersecting, since only a strict < separates the rectangles.
    return !(a.right < b.left || b.right < a.left || b.top < a.bottom || a.top < b.bottom);
}

bool RectInsideRect(const ASFixedRect &a, const ASFixedRect &b) {
    // Inclusive on every edge, so a rectangle equal to b lies inside it.
    return a.left >= b.left && a.right <= b.right && a.top <= b.top && a.bottom >= b.bottom;
}

void UnionRect(const ASFixedRect &a, const ASFixedRect &b, ASFixedRect &result) {
    // Built in a temporary, so result may be a or b itself.
    ASFixedRect r;
    r.left = std::min(a.left, b.left);
    r.bottom = std::min(a.bottom, b.bottom);
    r.right = std::max(a.right, b.right);
    r.top = std::max(a.top, b.top);
    result = r;
}

void QuadBoundingRect(const ASFixedQuad &q, ASFixedRect &result) {
    result.left = std::min({q.tl.h, q.tr.h, q.bl.h, q.br.h});
    result.right = std::max({q.tl.h, q.tr.h, q.bl.h, q.br.h});
    result.bottom = std::min({q.tl.v, q.tr.v, q.bl.v, q.br.v});
    result.top = std::max({q.tl.v, q.tr.v, q.bl.v, q.br.v});
}

void RectToDoubleBounds(const ASFixedRect &r, double &xMin, double &xMax, double &yMin, double &yMax) {
    double l = toDouble(r.left), ri = toDouble(r.right), t = toDouble(r.top), b = toDouble(r.bottom);
    xMin = std::min(l, ri);
    xMax = std::max(l, ri);
    yMin = std::min(t, b);
    yMax = std::max(t, b);
}

// Divides the intersection area by each rectangle's own area and keeps the larger ratio. A 2×2
// square inside a 10×10 square gives max(4/100, 4/4) = 1; two 10×10 squares offset by 5 in x give
// 0.5.
double RectOverlapRatio(const ASFixedRect &a, const ASFixedRect &b) {
    if (!RectsIntersect(a, b))
        return 0;
    double ax0, ax1, ay0, ay1, bx0, bx1, by0, by1;
    RectToDoubleBounds(a, ax0, ax1, ay0, ay1);
    RectToDoubleBounds(b, bx0, bx1, by0, by1);
    double area = (std::min(ax1, bx1) - std::max(ax0, bx0)) * (std::min(ay1, by1) - std::max(ay0, by0));
    double aw = toDouble(RectWidth(a)), ah = toDouble(RectHeight(a));
    double bw = toDouble(RectWidth(b)), bh = toDouble(RectHeight(b));
    // A rectangle with width or height under 1e-10 gives 1.0 whenever the intersection test
    // passed, instead of dividing by a zero area.
    if (aw < 1e-10 || ah < 1e-10 || bw < 1e-10 || bh < 1e-10)
        return 1.0;
    return std::max(area / (aw * ah), area / (bw * bh));
}

bool SetIdentityMatrix(ASFixedMatrix &m) {
    m = ASFixedMatrix{fixedOne, 0, 0, fixedOne, 0, 0};
    return true;
}

bool TransformRect(const ASFixedRect &source, ASFixedRect &result, const ASFixedMatrix &m) {
    gAcroSupportHFT->ASFixedMatrixTransformRect(&result, &m, &source);
    return true;
}

// Picks two page points and the two view points they must reach, depending on the rotation and on
// which side limits the fit. The midpoints of the two pairs are mapped onto each other, and the
// scale comes from the half-distances. At rotation 0 with a relatively wider view, the page's left
// edge maps onto the view's left edge, so the height fits and the left edges align.
bool MakeFitMatrix(const ASFixedRect &view, const ASFixedRect &page, int rotation, ASFixedMatrix &m) {
    SetIdentityMatrix(m);
    double vw = toDouble(RectWidth(view)), vh = toDouble(RectHeight(view));
    double pw = toDouble(RectWidth(page)), ph = toDouble(RectHeight(page));
    double vl = toDouble(view.left), vt = toDouble(view.top), vr = toDouble(view.right), vb = toDouble(view.bottom);
    double pl = toDouble(page.left), pt = toDouble(page.top), pr = toDouble(page.right), pb = toDouble(page.bottom);
    Point s1, s2, d1, d2;
    // At 90 and 270 the page width lies along the view height, which is why vh / pw is compared
    // with vw / ph below.
    bool quarter = rotation == 90 || rotation == 270;
    switch (rotation) {
    case 0:
        if (vw / pw > vh / ph)
            s1 = {pl, pb}, d1 = {vl, vb}, s2 = {pl, pt}, d2 = {vl, vt};
        else
            s1 = {pl, pt}, d1 = {vl, vt}, s2 = {pr, pt}, d2 = {vr, vt};
        break;
    case 180:
        if (vw / pw > vh / ph)
            s1 = {pr, pt}, d1 = {vl, vb}, s2 = {pr, pb}, d2 = {vl, vt};
        else
            s1 = {pr, pb}, d1 = {vl, vt}, s2 = {pl, pb}, d2 = {vr, vt};
        break;
    case 90:
        if (vh / pw > vw / ph)
            s1 = {pl, pb}, d1 = {vl, vt}, s2 = {pl, pt}, d2 = {vr, vt};
        else
            s1 = {pl, pb}, d1 = {vl, vt}, s2 = {pr, pb}, d2 = {vl, vb};
        break;
    case 270:
        if (vh / pw > vw / ph)
            s1 = {pr, pt}, d1 = {vl, vt}, s2 = {pr, pb}, d2 = {vr, vt};
        else
            s1 = {pr, pt}, d1 = {vl, vt}, s2 = {pl, pt}, d2 = {vl, vb};
        break;
    default:
        // Any other rotation returns false, with m left as the identity.
        return false;
    }
    double mx = (s1.x + s2.x) / 2, my = (s1.y + s2.y) / 2, nx = (d1.x + d2.x) / 2, ny = (d1.y + d2.y) / 2;
    double sx = s1.x, sy = s1.y, dx = d1.x, dy = d1.y;
    double a, b, c, d, h, v;
    if (!quarter) {
        double g;
        // When both source points share x, the scale is taken from y; points that coincide in both
        // return false. Example: a view with left 0, right 200, top 0 and bottom 100 and a page of
        // 0..100 by 0..200 at rotation 0 give g = -(100 - 50)/(0 - 100) = 0.5, h = 0 and v = 100,
        // so page (0, 0) lands at (0, 100) and page (0, 200) at (0, 0).
        if (std::fabs(sx - mx) > 1e-9)
            g = (dx - nx) / (sx - mx);
        else if (std::fabs(sy - my) > 1e-9)
            g = -(dy - ny) / (sy - my);
        else
            return false;
        // d = -g reverses the y direction, and h and v make the page midpoint land on the view
        // midpoint.
        a = g, b = 0, c = 0, d = -g, h = nx - g * mx, v = ny + g * my;
    } else {
        double k;
        if (std::fabs(sx - mx) > 1e-9)
            k = (dy - ny) / (sx - mx);
        else if (std::fabs(sy - my) > 1e-9)
            k = (dx - nx) / (sy - my);
        else
            return false;
        // Quarter turns swap the axes: x' = k·y + h and y' = k·x + v, with h and v again matching
        // the midpoints.
        a = 0, b = k, c = k, d = 0, h = nx - k * my, v = ny - k * mx;
    }
    m = ASFixedMatrix{toFixed(a), toFixed(b), toFixed(c), toFixed(d), toFixed(h), toFixed(v)};
    return true;
}

// Example: 210 mm gives 21 cm, 8.2677 in (8.26771… rounded to 4 decimals) and 595.28 pt (595.2755…
// rounded to 2).
double ConvertMillimetres(double x, int unit) {
    switch (unit) {
    case 0: return x;
    case 1: return x * 0.1;
    case 2: return roundDecimals(x * 0.0393700787, 4);
    case 3: return roundDecimals(x * 2.83464567, 2);
    default: return 0;
    }
}
