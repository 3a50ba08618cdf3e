/*
 * Shows one page of an e-mail's document in a page view. OnInitDialog opens the file and sets the
 * page count and the spin range. Page number edits, the scroll bar and the wheel all end in
 * RefreshView, which leads the host to repaint through renderPage. renderPage uses ComputePageView
 * and PageViewMatrix to place the current page at the current scroll fraction, draws it, and feeds
 * the visible share back to the scroll thumb. m_pageIndex, m_scrollFraction and m_visibleFraction
 * are the state shared between the handlers and the paint.
 */
#include "plugin/ui/DocumentPreview.h"

#include <algorithm>
#include <cmath>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/ui/EditEmailDialog.h"

using hostwin::ControlKind;
using ui::EventKind;
using ui::MakeControl;

namespace {

// ASFixed is 16.16 fixed point: 65536 is 1.0, and ToFixed rounds to the nearest step.
double ToDouble(ASFixed f) { return double(f) / 65536.0; }
ASFixed ToFixed(double d) { return ASFixed(std::lround(d * 65536.0)); }

// The button face behind a page, and the paper.
const std::uint8_t kFace[3] = {0xEF, 0xEF, 0xEF};

// The spin starts with a range of 0..0; OnInitDialog widens it to 1..page count once a document
// opens.
hostwin::DialogTemplate PreviewTemplate() {
    hostwin::DialogTemplate t;
    t.id = CDlgDocumentPreview::kTemplate;
    t.caption = "Document Preview";
    t.width = 514;
    t.height = 348;
    t.resizable = true;
    hostwin::Control bar = MakeControl(CDlgDocumentPreview::kScrollBar, ControlKind::ScrollBar);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.pageSize = 10;
    hostwin::Control spin = MakeControl(CDlgDocumentPreview::kSpin, ControlKind::Spin);
    spin.buddy = CDlgDocumentPreview::kPageNumber;
    spin.minimum = 0;
    spin.maximum = 0;
    t.controls = {
        MakeControl(CDlgDocumentPreview::kFileName, ControlKind::Static, "Path to the document"),
        MakeControl(CDlgDocumentPreview::kPageView, ControlKind::PageView, "Page Preview", hostwin::kBorder),
        bar,
        MakeControl(-1, ControlKind::Static, "Page:"),
        MakeControl(CDlgDocumentPreview::kPageNumber, ControlKind::Edit, {}, hostwin::kDigitsOnly | hostwin::kBorder),
        spin,
        MakeControl(CDlgDocumentPreview::kPageCount, ControlKind::Static, "of N"),
        MakeControl(CDlgDocumentPreview::kEditEmail, ControlKind::Button, "Edit Email Settings..."),
        MakeControl(CDlgDocumentPreview::kOpenInBrowser, ControlKind::Button, "Open in Browser..."),
        MakeControl(ui::kIdOk, ControlKind::DefaultButton, "OK"),
    };
    return t;
}

} // namespace

// W and H are the crop box's width and height in points. A zero or negative page or view size
// returns the whole box with scale 0.
PageViewGeometry ComputePageView(const ASFixedRect &box, int rotation, int viewWidth, int viewHeight,
                                 double scrollFraction, int fitMode) {
    PageViewGeometry g;
    g.region = box;
    double W = ToDouble(box.right) - ToDouble(box.left);
    double H = ToDouble(box.top) - ToDouble(box.bottom);
    if (viewWidth <= 0 || viewHeight <= 0 || W <= 0 || H <= 0)
        return g;
    // At 90 or 270 the page lies on its side, so its height runs across the view and its width
    // runs down it.
    bool quarter = rotation == 90 || rotation == 270;
    // Any fit mode other than 1 fits the whole page. For example, a 612 x 792 page in a 400 x 300
    // view at rotation 0 gets scale min(400/612, 300/792) ≈ 0.379 pixels per point.
    if (fitMode != 1) {
        g.scale = quarter ? std::min(viewWidth / H, viewHeight / W) : std::min(viewWidth / W, viewHeight / H);
        g.visibleFraction = 1;
        return g;
    }
    // In fit mode 1 the page's width (its height when turned a quarter) fills the view, and K is
    // the length in points that does not fit. For example, 612 x 792 at rotation 0 in a 400 x 300
    // view gives r = 0.75, K = 792 - 0.75 x 612 = 333, visible share 1 - 333/792 ≈ 0.58 and scale
    // 400/612 ≈ 0.654.
    double r = double(viewHeight) / viewWidth;
    double f = scrollFraction;
    const ASFixed tenPoints = 0xA0000;
    double length = quarter ? W : H;
    double K = std::max(0.0, quarter ? W - r * H : H - r * W);
    // Scrolling moves the edge shown at the view's top by K times the fraction; at rotation 0 and
    // fraction 0.5 the top drops from 792 to 625.5. The opposite edge is set ten points beyond it,
    // and PageViewMatrix reads only the edges named in its own cases.
    switch (rotation) {
    case 90:
        g.region.left = box.left + ToFixed(K * f);
        g.region.right = g.region.left + tenPoints;
        break;
    case 180:
        g.region.top = box.bottom + ToFixed(K * f);
        g.region.bottom = g.region.top + tenPoints;
        break;
    case 270:
        g.region.left = box.right - ToFixed(K * f);
        g.region.right = g.region.left - tenPoints;
        break;
    default:
        g.region.top = box.top - ToFixed(K * f);
        g.region.bottom = g.region.top - tenPoints;
        break;
    }
    g.visibleFraction = 1 - K / length;
    g.scale = viewWidth / (quarter ? H : W);
    return g;
}

// Builds the affine map case by case from the scale and two region edges, so the region's shown
// corner lands at pixel (0, 0) with y growing downward. For example, at rotation 0 a point (x, y)
// goes to (s(x - left), s(top - y)), so (left, top) maps to (0, 0).
ASFixedMatrix PageViewMatrix(const PageViewGeometry &g, int rotation) {
    double s = g.scale;
    const ASFixedRect &r = g.region;
    ASFixedMatrix m{};
    // x' = a x + c y + h, y' = b x + d y + v (page space, y up, to pixels, y down).
    double a = 0, b = 0, c = 0, d = 0, h = 0, v = 0;
    switch (rotation) {
    case 90: // the page's left edge at the top, its bottom edge at the left
        c = s, h = -s * ToDouble(r.bottom);
        b = s, v = -s * ToDouble(r.left);
        break;
    case 180:
        a = -s, h = s * ToDouble(r.right);
        d = s, v = -s * ToDouble(r.top);
        break;
    case 270:
        c = -s, h = s * ToDouble(r.top);
        b = -s, v = s * ToDouble(r.left);
        break;
    default:
        a = s, h = -s * ToDouble(r.left);
        d = -s, v = s * ToDouble(r.top);
        break;
    }
    // The coefficients are computed as doubles and rounded to 16.16 only here.
    m.a = ToFixed(a), m.b = ToFixed(b), m.c = ToFixed(c), m.d = ToFixed(d), m.h = ToFixed(h), m.v = ToFixed(v);
    return m;
}

CDlgDocumentPreview::CDlgDocumentPreview() : DialogModel(PreviewTemplate()) {
    // The e-mail is edited in place by a nested dialog; Modified only records that the nested
    // dialog ended with OK.
    on(kEditEmail, EventKind::Click, [this](const ui::Event &) {
        CDlgEditEmailMessage editor;
        editor.Email = Email;
        if (editor.DoModal() == ui::kIdOk)
            Modified = true;
    });
    // Ends this dialog with OK after opening the file, and also when no e-mail is set.
    on(kOpenInBrowser, EventKind::Click, [this](const ui::Event &) {
        if (Email)
            OpenInEdge(Email->File.Path);
        EndDialog(ui::kIdOk);
    });
    on(kPageNumber, EventKind::TextChanged, [this](const ui::Event &) { OnChangePageNumber(); });
    on(kScrollBar, EventKind::Scroll, [this](const ui::Event &e) { OnVScroll(e); });
    // Wheel events are registered under id 0 rather than under a control id.
    on(0, EventKind::Wheel, [this](const ui::Event &e) { OnMouseWheel(e.value); });
}

CDlgDocumentPreview::~CDlgDocumentPreview() = default;

// True only when a document object exists and holds an open document handle.
bool CDlgDocumentPreview::HasDocument() const { return m_document && m_document->GetDoc(); }

void CDlgDocumentPreview::OnInitDialog() {
    // The bar is reset to 0..100 with a page of 10; SyncScrollThumb later sizes the page from the
    // visible share.
    hostwin::Control &bar = control(kScrollBar);
    bar.minimum = 0, bar.maximum = 100, bar.pageSize = 10, bar.value = 0;
    CStringW path = Email ? Email->File.Path : CStringW();
    // Only a non-empty, existing path is opened. If Open fails, m_document stays empty and
    // m_pageNumber stays 0.
    const bool exists = !path.IsEmpty() && PathExistsW(path);
    if (exists) {
        auto doc = std::make_unique<CAcrobatDoc>();
        if (doc->Open(path)) {
            m_document = std::move(doc);
            m_pageIndex = 0;
            m_scrollFraction = 0;
            setText(kFileName, ControlText(GetFileNameW(path)));
            m_pageCount = m_document->GetNumPages();
            CStringA count;
            count.Format("of %d page(s)", m_pageCount);
            setText(kPageCount, ControlTextA(count));
            control(kSpin).minimum = 1;
            control(kSpin).maximum = m_pageCount;
            m_pageNumber = 1;
        }
    }
    control(kSpin).value = m_pageNumber;
    if (!HasDocument()) {
        enable(kSpin, false);
        enable(kPageNumber, false);
        // Said in place of the template's placeholder texts.
        if (!path.IsEmpty())
            setText(kFileName, ControlText(GetFileNameW(path) +
                                           (exists ? u": the document cannot be read (it is either password-protected or invalid)."
                                                   : u": the document does not exist.")));
        setText(kPageCount, "");
        setText(kPageNumber, "");
    } else {
        setText(kPageNumber, std::to_string(m_pageNumber));
    }
    // Repaints even without a document; renderPage then returns false.
    RefreshView();
}

void CDlgDocumentPreview::RefreshView() {
    ++control(kPageView).value; // the view draws again
    touch();
}

void CDlgDocumentPreview::OnChangePageNumber() {
    const std::string &typed = text(kPageNumber);
    char *end = nullptr;
    // strtol stops at the first non-digit, so any trailing character (as in "3a") leaves end on it
    // and the old number is restored.
    long number = typed.empty() ? -1 : std::strtol(typed.c_str(), &end, 10);
    if (typed.empty() || (end && *end)) {
        // Not a number: the previous one stays.
        setText(kPageNumber, std::to_string(m_pageNumber));
        return;
    }
    // A valid page resets scrolling to the top and moves the spin to match; "3" of 5 pages gives
    // m_pageIndex 2. "9" of 5 pages, or "0", becomes "1". When "1" itself is out of range (no
    // pages), the old number is put back instead.
    if (number >= 1 && number <= m_pageCount) {
        m_pageNumber = int(number);
        control(kScrollBar).value = 0;
        control(kSpin).value = m_pageNumber;
        m_pageIndex = m_pageNumber - 1;
        m_scrollFraction = 0;
        RefreshView();
        return;
    }
    // Out of range: back to page 1, as the change that causes shows.
    if (typed != "1" && m_pageCount >= 1)
        typeText(kPageNumber, "1");
    else
        setText(kPageNumber, std::to_string(m_pageNumber));
}

// The fraction is clamped to 0..1 and the thumb is placed within the track left after its page.
// For example, a page of 58 and fraction 0.5 give int(42 x 0.5) = 21.
void CDlgDocumentPreview::SetScroll(double fraction) {
    m_scrollFraction = std::clamp(fraction, 0.0, 1.0);
    hostwin::Control &bar = control(kScrollBar);
    bar.value = int((100 - bar.pageSize) * m_scrollFraction);
    RefreshView();
}

void CDlgDocumentPreview::OnVScroll(const ui::Event &e) {
    const hostwin::Control &bar = control(kScrollBar);
    // A line step moves 5% of the page length and a page step moves the thumb's share of 100; both
    // stop at 0 and 1.
    double f = m_scrollFraction, p = bar.pageSize / 100.0, next = f;
    switch (e.value) {
    case hostwin::kLineUp: next = std::max(0.0, f - 0.05); break;
    case hostwin::kLineDown: next = std::min(1.0, f + 0.05); break;
    case hostwin::kPageUp: next = std::max(0.0, f - p); break;
    case hostwin::kPageDown: next = std::min(1.0, f + p); break;
    case hostwin::kThumbPosition:
    case hostwin::kThumbTrack: {
        double span = 100 - bar.pageSize;
        // The thumb position maps back through the same track, so item 21 with a page of 58 gives
        // 21/42 = 0.5. A track of almost no length gives 0.
        next = span <= 0.001 ? 0 : std::min(1.0, e.item / span);
        break;
    }
    case hostwin::kTop: next = 0; break;
    case hostwin::kBottom: next = 1; break;
    default: break;
    }
    // Changes of 0.001 or less are ignored, so no repaint follows.
    if (std::fabs(next - f) > 0.001)
        SetScroll(next);
}

// Each wheel unit moves one thousandth of the length, so a delta of 120 moves 0.12; SetScroll
// clamps the sum.
void CDlgDocumentPreview::OnMouseWheel(int delta) { SetScroll(m_scrollFraction + delta * 0.001); }

void CDlgDocumentPreview::SyncScrollThumb() {
    hostwin::Control &bar = control(kScrollBar);
    // The thumb's page is the visible share of the bar's range, for example 0.58 x 100 = 58; touch
    // is called only when it changes.
    int page = int((bar.maximum - bar.minimum) * m_visibleFraction);
    if (page != bar.pageSize) {
        bar.pageSize = page;
        touch();
    }
}

bool CDlgDocumentPreview::renderPage(int id, int width, int height, hostwin::PixelImage &out) {
    // Draws only the page view, and only with a document, a non-negative page index and a positive
    // size.
    if (id != kPageView || !HasDocument() || m_pageIndex < 0 || width <= 0 || height <= 0)
        return false;
    out.width = width;
    out.height = height;
    // The output starts as the face colour everywhere, and keeps that colour if drawing fails.
    out.rgb.assign(size_t(width) * size_t(height) * 3, 0);
    for (size_t i = 0; i < out.rgb.size(); i += 3)
        std::copy(kFace, kFace + 3, out.rgb.begin() + long(i));
    std::vector<std::uint32_t> pixels(size_t(width) * size_t(height));
    bool drawn = HostGuard([&] {
        PDDoc doc = m_document->GetDoc();
        // The index is clamped to the document's pages at draw time, and the clamped value is
        // written back to m_pageIndex.
        m_pageIndex = std::clamp(m_pageIndex, 0, std::max(0, gPDModelHFT->PDDocGetNumPages(doc) - 1));
        PDPage page = gPDModelHFT->PDDocAcquirePage(doc, m_pageIndex);
        try {
            ASFixedRect box;
            gPDModelHFT->PDPageGetCropBox(page, &box);
            // Rotation is brought into 0..359, so -90 becomes 270.
            int rotation = ((gPDModelHFT->PDPageGetRotate(page) % 360) + 360) % 360;
            // Fit mode 1 is always used here, and the visible share is kept for the scroll thumb.
            PageViewGeometry g = ComputePageView(box, rotation, width, height, m_scrollFraction, 1);
            m_visibleFraction = g.visibleFraction;
            ASFixedMatrix m = PageViewMatrix(g, rotation);
            // The paper: the crop box on the view, white, clipped to the view.
            ASFixedRect device;
            gAcroSupportHFT->ASFixedMatrixTransformRect(&device, &m, &box);
            // px rounds 16.16 to the nearest pixel and clamps negatives to 0; the min/max pairs
            // allow for rotations that swap corners.
            auto px = [](ASFixed f) { return std::max(0, int((int64_t(f) + 0x8000) >> 16)); };
            int x0 = std::min(px(device.left), px(device.right)), x1 = std::max(px(device.left), px(device.right));
            int y0 = std::min(px(device.top), px(device.bottom)), y1 = std::max(px(device.top), px(device.bottom));
            // The buffer is white inside the transformed crop box and face-coloured outside it
            // before the page contents are drawn on top.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[size_t(y) * size_t(width) + size_t(x)] =
                        x >= x0 && x < x1 && y >= y0 && y < y1 ? 0xFFFFFFFFu : 0xFFEFEFEFu;
            HostBitmap bitmap;
            bitmap.width = width;
            bitmap.height = height;
            bitmap.pixels = pixels.data();
            gPDModelHFT->PDPageDrawContentsToBitmap(page, &m, &bitmap);
        } catch (...) {
            gPDModelHFT->PDPageRelease(page);
            throw;
        }
        gPDModelHFT->PDPageRelease(page);
    });
    // When HostGuard reports failure, out keeps the face-coloured fill but false is returned.
    if (!drawn)
        return false;
    // Each 32-bit pixel gives red from bits 16-23, green from 8-15 and blue from 0-7; the top byte
    // is dropped.
    for (size_t i = 0; i < pixels.size(); ++i) {
        std::uint32_t p = pixels[i];
        out.rgb[i * 3] = std::uint8_t(p >> 16);
        out.rgb[i * 3 + 1] = std::uint8_t(p >> 8);
        out.rgb[i * 3 + 2] = std::uint8_t(p);
    }
    SyncScrollThumb();
    return true;
}
