// Building page groups for the split modes: one range appended to a group, and a group for a
// page span that may join an earlier group with the same separator text.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/document/PageRanges.h"

// A range of pageCount pages from firstPage (each kept at its default when out of range).
void AddPageRange(CGroupOfPageRanges &group, int firstPage, int pageCount, int options);
// A group for first..last with the property "SearchText"; with combine, an earlier group of the
// same text (any case) takes the span instead. False for a span outside the document.
bool AddTextGroup(CArray<CGroupOfPageRanges> &groups, int first, int last, int pageCount, const CStringA &text,
                  bool combine);
