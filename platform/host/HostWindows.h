// The window services the host lends its plug-ins: dialogs described as controls with numeric
// ids (the plug-in keeps their state and answers their events; the host's window system shows
// them), message boxes and alerts, the host's file and folder choosers, the clipboard, the event
// pump and the wait cursor. The host program gives a desktop implementation; without one the host
// answers as a program without windows does (dialogs cancelled, alerts on its alert sink).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostwin {

// Dialog results and message-box answers, with the values plug-ins expect of them.
enum : int { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7 };
// Message-box styles (combinable): buttons, then an icon.
enum : unsigned {
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbYesNo = 0x4,
    kMbIconError = 0x10,
    kMbIconQuestion = 0x20,
    kMbIconWarning = 0x30,
    kMbIconInformation = 0x40,
};

enum class ControlKind {
    Button,
    DefaultButton,
    CheckBox,
    Static,     // a text label
    Group,      // a group box; text is its caption
    Icon,       // a picture: text names it ("information", "warning", "error", "question", "app")
    Edit,       // single-line text
    RichEdit,   // text that may be multi-line (style kMultiLine)
    ComboBox,   // drop-down list
    ListBox,
    ListView,   // report view: columns and rows of cells
    Progress,
    Spin,       // up-down control beside an edit (its buddy in `buddy`)
    ScrollBar,  // vertical
    PageView,   // a rendered page (the dialog draws it through renderPage)
    Hyperlink,
};

// Style bits of a control.
enum : unsigned {
    kMultiLine = 1u << 0,
    kReadOnly = 1u << 1,
    kDigitsOnly = 1u << 2,
    kCentred = 1u << 3,
    kRightAligned = 1u << 4,
    kSorted = 1u << 5,
    kCheckBoxes = 1u << 6,     // list view rows carry check boxes
    kEditLabels = 1u << 7,     // list view: the first cell can be edited in place
    kSingleSelection = 1u << 8,
    kGridLines = 1u << 9,
    kHorizontalScroll = 1u << 10,
    kBold = 1u << 11,          // text in a bold, larger font (fontDelta points larger)
    kPassword = 1u << 12,
    kBorder = 1u << 13,
    kCrLineBreaks = 1u << 14,  // multi-line text keeps each line break as CR alone
    kRadio = 1u << 15,         // a check box shown as a radio button (the dialog keeps its group exclusive)
};

struct ListColumn {
    std::string heading;
    int width = 0; // pixels
};

struct ListCell {
    std::string text;
    int image = -1; // index into the control's images; -1 none
};

struct ListRow {
    std::vector<ListCell> cells;
    bool checked = false;
    bool selected = false;
    std::intptr_t data = 0; // the owner's item data
};

// One control of a dialog and its current state. Ids are the dialog template's; controls the
// template leaves without id (labels, frames, pictures) get negative ids unique in their dialog.
struct Control {
    int id = 0;
    ControlKind kind = ControlKind::Static;
    std::string text; // label, edit text, caption, or the hyperlink's text
    unsigned style = 0;
    bool enabled = true;
    bool visible = true;
    bool checked = false; // check box
    int fontDelta = 0;    // points added to the dialog font (with kBold)
    // Combo box and list box entries, with their item data.
    std::vector<std::string> items;
    std::vector<std::intptr_t> itemData;
    int selection = -1;
    // List view.
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    std::vector<std::string> images; // named pictures, as for Icon
    int horizontalExtent = 0;        // list box: pixels a line may need
    // Progress bar, spin control, scroll bar.
    int minimum = 0;
    int maximum = 100;
    int value = 0;
    int pageSize = 0;
    int buddy = 0; // spin: the edit it steps
    // Hyperlink.
    std::string target;
    std::string tooltip;
    bool visited = false;
    bool hovering = false;
    int underline = -1;                  // -1 while hovered, 0 never, 1 always
    std::uint32_t linkColour = 0x800000; // 0x00BBGGRR
    std::uint32_t visitedColour = 0x800000;
    std::uint32_t hoverColour = 0x3E3E3E;
};

struct MenuItem {
    int id = 0; // 0: a separator
    std::string text;
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

// The dialog as its template describes it, plus the state the plug-in keeps.
struct DialogTemplate {
    int id = 0;
    std::string caption;
    int width = 0; // dialog units
    int height = 0;
    bool resizable = false;
    int pixelWidth = 0; // the window's size in pixels when the dialog asks for one (0: as laid out)
    int pixelHeight = 0;
    std::vector<Control> controls;
    std::vector<Menu> menus; // a menu bar
};

enum class EventKind {
    Click,            // button, check box (flag: the new check state), hyperlink
    TextChanged,      // edit (text: the new text)
    SelectionChanged, // combo box, list box (item), list view (item; rows carry `selected`)
    ItemChecked,      // list view row (item, flag)
    ItemActivated,    // list view double click (item)
    LabelEdited,      // list view in-place edit ended (item, text; flag set when cancelled)
    Scroll,           // scroll bar (value: a scroll code below, item: the thumb position)
    Wheel,            // mouse wheel over the dialog (value: the wheel delta, 120 a notch)
    Resized,          // the dialog's client area (value: width, item: height)
    MenuCommand,      // menu item id in `id`
    Close,            // the window's close box
    Timer,            // a timer of the dialog (id)
    MouseMove,        // over a control (id); flag set when the pointer is inside it
};

enum ScrollCode : int { kLineUp = 0, kLineDown, kPageUp, kPageDown, kThumbPosition, kThumbTrack, kTop, kBottom, kEndScroll };

struct Event {
    Event(EventKind k = EventKind::Click, int controlId = 0, int itemIndex = -1, int amount = 0)
        : kind(k), id(controlId), item(itemIndex), value(amount) {}
    EventKind kind = EventKind::Click;
    int id = 0;
    int item = -1;
    int value = 0;
    bool flag = false;
    std::string text;
    std::vector<int> items; // list view SelectionChanged: every selected row
};

// 24-bit RGB pixels, rows top to bottom.
struct PixelImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// A dialog as the window services see it; the plug-in implements it.
class Dialog {
public:
    virtual ~Dialog() = default;
    // Template and state; the window services read it after every event they pass in.
    virtual const DialogTemplate &state() const = 0;
    // Grows whenever the state changes, so that a window can tell whether to refresh.
    virtual unsigned revision() const = 0;
    // The window exists: the dialog's own initialisation.
    virtual void initialize() = 0;
    // An event of one of its controls, with the value the user gave.
    virtual void handle(const Event &event) = 0;
    // -1 while the dialog runs; its result once it ended.
    virtual int result() const = 0;
    // Draws the page view control `id` at the given size; false when there is nothing to draw.
    virtual bool renderPage(int id, int width, int height, PixelImage &out) = 0;
};

// The pending events the pump may dispatch.
enum class PumpFilter { All, Paint, Mouse };

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // True when windows can be shown (a display is there).
    virtual bool interactive() const = 0;
    // Runs the dialog modally until it ends; its result (kIdCancel when it cannot be shown).
    virtual int runModal(Dialog &dialog) = 0;
    // A modeless dialog: created hidden; shown or hidden; refreshed from its state; destroyed.
    // A modeless dialog whose result is set (by its own Cancel) loses its window.
    virtual bool createModeless(Dialog &dialog) = 0;
    virtual void showModeless(Dialog &dialog, bool show) = 0;
    virtual void refreshModeless(Dialog &dialog) = 0;
    virtual void destroyModeless(Dialog &dialog) = 0;
    virtual bool modelessExists(const Dialog &dialog) const = 0;
    // Dispatches pending events of the user-interface thread, at most maxCount; how many.
    virtual int pumpEvents(int maxCount, PumpFilter filter) = 0;
    // A message box; the answer (kIdOk, kIdCancel, kIdYes, kIdNo).
    virtual int messageBox(const std::string &text, const std::string &caption, unsigned style) = 0;
    // The host's own alerts: a note, and a question answered OK (true) or Cancel.
    virtual void alertNote(const std::string &text) = 0;
    virtual bool alertConfirm(const std::string &text) = 0;
    // The host's file-open dialog. filter: "description|patterns|description|patterns||".
    // Full paths of the chosen files; false when cancelled.
    virtual bool chooseFiles(const std::string &title, const std::string &filter, const std::string &initialFolder,
                             bool several, std::vector<std::string> &paths) = 0;
    // The host's folder chooser; folder is the start and, on true, the chosen folder.
    virtual bool chooseFolder(const std::string &title, std::string &folder) = 0;
    // A save-file dialog: default name and extension, filter as above; asks before replacing.
    virtual bool chooseSaveFile(const std::string &title, const std::string &defaultName,
                                const std::string &defaultExtension, const std::string &filter,
                                std::string &path) = 0;
    virtual bool setClipboardText(const std::string &text) = 0;
    virtual bool getClipboardText(std::string &text) = 0;
    virtual void setWaitCursor(bool on) = 0;
    virtual void beep() = 0;
    // Width and height of the screen's work area in pixels.
    virtual void screenSize(int &width, int &height) const = 0;
};

// Finds a control of a template by id; null when there is none.
inline const Control *findControl(const DialogTemplate &t, int id) {
    for (const Control &c : t.controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

} // namespace hostwin

#include <functional>

namespace hostwin {

// The services of a program without windows: dialogs cannot be shown (they answer Cancel),
// alerts and message boxes are told to `say` and get the answer that changes nothing, choosers
// are cancelled, there is no clipboard and nothing to pump.
class HeadlessWindowSystem : public WindowSystem {
public:
    explicit HeadlessWindowSystem(std::function<void(const std::string &)> say) : m_say(std::move(say)) {}
    bool interactive() const override { return false; }
    int runModal(Dialog &dialog) override;
    bool createModeless(Dialog &) override { return false; }
    void showModeless(Dialog &, bool) override {}
    void refreshModeless(Dialog &) override {}
    void destroyModeless(Dialog &) override {}
    bool modelessExists(const Dialog &) const override { return false; }
    int pumpEvents(int, PumpFilter) override { return 0; }
    int messageBox(const std::string &text, const std::string &caption, unsigned style) override;
    void alertNote(const std::string &text) override { m_say(text); }
    bool alertConfirm(const std::string &text) override {
        m_say(text);
        return false;
    }
    bool chooseFiles(const std::string &, const std::string &, const std::string &, bool,
                     std::vector<std::string> &paths) override {
        paths.clear();
        return false;
    }
    bool chooseFolder(const std::string &, std::string &) override { return false; }
    bool chooseSaveFile(const std::string &, const std::string &, const std::string &, const std::string &,
                        std::string &) override {
        return false;
    }
    bool setClipboardText(const std::string &) override { return false; }
    bool getClipboardText(std::string &text) override {
        text.clear();
        return false;
    }
    void setWaitCursor(bool) override {}
    void beep() override {}
    void screenSize(int &width, int &height) const override {
        width = 1280;
        height = 1024;
    }

private:
    std::function<void(const std::string &)> m_say;
};

} // namespace hostwin
