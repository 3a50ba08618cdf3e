// The page of a bookmark title or a named destination, behind the "b:" and "d:" page
// expressions.
#include "plugin/document/AcrobatDoc.h"

// The host gives this layer no outline or destination tree yet; these lookups find nothing
// until the bookmark and destination readers take their place.
bool CAcrobatDoc::FindPageByBookmarkTitle(const CStringW &, int &page) {
    page = -1;
    return false;
}

bool CAcrobatDoc::FindPageByNamedDest(const char *, int &page) {
    page = -1;
    return false;
}
