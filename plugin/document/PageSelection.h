// Which pages a text search rule applies to: a range given by page indexes or page expressions,
// optionally only odd or even page numbers; and the progress step of page loops.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"

struct CPageSelection {
    int32_t firstPage = 0;
    int32_t lastPage = -1; // -1: to the end
    CStringA firstPageExpression;
    CStringA lastPageExpression;
    int32_t pageSubset = 0;    // 0 all, 1 odd page numbers (indexes 0, 2, ...), 2 even page numbers
    int32_t selectionMode = 0; // 0 all pages; 1 or 2 the range from first to last page
    bool valid = true;         // set by ResolvePageSelection
};

// Reads the sub-cabinet under the key; false, record unchanged, when it is missing.
bool ReadPageSelectionFromCab(CPageSelection &selection, const char *key, ASCab cab);
bool ResolvePageSelection(CPageSelection &selection, PDDoc doc);
bool IsPageSelected(const CPageSelection &selection, int pageIndex);
bool PageMatchesParity(int pageIndex, int subset);
// After each page of a loop: the monitor's current value, when it has one.
void ReportPageProgress(ASProgressMonitor monitor, int value, void *clientData);
