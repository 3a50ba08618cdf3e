// The preview of one outgoing e-mail's document: one page at a time, fitted to the view's width
// with a vertical scroll bar, a page number with a spin control, the file name and page count;
// the e-mail can be edited from here and the document opened in the web browser.
#pragma once

#include <memory>

#include "platform/host/HostTypes.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/ui/DialogModel.h"

class CAcrobatDoc;

// What the page view shows of a page: the part of the page box in view and the share of the
// page's length that fits (fit mode 1: the page's width fills the view, scrolling along its length).
struct PageViewGeometry {
    ASFixedRect region;       // the part of the page shown
    double visibleFraction = 0; // the visible share of the page's length
    double scale = 0;          // pixels per point
};
// box: the crop box; rotation 0, 90, 180 or 270; view size in pixels; scroll 0 (top) to 1 (bottom).
PageViewGeometry ComputePageView(const ASFixedRect &box, int rotation, int viewWidth, int viewHeight,
                                 double scrollFraction, int fitMode);
// The matrix from page space to view pixels for the geometry (the region's corner at the view's
// top left, turned by the rotation).
ASFixedMatrix PageViewMatrix(const PageViewGeometry &g, int rotation);

class CDlgDocumentPreview : public ui::DialogModel {
public:
    enum : int {
        kTemplate = 4028,
        kPageView = 4077,
        kScrollBar = 4078,
        kEditEmail = 4079,
        kFileName = 4080,
        kPageNumber = 4081,
        kSpin = 4082,
        kPageCount = 4083,
        kOpenInBrowser = 4153,
    };
    CDlgDocumentPreview();
    ~CDlgDocumentPreview() override;

    CEmailDescription *Email = nullptr;
    bool Modified = false;

    int PageCount() const { return m_pageCount; }
    int PageIndex() const { return m_pageIndex; }
    double ScrollFraction() const { return m_scrollFraction; }
    double VisibleFraction() const { return m_visibleFraction; }
    bool HasDocument() const;

    // The page view's paint: the page at the size, or false (the view then shows "No Preview
    // Available"); afterwards the scroll thumb follows the visible share.
    bool renderPage(int id, int width, int height, hostwin::PixelImage &out) override;

protected:
    void OnInitDialog() override;

private:
    void OnChangePageNumber();
    void OnVScroll(const ui::Event &e);
    void OnMouseWheel(int delta);
    void SetScroll(double fraction);
    void SyncScrollThumb();
    void RefreshView();

    std::unique_ptr<CAcrobatDoc> m_document;
    int m_pageCount = 0;
    int m_pageNumber = 0;
    int m_pageIndex = 0;
    double m_scrollFraction = 0;
    double m_visibleFraction = 0;
};
