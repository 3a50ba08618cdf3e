// One page of a document the host has open: its boxes, rotation and annotations, the text of
// its words inside an area, the texts of its annotations, and whether it is blank.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"

// What the content walk hands its callback for every element.
struct CElementRecord {
    PDEContent content; // the list that holds the element
    int32_t index;      // its place in that list
    ASFixedMatrix matrix; // the matrix of that content level
    PDEElement element;
};
// Returns whether the walk of that content level goes on.
using ElementCallback = bool (*)(const CElementRecord &record, PDEElement element, int type, void *clientData);

// Number of page-attribute counters (GetPageAttributes).
constexpr int kPageAttributeCount = 53;

class CAcrobatPage {
public:
    CAcrobatPage() = default;
    virtual ~CAcrobatPage();
    CAcrobatPage(const CAcrobatPage &) = delete;
    CAcrobatPage &operator=(const CAcrobatPage &) = delete;

    // Takes the page (and owns it), releasing any page held before.
    void Attach(PDPage page);
    void Release();
    PDPage GetPage() const { return m_page; }

    bool GetMediaBox(ASFixedRect &box);
    bool GetCropBox(ASFixedRect &box);
    int GetRotate();
    int GetPageNumber();
    int GetNumAnnots();
    PDAnnot GetAnnot(int index);
    bool RemoveAnnot(int index);
    // An area measured from the top-left corner of the page as displayed, in page space.
    bool MapAreaToPage(const ASFixedRect &area, ASFixedRect &rect);

    bool AcquireContent();
    bool ReleaseContent();
    // Walks the page's content (forms first inside, then the form itself; containers only
    // inside); true once the content could be had.
    bool EnumContent(ElementCallback callback, void *clientData);
    bool GetBatesNumber(CStringA &text);
    bool GetPageAttributes(CArray<uint32_t> &counters);

    bool GetTextInArea(PDWordFinder finder, const ASFixedRect &area, bool useArea, CStringW &text, bool withAnnots,
                       double overlapThreshold);
    bool GetTextInAreaA(PDWordFinder finder, const ASFixedRect &area, bool useArea, CStringA &text, bool withAnnots);
    bool GetAnnotsText(CStringA &text, const ASFixedRect &area, bool useArea, bool skipFreeText);
    bool GetAnnotsTextOfKinds(CStringA &text, const ASFixedRect &area, bool useArea, const CArray<ASAtom> &kinds);

    // Share of white when the page is drawn at an eighth of its size; 0 (output 1) without a page.
    bool GetWhiteRatio(double &ratio);
    bool IsUniform(double tolerance = 1e-9);

private:
    // Shared walk of the two annotation-text readers; accept decides on the subtype.
    template <class Accept> bool annotsText(CStringA &text, const ASFixedRect &area, bool useArea, Accept &&accept);

    PDPage m_page = nullptr;
    PDEContent m_content = nullptr;
    bool m_contentAcquired = false;
};

// The counter, or 0 for an index outside 0 to 52.
uint32_t GetPageAttributeCount(const CArray<uint32_t> &counters, int index);
// The walk itself: every element of the content list, depth first.
void WalkContent(PDEContent content, const ASFixedMatrix &matrix, ElementCallback callback, void *clientData);
// The text of a form: its text runs, ligature glyphs of the run font's encoding spelt out, as
// the host translates them.
void AppendFormText(PDEForm form, CStringA &text);
