// Rectangle, quad and matrix functions of page space.
#include <gtest/gtest.h>

#include "plugin/document/RectFunctions.h"
#include "plugin/document/tests/FixedPoint.h"
#include "plugin/shell/tests/HostFixture.h"

namespace {

ASFixedRect rect(double l, double t, double r, double b) { return ASFixedRect{fx(l), fx(t), fx(r), fx(b)}; }

} // namespace

using RectFunctions = HostFixture;

TEST_F(RectFunctions, SetUnsetAndClear) {
    ASFixedRect r = rect(1, 2, 3, 4);
    EXPECT_TRUE(IsRectSet(r));
    SetRectUnset(r);
    EXPECT_FALSE(IsRectSet(r));
    ClearRect(r);
    EXPECT_TRUE(IsRectSet(r));
    // Setting only the top to 0x7FFFFFFF is enough for IsRectSet to report the rectangle as unset,
    // whereas ClearRect leaves a rectangle that counts as set.
    r.top = 0x7FFFFFFF;
    EXPECT_FALSE(IsRectSet(r));
}

TEST_F(RectFunctions, IntersectionInsideAndUnion) {
    EXPECT_TRUE(RectsIntersect(rect(0, 10, 10, 0), rect(10, 10, 20, 0))); // a shared edge
    // Touching edges count: a right edge at 10 meeting a left edge at 10 intersects, but a gap of
    // half a point does not.
    EXPECT_FALSE(RectsIntersect(rect(0, 10, 10, 0), rect(10.5, 10, 20, 0)));
    EXPECT_FALSE(RectsIntersect(rect(0, 10, 10, 0), rect(0, 30, 10, 20)));
    EXPECT_TRUE(RectInsideRect(rect(0, 10, 10, 0), rect(0, 10, 10, 0)));
    EXPECT_FALSE(RectInsideRect(rect(0, 11, 10, 0), rect(0, 10, 10, 0)));
    ASFixedRect u;
    // The union takes the smaller left and bottom and the larger top and right of the two, so it
    // spans 0 to 30 across and -5 to 20 up.
    UnionRect(rect(0, 10, 10, 0), rect(5, 20, 30, -5), u);
    EXPECT_EQ(u.left, fx(0));
    EXPECT_EQ(u.top, fx(20));
    EXPECT_EQ(u.right, fx(30));
    EXPECT_EQ(u.bottom, fx(-5));
    ASFixedQuad q{{fx(5), fx(9)}, {fx(8), fx(10)}, {fx(4), fx(1)}, {fx(7), fx(2)}};
    ASFixedRect b;
    // The box comes from the extremes of all four corners: x runs from 4 to 8 and y from 1 to 10.
    QuadBoundingRect(q, b);
    EXPECT_EQ(b.left, fx(4));
    EXPECT_EQ(b.right, fx(8));
    EXPECT_EQ(b.bottom, fx(1));
    EXPECT_EQ(b.top, fx(10));
}

TEST_F(RectFunctions, OverlapRatio) {
    const struct {
        ASFixedRect a, b;
        double ratio;
    } cases[] = {
        {rect(0, 10, 10, 0), rect(20, 10, 30, 0), 0},
        {rect(0, 0, 10, 0), rect(0, 10, 10, 0), 1.0},       // zero height
        {rect(2, 4, 4, 2), rect(0, 100, 100, 0), 1.0},      // small inside large
        {rect(0, 10, 10, 0), rect(5, 10, 15, 0), 0.5},
    };
    // In the last case the squares share a 5 by 10 strip, 50 of each one's 100 square points,
    // which gives 0.5.
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(RectOverlapRatio(c.a, c.b), c.ratio);
}

// 25.4 mm give 1 under unit 2, and 10 mm give 28.35 under unit 3, so the result is rounded to two
// places (28.346 before rounding). Unit 0 returns the value unchanged and unit 7 gives 0.
TEST_F(RectFunctions, ConvertMillimetres) {
    EXPECT_DOUBLE_EQ(ConvertMillimetres(25.4, 2), 1.0);
    EXPECT_DOUBLE_EQ(ConvertMillimetres(10, 3), 28.35);
    EXPECT_DOUBLE_EQ(ConvertMillimetres(10, 1), 1.0);
    EXPECT_DOUBLE_EQ(ConvertMillimetres(10, 0), 10);
    EXPECT_DOUBLE_EQ(ConvertMillimetres(10, 7), 0);
    EXPECT_DOUBLE_EQ(ConvertMillimetres(-25.4, 2), -1.0);
}

TEST_F(RectFunctions, FitMatrix) {
    ASFixedMatrix m;
    // An angle of 45 is refused, and the matrix is left as the identity: a is one and h is zero.
    EXPECT_FALSE(MakeFitMatrix(rect(0, 0, 306, 792), rect(0, 792, 612, 0), 45, m));
    EXPECT_EQ(m.a, fixedOne);
    EXPECT_EQ(m.h, 0);
    // A page twice as wide as the view relative to its height: half scale, top on the view's top.
    ASSERT_TRUE(MakeFitMatrix(rect(0, 0, 306, 792), rect(0, 792, 612, 0), 0, m));
    EXPECT_EQ(m.a, fixedOne / 2);
    EXPECT_EQ(m.d, -fixedOne / 2);
    ASFixedRect shown;
    // With a and d at one half, the 612-point width maps to 306, and the negative d flips y, so
    // the lower of top and bottom lands on 0.
    TransformRect(rect(0, 792, 612, 0), shown, m);
    EXPECT_EQ(shown.left, 0);
    EXPECT_EQ(shown.right, fx(306));
    EXPECT_EQ(std::min(shown.top, shown.bottom), 0);
    // A quarter turn maps the page's left edge onto the view's top.
    ASSERT_TRUE(MakeFitMatrix(rect(0, 0, 792, 612), rect(0, 792, 612, 0), 90, m));
    EXPECT_EQ(m.a, 0);
    EXPECT_EQ(m.d, 0);
    TransformRect(rect(0, 792, 612, 0), shown, m);
    // After the turn the view's 612-point width spans 792 along the page's other axis, with a and
    // d zero and the scale carried in b and c.
    EXPECT_EQ(shown.right - shown.left, fx(792));
}
