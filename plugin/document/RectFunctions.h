// Fixed-point geometry of page space: rectangle tests, quads, matrices, and the millimetre
// conversion of the stamps.
#pragma once

#include "platform/host/HostTypes.h"

constexpr ASFixed kRectUnset = ASFixed(0x80000000u);
constexpr ASFixed kRectUnsetMax = 0x7FFFFFFF;

bool IsRectSet(const ASFixedRect &r);
void SetRectUnset(ASFixedRect &r);
void ClearRect(ASFixedRect &r);
ASFixed RectWidth(const ASFixedRect &r);
ASFixed RectHeight(const ASFixedRect &r);
bool RectsIntersect(const ASFixedRect &a, const ASFixedRect &b);
bool RectInsideRect(const ASFixedRect &a, const ASFixedRect &b);
void UnionRect(const ASFixedRect &a, const ASFixedRect &b, ASFixedRect &result);
void QuadBoundingRect(const ASFixedQuad &q, ASFixedRect &result);
void RectToDoubleBounds(const ASFixedRect &r, double &xMin, double &xMax, double &yMin, double &yMax);
double RectOverlapRatio(const ASFixedRect &a, const ASFixedRect &b);
bool SetIdentityMatrix(ASFixedMatrix &m);
bool TransformRect(const ASFixedRect &source, ASFixedRect &result, const ASFixedMatrix &m);
bool MakeFitMatrix(const ASFixedRect &view, const ASFixedRect &page, int rotation, ASFixedMatrix &m);
// Units: 0 millimetres, 1 centimetres, 2 inches, 3 points; any other code gives 0.
double ConvertMillimetres(double millimetres, int unit);
