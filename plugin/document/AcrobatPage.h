// One page of a document the host has open: its boxes, rotation and annotations, the text of
// its words inside an area, the texts of its annotations, and whether it is blank.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"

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
};
