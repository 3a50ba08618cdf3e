/*
 * Shows a hostwin::Dialog as a wxWidgets dialog. control() makes one window per dialog control on
 * first request, binds its toolkit events to hostwin Events and fills it from the control's state.
 * Each event goes through dispatch(), which hands it to the dialog, ends the window once the
 * dialog has a result, and calls refresh(). refresh() compares the dialog's revision with the one
 * last shown and applies only what differs from the copy of each control kept in m_shown.
 * m_syncing is set while state is written into widgets, so handlers ignore the events this causes;
 * m_ending stops all dispatching once the window is ending.
 */
#include "platform/ui/DialogView.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/gauge.h>
#include <wx/imaglist.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolbar.h>
#include <wx/settings.h>
#include <wx/spinbutt.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/generic/stattextg.h>
#include <wx/textctrl.h>
#include <wx/textwrapper.h>
#include <wx/tokenzr.h>
#include <wx/valtext.h>

namespace platformui {

using hostwin::Control;
using hostwin::ControlKind;
using hostwin::Event;
using hostwin::EventKind;

namespace {

// W and U convert between the dialog's UTF-8 strings and wxString; W passes the size, so zero
// bytes inside the string are kept.
wxString W(const std::string &utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }
std::string U(const wxString &s) { return std::string(s.utf8_str()); }

// Where the ids of a popup menu's items start (any free range below 0x7fff).
constexpr int kFirstMenuItemId = wxID_HIGHEST + 1;

// Text controls with kCrLineBreaks keep CR alone as their line break; the toolkit's text view
// gives and takes LF.
std::string LineBreaksToWidget(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    // A lone CR and a CR LF pair each become one LF, and an LF already present passes through, so
    // "a\r\nb\rc" becomes "a\nb\nc".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string LineBreaksFromWidget(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    // Every LF becomes CR, and the CR of a CR LF pair is dropped first, so "a\r\nb\nc" becomes
    // "a\rb\rc"; a lone CR stays as it is.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue; // CR LF (pasted from elsewhere) is one line break
        out += text[i] == '\n' ? '\r' : text[i];
    }
    return out;
}

// Text broken into lines no wider than a width, in a window's font: at word boundaries, and a
// word wider than that (a long path) after its last path separator that fits, else where it must.
class LineBreaker : public wxTextWrapper {
public:
    // m_window measures text in its own font. lines collects the output: each line the wrapper
    // hands over is split further while it is still too wide.
    LineBreaker(wxWindow *w, int width) : m_window(w), m_width(width) {}
    wxString lines;

protected:
    void OnOutputLine(const wxString &line) override {
        wxString rest = line;
        // A rest longer than one character and wider than m_width is cut again and again; a single
        // character is never cut, even when it is wider.
        while (rest.length() > 1 && m_window->GetTextExtent(rest).x > m_width) {
            size_t fits = 1, over = rest.length(); // the longest start that fits lies in [fits, over)
            // Binary search for the longest start that fits. With "abcdef" and room for three
            // characters, middle tries 3 (fits) then 4 (too wide), ending with fits 3 and over 4.
            while (over - fits > 1) {
                const size_t middle = (fits + over) / 2;
                if (m_window->GetTextExtent(rest.Left(middle)).x <= m_width)
                    fits = middle;
                else
                    over = middle;
            }
            const size_t separator = rest.Left(fits).find_last_of("/\\");
            // With six characters fitting, "/usr/lib/x" is cut after "/usr/", keeping the
            // separator on the first line. A separator at position 0 would cut after one
            // character, so the cut falls back to fits.
            const size_t cut = separator != wxString::npos && separator > 0 ? separator + 1 : fits;
            lines += rest.Left(cut) + '\n';
            rest = rest.Mid(cut);
        }
        lines += rest;
    }
    // Each line break the wrapper reports becomes a newline in lines.
    void OnNewLine() override { lines += '\n'; }

private:
    wxWindow *m_window;
    int m_width;
};

wxString WrappedText(wxWindow *w, const wxString &text, int width) {
    LineBreaker breaker(w, width);
    // Wrap does the breaking at word boundaries and feeds each resulting line to OnOutputLine,
    // which splits words still too wide.
    breaker.Wrap(w, text, width);
    return breaker.lines;
}

// The size of a label of one or more lines in the font given.
wxSize TextExtent(wxWindow *w, const wxString &text, const wxFont &font) {
    wxSize total;
    // wxTOKEN_RET_EMPTY_ALL keeps empty lines. Each is measured as a single space so it still adds
    // a line's height: "a\n\nb" sums three heights, and the width is that of the widest line.
    wxStringTokenizer lines(text, "\n", wxTOKEN_RET_EMPTY_ALL);
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        int width = 0, height = 0;
        w->GetTextExtent(line.empty() ? wxString(" ") : line, &width, &height, nullptr, nullptr, &font);
        total.x = std::max(total.x, width);
        total.y += height;
    }
    return total;
}

// The colour value holds red in its lowest byte, then green, then blue, so 0x0000FF gives pure
// red.
wxColour FromColorRef(std::uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

std::map<int, ViewBuilder> &Registry() {
    // A function-local static is built on first use, so a registration made from another file's
    // static initialiser still finds the map constructed.
    static std::map<int, ViewBuilder> views;
    return views;
}

// The page view: shows what the dialog renders at the control's size, through a back buffer so
// that a page is never seen half drawn.
class PageViewPanel : public wxPanel {
public:
    PageViewPanel(DialogView &view, wxWindow *parent, int id)
        : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN | wxFULL_REPAINT_ON_RESIZE),
          m_view(view), m_id(id) {
        // wxBG_STYLE_PAINT leaves all background drawing to onPaint, which clears the buffered DC
        // itself.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &PageViewPanel::onPaint, this);
        Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent &e) {
            // Wheel turns over the page reach the dialog as a Wheel event with item -1 and the
            // wheel rotation.
            m_view.dispatch(Event{EventKind::Wheel, 0, -1, e.GetWheelRotation()});
        });
    }

private:
    void onPaint(wxPaintEvent &) {
        wxAutoBufferedPaintDC dc(this);
        wxSize size = GetClientSize();
        dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
        dc.Clear();
        hostwin::PixelImage image;
        // The rendered image is drawn only when the client size is positive, renderPage succeeds
        // and rgb holds three bytes per pixel; a 100 by 50 image needs 15000 bytes. Anything else
        // shows the placeholder text.
        if (size.x > 0 && size.y > 0 && m_view.dialog().renderPage(m_id, size.x, size.y, image) &&
            image.width > 0 && image.height > 0 && image.rgb.size() >= size_t(image.width) * size_t(image.height) * 3) {
            // wxImage takes the buffer over; it must come from malloc.
            auto *pixels = static_cast<unsigned char *>(std::malloc(image.rgb.size()));
            std::copy(image.rgb.begin(), image.rgb.end(), pixels);
            wxImage picture(image.width, image.height, pixels);
            dc.DrawBitmap(wxBitmap(picture), 0, 0);
        } else {
            const wxString text = "No Preview Available";
            dc.SetFont(GetParent()->GetFont());
            wxSize extent = dc.GetTextExtent(text);
            // The placeholder is centred across the width, and its top sits four pixels above the
            // middle.
            dc.DrawText(text, (size.x - extent.x) / 2, size.y / 2 - 4);
        }
        // What the dialog works out while painting (the visible part of the page) reaches the
        // other controls after the paint.
        CallAfter([this] { m_view.refresh(); });
    }

    DialogView &m_view;
    int m_id;
};

} // namespace

// A later registration for the same template id replaces the earlier builder.
void RegisterView(int templateId, ViewBuilder builder) { Registry()[templateId] = std::move(builder); }

// A registered builder is returned as a copy; without one, a default builder is returned that lays
// out whatever controls the dialog's state lists.
ViewBuilder FindView(int templateId) {
    auto it = Registry().find(templateId);
    if (it != Registry().end())
        return it->second;
    // Controls top to bottom, buttons in a row at the bottom.
    return [](DialogView &view) {
        auto *top = new wxBoxSizer(wxVERTICAL);
        auto *buttons = new wxBoxSizer(wxHORIZONTAL);
        // The menu row, when the dialog has menus, comes first, above all controls.
        if (wxSizer *menus = view.menuButtons())
            top->Add(menus, 0, wxEXPAND | wxALL, 6);
        for (const Control &c : view.dialog().state().controls) {
            // Group boxes are left out of the default layout.
            if (c.kind == ControlKind::Group)
                continue;
            // control() creates the window here on first request; a control it cannot build is
            // skipped.
            wxWindow *w = view.control(c.id);
            if (!w)
                continue;
            // List views and list boxes get stretch factor 1, so they take the height gained when
            // the dialog grows; other controls keep their best height.
            if (c.kind == ControlKind::Button || c.kind == ControlKind::DefaultButton)
                buttons->Add(w, 0, wxALL, 4);
            else
                top->Add(w, c.kind == ControlKind::ListView || c.kind == ControlKind::ListBox ? 1 : 0, wxEXPAND | wxALL, 6);
        }
        top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 6);
        // SetSizerAndFit also sizes the dialog to the sizer's minimum.
        view.SetSizerAndFit(top);
    };
}

wxBitmap NamedPicture(const std::string &name, int size) {
    wxSize s(size, size);
    // Four names, with "app" and "cross" as aliases, come from the stock art. Other names are
    // drawn below, and a name matched nowhere gives a bitmap with nothing drawn on it.
    if (name == "information" || name == "app")
        return wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX, s);
    if (name == "warning")
        return wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX, s);
    if (name == "error" || name == "cross")
        return wxArtProvider::GetBitmap(wxART_ERROR, wxART_MESSAGE_BOX, s);
    if (name == "question")
        return wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX, s);
    // Dots and padlocks are drawn: the stock art has none.
    wxBitmap bitmap(size, size, 32);
    bitmap.UseAlpha();
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxTRANSPARENT_BRUSH);
        dc.SetBackground(wxBrush(wxColour(255, 255, 255, 0)));
        dc.Clear();
        // m is the dot's margin, a quarter of the size: at size 16 the dot is 8 pixels wide at
        // 4,4.
        int m = size / 4;
        if (name == "red-dot" || name == "green-dot") {
            wxColour fill = name == "red-dot" ? wxColour(200, 30, 30) : wxColour(30, 160, 60);
            dc.SetBrush(wxBrush(fill));
            dc.SetPen(wxPen(fill.ChangeLightness(70)));
            dc.DrawEllipse(m, m, size - 2 * m, size - 2 * m);
        } else if (name == "locked" || name == "unlocked") {
            wxColour body(190, 140, 20);
            dc.SetPen(wxPen(wxColour(90, 70, 10), std::max(1, size / 10)));
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            // The shackle starts further right when unlocked, at x 8 instead of 5 for size 16, so
            // it no longer sits centred over the body.
            int shackleLeft = name == "locked" ? size / 4 + 1 : size / 2;
            dc.DrawArc(shackleLeft + size / 2 - 2, size / 2 - 1, shackleLeft, size / 2 - 1, shackleLeft + size / 4 - 1,
                       size / 2 - 1);
            dc.SetBrush(wxBrush(body));
            // The body fills the lower half, inset a fifth of the size on each side.
            dc.DrawRectangle(size / 5, size / 2 - 1, size - 2 * (size / 5), size / 2 - 1);
        }
    }
    return bitmap;
}

// Only resizable dialogs get a resize border and a maximise box.
DialogView::DialogView(wxWindow *parent, hostwin::Dialog &dialog, bool modal)
    : wxDialog(parent, wxID_ANY, W(dialog.state().caption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | (dialog.state().resizable ? wxRESIZE_BORDER | wxMAXIMIZE_BOX : 0)),
      m_dialog(dialog), m_modal(modal) {
    // Once the dialog is ending, the close proceeds normally.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &e) {
        if (m_ending) {
            e.Skip();
            return;
        }
        // Otherwise the dialog hears of the close and decides. If it has set no result, the close
        // is refused where it can be, and the window stays open.
        dispatch(Event{EventKind::Close, 0});
        if (m_dialog.result() < 0 && e.CanVeto())
            e.Veto();
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent &e) {
        e.Skip();
        wxSize client = GetClientSize();
        // The Resized event is posted to run after the size event, carrying the client height and
        // width as they were when the size changed.
        if (!m_ending)
            CallAfter([this, client] { dispatch(Event{EventKind::Resized, 0, client.y, client.x}); });
    });
    // Wheel turns anywhere over the dialog go out like those over a page view, with item -1 and
    // the rotation.
    Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent &e) { dispatch(Event{EventKind::Wheel, 0, -1, e.GetWheelRotation()}); });
}

DialogView::~DialogView() = default;

// Windows are made on first request and cached by control id, so a later call returns the same
// window whatever parent it is given; with no parent the dialog is used.
wxWindow *DialogView::control(int id, wxWindow *parent) {
    auto found = m_windows.find(id);
    if (found != m_windows.end())
        return found->second;
    // An id unknown to the dialog's state yields no window and nothing is cached.
    const Control *c = hostwin::findControl(m_dialog.state(), id);
    if (!c)
        return nullptr;
    if (!parent)
        parent = this;
    // Controls without an id in the template still get a window id of their own.
    int wid = id > 0 && id < 32767 ? id : wxID_ANY; // others (and ids beyond the window ids) get one of their own
    wxWindow *w = nullptr;
    switch (c->kind) {
    case ControlKind::Button:
    case ControlKind::DefaultButton: {
        auto *b = new wxButton(parent, wid, W(c->text));
        if (c->kind == ControlKind::DefaultButton)
            b->SetDefault();
        w = b;
        break;
    }
    case ControlKind::CheckBox:
        if (c->style & hostwin::kRadio) // the radio buttons of one window form one group
            w = new wxRadioButton(parent, wid, W(c->text));
        else
            w = new wxCheckBox(parent, wid, W(c->text));
        break;
    case ControlKind::Static: {
        // Centred and right-aligned labels keep their width (wxST_NO_AUTORESIZE), so a new text
        // does not shrink them and undo the alignment.
        long style = c->style & hostwin::kCentred ? wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE
                     : c->style & hostwin::kRightAligned ? wxALIGN_RIGHT | wxST_NO_AUTORESIZE
                                                         : 0;
        w = new wxStaticText(parent, wid, W(c->text), wxDefaultPosition, wxDefaultSize, style);
        break;
    }
    case ControlKind::Group:
        w = new wxStaticBox(parent, wid, W(c->text));
        break;
    case ControlKind::Icon:
        w = new wxStaticBitmap(parent, wid, NamedPicture(c->text, 32));
        break;
    case ControlKind::Edit:
    case ControlKind::RichEdit: {
        long style = 0;
        // Only a multi-line RichEdit gets the rich style; a single-line one is a plain text field.
        if (c->style & hostwin::kMultiLine)
            style |= wxTE_MULTILINE | (c->kind == ControlKind::RichEdit ? wxTE_RICH2 : 0);
        if (c->style & hostwin::kReadOnly)
            style |= wxTE_READONLY;
        if (c->style & hostwin::kPassword)
            style |= wxTE_PASSWORD;
        // Horizontal scrolling is asked for only on multi-line fields.
        if (c->style & hostwin::kHorizontalScroll && c->style & hostwin::kMultiLine)
            style |= wxHSCROLL;
        auto *t = new wxTextCtrl(parent, wid, W(c->text), wxDefaultPosition, wxDefaultSize, style);
        // The digit filter rejects any typed character that is not a digit.
        if (c->style & hostwin::kDigitsOnly)
            t->SetValidator(wxTextValidator(wxFILTER_DIGITS));
        w = t;
        break;
    }
    case ControlKind::ComboBox:
        // A combo box is shown as a wxChoice, a pick list with no typing.
        w = new wxChoice(parent, wid);
        break;
    case ControlKind::ListBox:
        w = new wxListBox(parent, wid, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                          (c->style & hostwin::kSingleSelection ? wxLB_SINGLE : wxLB_EXTENDED) | wxLB_HSCROLL |
                              wxLB_ALWAYS_SB);
        // The list box starts with no selection; apply() is what sets one.
        static_cast<wxListBox *>(w)->SetSelection(wxNOT_FOUND);
        break;
    case ControlKind::ListView: {
        long style = wxLC_REPORT | wxBORDER_SUNKEN;
        if (c->style & hostwin::kSingleSelection)
            style |= wxLC_SINGLE_SEL;
        if (c->style & hostwin::kEditLabels)
            style |= wxLC_EDIT_LABELS;
        if (c->style & hostwin::kGridLines)
            style |= wxLC_HRULES | wxLC_VRULES;
        auto *list = new wxListCtrl(parent, wid, wxDefaultPosition, wxDefaultSize, style);
        if (c->style & hostwin::kCheckBoxes)
            list->EnableCheckBoxes(true);
        if (!c->images.empty()) {
            auto *images = new wxImageList(16, 16, true, int(c->images.size()));
            for (const std::string &name : c->images)
                images->Add(NamedPicture(name, 16));
            list->AssignImageList(images, wxIMAGE_LIST_SMALL); // the list owns it
        }
        w = list;
        break;
    }
    case ControlKind::Progress:
        // The gauge range is the span between maximum and minimum, at least 1, so an empty or
        // reversed span still gives a usable gauge.
        w = new wxGauge(parent, wid, std::max(1, c->maximum - c->minimum), wxDefaultPosition, wxDefaultSize,
                        wxGA_HORIZONTAL | wxGA_SMOOTH);
        break;
    case ControlKind::Spin:
        w = new wxSpinButton(parent, wid, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS);
        break;
    case ControlKind::ScrollBar:
        w = new wxScrollBar(parent, wid, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
        break;
    case ControlKind::PageView:
        w = new PageViewPanel(*this, parent, wid);
        break;
    case ControlKind::Hyperlink: {
        long style = c->style & hostwin::kCentred ? wxALIGN_CENTRE_HORIZONTAL : 0;
        // A label with a window of its own, so that it sees the pointer and clicks.
        auto *t = new wxGenericStaticText(parent, wid, W(c->text.empty() ? c->target : c->text), wxDefaultPosition,
                                          wxDefaultSize, style);
        t->SetCursor(wxCursor(wxCURSOR_HAND));
        w = t;
        break;
    }
    }
    if (!w)
        return nullptr;
    w->SetName("control" + std::to_string(id));
    m_windows[id] = w;
    // apply() with no earlier state sets every property. m_shown then holds what the window shows,
    // the base that refresh() compares against later.
    bindControl(w, *c);
    apply(*c, w, nullptr);
    m_shown[id] = *c;
    return w;
}

wxStaticBoxSizer *DialogView::group(int id, int orient, wxWindow *parent) {
    auto *box = static_cast<wxStaticBox *>(control(id, parent));
    // Without a Group control for id, the sizer gets an unlabelled box of its own, on the given
    // parent or on the dialog.
    return box ? new wxStaticBoxSizer(box, orient) : new wxStaticBoxSizer(orient, parent ? parent : this);
}

wxSizer *DialogView::menuButtons(wxWindow *parent) {
    const auto &menus = m_dialog.state().menus;
    if (menus.empty())
        return nullptr;
    if (!parent)
        parent = this;
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    // Each menu becomes a button labelled with its title and a down triangle; a click pops its
    // menu up just below the button.
    for (size_t i = 0; i < menus.size(); ++i) {
        auto *button = new wxButton(parent, wxID_ANY, W(menus[i].title) + wxString::FromUTF8(" \u25BE"),
                                    wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        button->SetName("menu" + std::to_string(i));
        button->Bind(wxEVT_BUTTON, [this, i, button](wxCommandEvent &) {
            // A fresh menu is built on each click and deleted when PopupMenu returns, so its items
            // follow the dialog's current state.
            std::unique_ptr<wxMenu> menu(newMenu(i));
            button->PopupMenu(menu.get(), 0, button->GetSize().y);
        });
        row->Add(button, 0, wxRIGHT, 4);
    }
    return row;
}

wxMenu *DialogView::newMenu(size_t index) {
    // The dialog's command ids lie above wx's range for menu items (0x7fff), so the menu carries
    // ids of its own and maps them back.
    std::vector<int> commands;
    auto *menu = new wxMenu;
    for (const hostwin::MenuItem &item : m_dialog.state().menus.at(index).items) {
        // An item with id 0 is a separator and takes no position. With items 0, 500 and 501, the
        // menu ids are kFirstMenuItemId and kFirstMenuItemId + 1, which map back to 500 and 501.
        if (item.id == 0) {
            menu->AppendSeparator();
            continue;
        }
        menu->Append(kFirstMenuItemId + int(commands.size()), W(item.text));
        commands.push_back(item.id);
    }
    menu->Bind(wxEVT_MENU, [this, commands](wxCommandEvent &e) {
        const int position = e.GetId() - kFirstMenuItemId;
        // Ids outside the recorded positions are ignored.
        if (position >= 0 && size_t(position) < commands.size())
            dispatch(Event{EventKind::MenuCommand, commands[size_t(position)]});
    });
    return menu;
}

void DialogView::bindControl(wxWindow *w, const Control &c) {
    int id = c.id;
    switch (c.kind) {
    case ControlKind::Button:
    case ControlKind::DefaultButton:
        w->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent &) { dispatch(Event{EventKind::Click, id}); });
        break;
    case ControlKind::CheckBox:
        // A radio button only reports being chosen, so its Click always carries flag true; a check
        // box's Click carries its new state.
        w->Bind(wxEVT_RADIOBUTTON, [this, id](wxCommandEvent &) {
            Event ev{EventKind::Click, id};
            ev.flag = true;
            dispatch(ev);
        });
        w->Bind(wxEVT_CHECKBOX, [this, id](wxCommandEvent &e) {
            Event ev{EventKind::Click, id};
            ev.flag = e.IsChecked();
            dispatch(ev);
        });
        break;
    case ControlKind::Edit:
    case ControlKind::RichEdit:
        w->Bind(wxEVT_TEXT, [this, id, w, crBreaks = (c.style & hostwin::kCrLineBreaks) != 0](wxCommandEvent &) {
            // Text written by apply() is not reported back to the dialog as a user change.
            if (m_syncing)
                return;
            Event ev{EventKind::TextChanged, id};
            ev.text = U(static_cast<wxTextCtrl *>(w)->GetValue());
            // For controls that keep CR breaks, the widget's text is turned back into CR form
            // before the dialog sees it.
            if (crBreaks)
                ev.text = LineBreaksFromWidget(ev.text);
            dispatch(ev);
        });
        break;
    case ControlKind::ComboBox:
        w->Bind(wxEVT_CHOICE, [this, id](wxCommandEvent &e) { dispatch(Event{EventKind::SelectionChanged, id, e.GetSelection()}); });
        break;
    case ControlKind::ListBox:
        w->Bind(wxEVT_LISTBOX, [this, id](wxCommandEvent &e) { dispatch(Event{EventKind::SelectionChanged, id, e.GetSelection()}); });
        w->Bind(wxEVT_LISTBOX_DCLICK, [this, id](wxCommandEvent &e) {
            // A double click reports the selection first and then the activation, both with the
            // clicked index.
            dispatch(Event{EventKind::SelectionChanged, id, e.GetSelection()});
            dispatch(Event{EventKind::ItemActivated, id, e.GetSelection()});
        });
        // Wrapped lines follow the list's width; the user's selection stays.
        w->Bind(wxEVT_SIZE, [this, id, box = static_cast<wxListBox *>(w)](wxSizeEvent &e) {
            e.Skip();
            CallAfter([this, id, box] {
                auto wrapped = m_wrapWidths.find(id);
                auto shown = m_shown.find(id);
                // Re-wrapping happens only for list boxes filled with wrapping, and only when the
                // client width differs from the one they were wrapped at. The posted call runs
                // once the new size is in place.
                if (m_ending || wrapped == m_wrapWidths.end() || shown == m_shown.end() ||
                    wrapped->second == box->GetClientSize().x)
                    return;
                wxArrayInt selected;
                box->GetSelections(selected);
                fillListBox(box, shown->second);
                // Refilling with the same items keeps their order, so the indices saved before
                // select the same rows again.
                for (int i : selected)
                    box->SetSelection(i);
            });
        });
        break;
    case ControlKind::ListView: {
        auto *list = static_cast<wxListCtrl *>(w);
        auto selection = [this, id, list](wxListEvent &) {
            if (m_syncing)
                return;
            Event ev{EventKind::SelectionChanged, id};
            for (long i = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
                 i = list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
                ev.items.push_back(int(i));
            // items holds every selected row in order; item is the first of them, or -1 when none
            // is selected.
            ev.item = ev.items.empty() ? -1 : ev.items.front();
            // Selection changes arrive one row at a time; pass on the settled selection once.
            CallAfter([this, ev] { dispatch(ev); });
        };
        list->Bind(wxEVT_LIST_ITEM_SELECTED, selection);
        list->Bind(wxEVT_LIST_ITEM_DESELECTED, selection);
        auto checked = [this, id](wxListEvent &e) {
            if (m_syncing)
                return;
            Event ev{EventKind::ItemChecked, id, int(e.GetIndex())};
            // One handler serves both checking and unchecking; flag tells which happened.
            ev.flag = e.GetEventType() == wxEVT_LIST_ITEM_CHECKED;
            dispatch(ev);
        };
        list->Bind(wxEVT_LIST_ITEM_CHECKED, checked);
        list->Bind(wxEVT_LIST_ITEM_UNCHECKED, checked);
        list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this, id](wxListEvent &e) {
            dispatch(Event{EventKind::ItemActivated, id, int(e.GetIndex())});
        });
        list->Bind(wxEVT_LIST_END_LABEL_EDIT, [this, id](wxListEvent &e) {
            Event ev{EventKind::LabelEdited, id, int(e.GetIndex())};
            ev.flag = e.IsEditCancelled();
            ev.text = U(e.GetLabel());
            // The dialog decides what the row shows; the control must not put its own text back.
            e.Veto();
            CallAfter([this, ev] { dispatch(ev); });
        });
        break;
    }
    case ControlKind::Spin:
        // The spin button holds no text of its own. Each step goes out as a TextChanged of its
        // buddy control, with the new position as text. Without a buddy nothing is sent, and the
        // buddy id is the one copied into the handler at binding.
        w->Bind(wxEVT_SPIN, [this, c](wxSpinEvent &e) {
            if (!c.buddy)
                return;
            Event ev{EventKind::TextChanged, c.buddy};
            ev.text = std::to_string(e.GetPosition());
            dispatch(ev);
        });
        break;
    case ControlKind::ScrollBar: {
        // Each toolkit scroll event passes the thumb position and the matching hostwin code; the
        // eight bindings share this one lambda.
        auto scroll = [this, id](wxScrollEvent &e, int code) { dispatch(Event{EventKind::Scroll, id, e.GetPosition(), code}); };
        w->Bind(wxEVT_SCROLL_LINEUP, [scroll](wxScrollEvent &e) { scroll(e, hostwin::kLineUp); });
        w->Bind(wxEVT_SCROLL_LINEDOWN, [scroll](wxScrollEvent &e) { scroll(e, hostwin::kLineDown); });
        w->Bind(wxEVT_SCROLL_PAGEUP, [scroll](wxScrollEvent &e) { scroll(e, hostwin::kPageUp); });
        w->Bind(wxEVT_SCROLL_PAGEDOWN, [scroll](wxScrollEvent &e) { scroll(e, hostwin::kPageDown); });
        w->Bind(wxEVT_SCROLL_THUMBTRACK, [scroll](wxScrollEvent &e) { scroll(e, hostwin::kThumbTrack); });
        w->Bind(wxEVT_SCROLL_THUMBRELEASE, [scroll](wxScrollEvent &e) { scroll(e, hostwin::kThumbPosition); });
        w->Bind(wxEVT_SCROLL_TOP, [scroll](wxScrollEvent &e) { scroll(e, hostwin::kTop); });
        w->Bind(wxEVT_SCROLL_BOTTOM, [scroll](wxScrollEvent &e) { scroll(e, hostwin::kBottom); });
        break;
    }
    case ControlKind::Hyperlink:
        // A click is reported on button release. Entering sends MouseMove with the flag set and
        // leaving sends one without it, so the dialog can track hovering.
        w->Bind(wxEVT_LEFT_UP, [this, id](wxMouseEvent &) { dispatch(Event{EventKind::Click, id}); });
        w->Bind(wxEVT_ENTER_WINDOW, [this, id](wxMouseEvent &) {
            Event ev{EventKind::MouseMove, id};
            ev.flag = true;
            dispatch(ev);
        });
        w->Bind(wxEVT_LEAVE_WINDOW, [this, id](wxMouseEvent &) { dispatch(Event{EventKind::MouseMove, id}); });
        break;
    default:
        break;
    }
}

// p is the state last shown in w, or null for a window just made. With null every property is set;
// otherwise only those whose value changed.
void DialogView::apply(const Control &c, wxWindow *w, const Control *p) {
    if (!p || p->enabled != c.enabled)
        w->Enable(c.enabled);
    if (!p || p->visible != c.visible)
        w->Show(c.visible);
    // The bold font is the dialog's font made bold and grown by fontDelta points, so 9 pt with a
    // delta of 2 gives 11 pt bold.
    if ((!p || p->style != c.style || p->fontDelta != c.fontDelta) && (c.style & hostwin::kBold)) {
        wxFont font = GetFont();
        font.SetWeight(wxFONTWEIGHT_BOLD);
        font.SetFractionalPointSize(font.GetFractionalPointSize() + c.fontDelta);
        w->SetFont(font);
    }
    switch (c.kind) {
    case ControlKind::Button:
    case ControlKind::DefaultButton:
    case ControlKind::Static:
    case ControlKind::Group:
        if (!p || p->text != c.text)
            w->SetLabel(W(c.text));
        break;
    case ControlKind::CheckBox:
        if (!p || p->text != c.text)
            w->SetLabel(W(c.text));
        if (!p || p->checked != c.checked) {
            if (auto *radio = dynamic_cast<wxRadioButton *>(w)) {
                if (c.checked) // the group clears the others
                    radio->SetValue(true);
            }
            else
                static_cast<wxCheckBox *>(w)->SetValue(c.checked);
        }
        break;
    case ControlKind::Icon:
        // The picture is set when the window is made, so only a later change of name replaces it.
        if (p && p->text != c.text)
            static_cast<wxStaticBitmap *>(w)->SetBitmap(NamedPicture(c.text, 32));
        break;
    case ControlKind::Edit:
    case ControlKind::RichEdit: {
        auto *t = static_cast<wxTextCtrl *>(w);
        // Read-only is set through the style at creation; afterwards only a change of that bit
        // toggles editability.
        if (p && (p->style ^ c.style) & hostwin::kReadOnly)
            t->SetEditable(!(c.style & hostwin::kReadOnly));
        const std::string shown = c.style & hostwin::kCrLineBreaks ? LineBreaksToWidget(c.text) : c.text;
        // The text is replaced only when the widget shows something else. When the dialog echoes
        // back the user's own typing, the field is left alone.
        if (U(t->GetValue()) != shown) {
            // New text keeps the user's selection where it was.
            long from = 0, to = 0;
            t->GetSelection(&from, &to);
            // ChangeValue, unlike SetValue, sends no text event.
            t->ChangeValue(W(shown));
            // Only fields with CR breaks restore the selection, clamped to the new end: a
            // selection of 5 to 20 in text now 12 long becomes 5 to 12.
            if (c.style & hostwin::kCrLineBreaks)
                t->SetSelection(std::min(from, t->GetLastPosition()), std::min(to, t->GetLastPosition()));
        }
        break;
    }
    case ControlKind::ComboBox: {
        auto *choice = static_cast<wxChoice *>(w);
        // Items are rebuilt only when the list changed. The selection is compared with the widget
        // on every pass, since the user may have changed it.
        if (!p || p->items != c.items) {
            choice->Clear();
            for (const std::string &item : c.items)
                choice->Append(W(item));
        }
        if (choice->GetSelection() != c.selection)
            choice->SetSelection(c.selection);
        break;
    }
    case ControlKind::ListBox: {
        auto *box = static_cast<wxListBox *>(w);
        // A new horizontal extent also forces a refill, because it decides whether lines are
        // wrapped.
        if (!p || p->items != c.items || p->horizontalExtent != c.horizontalExtent)
            fillListBox(box, c);
        // A single-selection list shows the dialog's selection.
        if (c.style & hostwin::kSingleSelection && box->GetSelection() != c.selection) {
            // A selection out of range, -1 included, clears the shown selection.
            if (c.selection >= 0 && c.selection < int(box->GetCount()))
                box->SetSelection(c.selection);
            else
                box->SetSelection(wxNOT_FOUND);
        }
        break;
    }
    case ControlKind::ListView:
        applyList(c, static_cast<wxListCtrl *>(w), p);
        break;
    case ControlKind::Progress: {
        auto *gauge = static_cast<wxGauge *>(w);
        // With minimum 10, maximum 110 and value 150, the range is 100 and the gauge shows 140
        // clamped to 100; a value below the minimum shows 0.
        int range = std::max(1, c.maximum - c.minimum);
        if (gauge->GetRange() != range)
            gauge->SetRange(range);
        gauge->SetValue(std::clamp(c.value - c.minimum, 0, range));
        break;
    }
    case ControlKind::Spin: {
        auto *spin = static_cast<wxSpinButton *>(w);
        // A maximum below the minimum is raised to the minimum so that the range passed stays
        // ordered.
        if (spin->GetMin() != c.minimum || spin->GetMax() != c.maximum)
            spin->SetRange(c.minimum, std::max(c.minimum, c.maximum));
        if (spin->GetValue() != c.value)
            spin->SetValue(c.value);
        break;
    }
    case ControlKind::ScrollBar: {
        auto *bar = static_cast<wxScrollBar *>(w);
        int page = std::max(1, c.pageSize);
        // The thumb position is c.value as given. The range counts both ends, so 0 to 99 is 100
        // positions. The page size, at least 1, serves both as the thumb size and as the page
        // step.
        int range = c.maximum - c.minimum + 1;
        if (bar->GetThumbPosition() != c.value || bar->GetThumbSize() != page || bar->GetRange() != range)
            bar->SetScrollbar(c.value, page, range, page);
        break;
    }
    case ControlKind::PageView:
        // A new value makes the page view repaint without erasing, and the paint asks the dialog
        // to render the page again.
        if (p && p->value != c.value)
            w->Refresh(false);
        break;
    case ControlKind::Hyperlink: {
        auto *t = static_cast<wxGenericStaticText *>(w);
        // A link with empty text shows its target instead.
        wxString label = W(c.text.empty() ? c.target : c.text);
        if (t->GetLabel() != label)
            t->SetLabel(label);
        if (!p || p->tooltip != c.tooltip)
            t->SetToolTip(W(c.tooltip));
        // Colour and underline follow hovering and visits; repainted only when they change.
        if (p && p->hovering == c.hovering && p->visited == c.visited && p->underline == c.underline &&
            p->linkColour == c.linkColour && p->visitedColour == c.visitedColour && p->hoverColour == c.hoverColour)
            break;
        // Hovering wins over visited, and visited over the plain link colour. Underline 1 means
        // always, -1 only while hovering, and any other value never.
        t->SetForegroundColour(FromColorRef(c.hovering ? c.hoverColour : c.visited ? c.visitedColour : c.linkColour));
        wxFont font = GetFont();
        font.SetUnderlined(c.underline == 1 || (c.underline == -1 && c.hovering));
        t->SetFont(font);
        t->Refresh();
        break;
    }
    }
    // GTK measures a control before its bold font reaches the widget, so the size it reports
    // fits the plain label; the bold label needs the difference in width and height as well, or
    // the layout cuts its right end and its descenders.
    if ((c.style & hostwin::kBold) && (!p || p->style != c.style || p->fontDelta != c.fontDelta || p->text != c.text)) {
        // Clearing the minimum size and the cached best size makes GetBestSize measure afresh
        // before the bold difference is added.
        w->InvalidateBestSize();
        w->SetMinSize(wxDefaultSize);
        wxSize size = w->GetBestSize();
        const wxString label = w->GetLabel();
        const wxSize bold = TextExtent(w, label, w->GetFont());
        const wxSize plain = TextExtent(w, label, GetFont());
        // A bold label measuring 80 by 17 against 72 by 16 plain adds 8 and 1 to the best size.
        size.x += std::max(0, bold.x - plain.x);
        size.y += std::max(0, bold.y - plain.y);
        w->SetMinSize(size);
    }
}

// A list whose lines may be wider than it is (the dialog gives the extent they need) shows each
// line whole, wrapped to the list's width: GTK shows the sideways scroll bar only while the
// pointer is over the list, so a longer line looks cut.
void DialogView::fillListBox(wxListBox *box, const Control &c) {
    // Clearing drops the selection along with the items.
    box->Clear();
    int width = -1;
    // The width wrapped at is kept so that the size handler re-wraps only when the width differs;
    // without an extent the entry is dropped and lines stay whole.
    if (c.horizontalExtent > 0) {
        // Room for the vertical scroll bar and the cell's padding.
        m_wrapWidths[c.id] = box->GetClientSize().x;
        // A client width of 300, a 15-pixel scroll bar and 7-pixel characters leave 300 - 15 - 14
        // = 271 pixels for text. A width of 0 or less leaves the lines unwrapped.
        width = box->GetClientSize().x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, box) - 2 * box->GetCharWidth();
    } else {
        m_wrapWidths.erase(c.id);
    }
    for (const std::string &item : c.items)
        box->Append(width > 0 ? WrappedText(box, W(item), width) : W(item));
}

// Columns as wide as their heading or their widest cell, whichever is wider, so that no text is
// cut; the widest one (a file name, a description: the text that needs it) takes what is left of
// the list's width, so that no empty filler shows.
void DialogView::fitColumns(wxListCtrl *list) {
    const int count = list->GetColumnCount();
    if (count == 0)
        return;
    int total = 0, widest = 0;
    for (int i = 0; i < count; ++i) {
        // Each column is sized twice, to its heading and to its contents, and keeps the wider: a
        // heading of 60 and a widest cell of 140 give 140.
        list->SetColumnWidth(i, wxLIST_AUTOSIZE_USEHEADER);
        const int heading = list->GetColumnWidth(i);
        list->SetColumnWidth(i, wxLIST_AUTOSIZE);
        const int width = std::max(heading, list->GetColumnWidth(i));
        list->SetColumnWidth(i, width);
        total += width;
        // Without rows the headings decide nothing: the first column takes the room.
        if (list->GetItemCount() > 0 && width > list->GetColumnWidth(widest))
            widest = i;
    }
    // With rows present, a client width of 500 and columns of 120 and 200, the 180 spare pixels go
    // to the 200 column, making it 380. Nothing is taken away when the columns already overflow.
    const int spare = list->GetClientSize().x - total;
    if (spare > 0)
        list->SetColumnWidth(widest, list->GetColumnWidth(widest) + spare);
}

void DialogView::applyList(const Control &c, wxListCtrl *list, const Control *p) {
    // Everything below is written with m_syncing set, so the selection and check handlers do not
    // report it back.
    m_syncing = true;
    // Columns count as changed when their number, a heading or a width differs, and a change of
    // columns also forces every row to be rewritten.
    bool columnsChanged = !p || p->columns.size() != c.columns.size();
    for (size_t i = 0; !columnsChanged && i < c.columns.size(); ++i)
        columnsChanged = p->columns[i].heading != c.columns[i].heading || p->columns[i].width != c.columns[i].width;
    if (columnsChanged) {
        // Extra columns are deleted from the end, kept ones relabelled and resized in place, and
        // missing ones appended.
        while (list->GetColumnCount() > int(c.columns.size()))
            list->DeleteColumn(list->GetColumnCount() - 1);
        for (size_t i = 0; i < c.columns.size(); ++i) {
            if (int(i) < list->GetColumnCount()) {
                wxListItem col;
                col.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
                col.SetText(W(c.columns[i].heading));
                col.SetWidth(c.columns[i].width);
                list->SetColumn(int(i), col);
            } else {
                list->AppendColumn(W(c.columns[i].heading), wxLIST_FORMAT_LEFT, c.columns[i].width);
            }
        }
    }
    bool rowsChanged = columnsChanged || !p || p->rows.size() != c.rows.size();
    if (!rowsChanged)
        for (size_t r = 0; r < c.rows.size() && !rowsChanged; ++r) {
            const auto &a = p->rows[r].cells, &b = c.rows[r].cells;
            if (a.size() != b.size())
                rowsChanged = true;
            for (size_t k = 0; k < a.size() && !rowsChanged; ++k)
                rowsChanged = a[k].text != b[k].text || a[k].image != b[k].image;
        }
    if (rowsChanged) {
        list->Freeze();
        // Rows are recreated only when their count differs; otherwise the existing rows are
        // overwritten in place.
        if (list->GetItemCount() != int(c.rows.size())) {
            list->DeleteAllItems();
            for (size_t r = 0; r < c.rows.size(); ++r)
                list->InsertItem(long(r), wxString());
        }
        for (size_t r = 0; r < c.rows.size(); ++r)
            for (size_t k = 0; k < c.columns.size(); ++k) {
                // A row with fewer cells than columns gets empty cells for the rest.
                const hostwin::ListCell cell = k < c.rows[r].cells.size() ? c.rows[r].cells[k] : hostwin::ListCell{};
                // The first column's image goes in through SetItem, with anything below -1 passed
                // as -1; other columns need SetItemColumnImage.
                list->SetItem(long(r), int(k), W(cell.text), k == 0 ? std::max(cell.image, -1) : -1);
                if (k > 0)
                    list->SetItemColumnImage(long(r), long(k), cell.image);
            }
        // Widths are refitted only when rows or columns changed, and Freeze keeps the list from
        // repainting partway through the update.
        fitColumns(list);
        list->Thaw();
    }
    for (size_t r = 0; r < c.rows.size(); ++r) {
        // Check marks and selection are synced on every pass, changed rows or not, since the user
        // may have altered them.
        if (list->HasCheckBoxes() && list->IsItemChecked(long(r)) != c.rows[r].checked)
            list->CheckItem(long(r), c.rows[r].checked);
        bool selected = list->GetItemState(long(r), wxLIST_STATE_SELECTED) != 0;
        if (selected != c.rows[r].selected)
            list->SetItemState(long(r), c.rows[r].selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    }
    m_syncing = false;
}

void DialogView::refresh() {
    // Nothing happens while ending, or when the dialog's revision equals the one last shown.
    if (m_ending || m_dialog.revision() == m_shownRevision)
        return;
    m_shownRevision = m_dialog.revision();
    // The title is set only when it differs.
    if (GetTitle() != W(m_dialog.state().caption))
        SetTitle(W(m_dialog.state().caption));
    m_syncing = true;
    // Controls that have no window, because the layout never asked for them, are skipped. For the
    // others, m_shown is updated right after apply so that the next pass compares against it.
    for (const Control &c : m_dialog.state().controls) {
        auto w = m_windows.find(c.id);
        if (w == m_windows.end())
            continue;
        auto shown = m_shown.find(c.id);
        apply(c, w->second, shown == m_shown.end() ? nullptr : &shown->second);
        m_shown[c.id] = c;
    }
    m_syncing = false;
}

void DialogView::dispatch(const Event &event) {
    if (m_ending)
        return;
    // The dialog handles the event first, then the window ends if that produced a result. Once
    // ending, refresh returns at once because m_ending is set.
    m_dialog.handle(event);
    endIfDone();
    refresh();
}

void DialogView::endIfDone() {
    // A negative result means the dialog is still open, and m_ending makes the ending run at most
    // once.
    if (m_dialog.result() < 0 || m_ending)
        return;
    m_ending = true;
    if (m_modal) {
        // A modal dialog hands its result back through EndModal. A modeless one tells onEnded,
        // when set, and then destroys itself.
        EndModal(m_dialog.result());
    } else {
        if (onEnded)
            onEnded(*this);
        Destroy();
    }
}

} // namespace platformui
