// Page expressions: the texts with which settings name a page, turned into a page index.
#include <cctype>
#include <cstdlib>

#include "plugin/document/AcrobatDoc.h"

namespace {

// The decimal number at the start of the text (digits only); 0 when there is none.
int leadingNumber(const char *text) { return int(std::strtol(text, nullptr, 10)); }

// Splits "name<<N" or "name>>N" (searched from the second character of the name on) into the
// name and a signed offset.
void splitNameAndOffset(const CStringA &rest, CStringA &name, int &offset) {
    offset = 0;
    int back = rest.Find("<<", 1), forward = rest.Find(">>", 1);
    if (back >= 0) {
        name = rest.Left(back);
        offset = -leadingNumber(rest.GetString() + back + 2);
    } else if (forward >= 0) {
        name = rest.Left(forward);
        offset = leadingNumber(rest.GetString() + forward + 2);
    } else {
        name = rest;
    }
}

} // namespace

bool CAcrobatDoc::ParseInsertPosition(const char *expression, int &page) {
    page = -1;
    if (!m_doc || !expression)
        return false;
    CStringA text(expression), lower(expression);
    lower.MakeLower();
    int count = GetNumPages();
    if (lower == "last") {
        page = count - 1;
        return true;
    }
    for (const char *before : {"beforefirst", "before first", "asfirst", "before"})
        if (lower == before) {
            page = -1;
            return true;
        }
    if (lower.Left(2) == "r:" && text.GetLength() > 2 && std::isdigit(static_cast<unsigned char>(text[2]))) {
        page = count - leadingNumber(text.GetString() + 2);
        if (page >= 0 && page <= count)
            return true;
    }
    CStringA prefix = lower.Left(2);
    if (prefix == "d:" || prefix == "b:" || prefix == "l:") {
        CStringA name;
        int offset = 0, found = -1;
        splitNameAndOffset(text.Mid(2), name, offset);
        bool ok = prefix == "d:" ? FindPageByNamedDest(name, found)
                  : prefix == "b:" ? FindPageByBookmarkTitle(CStringW(name), found)
                                   : FindPageByLabel(name, found);
        page = found + offset;
        return ok;
    }
    if (text.IsEmpty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    int n = leadingNumber(text);
    if (n >= 1) {
        if (n > count)
            return false;
        page = n - 1;
        return true;
    }
    if (n < 0) {
        page = std::max(0, n + count);
        return true;
    }
    return false;
}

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
