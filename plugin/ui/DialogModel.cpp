/*
 * Keeps a dialog's whole visible state in its own copy of the template and turns user events into
 * state changes and handler calls. Every event goes through handle. First applyUserValue writes
 * the user's value into the control. Then the handler registered for that id and kind runs, or
 * else Close, Cancel and OK fall back to OnCancel and OnOK. The revision counter rises with each
 * change so a window can tell when to redraw, and the result stays -1 while the dialog runs. The
 * test helpers build the same events a window would pass.
 */
#include "plugin/ui/DialogModel.h"

#include <stdexcept>

#include "plugin/shell/WindowServices.h"

namespace ui {

DialogModel::DialogModel(hostwin::DialogTemplate dialogTemplate) : m_t(std::move(dialogTemplate)) {}

DialogModel::~DialogModel() = default;

// Resets the result so a reused dialog counts as running again. Then it lets the subclass fill its
// controls before the state is marked changed.
void DialogModel::initialize() {
    m_result = -1;
    OnInitDialog();
    touch();
}

int DialogModel::DoModal() {
    m_result = -1;
    int answer = Windows().runModal(*this);
    // A window that went away without the dialog ending it counts as cancelled.
    if (m_result < 0)
        m_result = answer >= 0 ? answer : kIdCancel;
    return m_result;
}

void DialogModel::EndDialog(int result) {
    // A negative result would read as still running (see IsRunning), so it is stored as Cancel
    // instead; for example, EndDialog(-5) leaves kIdCancel.
    m_result = result < 0 ? kIdCancel : result;
    touch();
}

bool DialogModel::renderPage(int, int, int, hostwin::PixelImage &) { return false; }

Control &DialogModel::control(int id) {
    for (Control &c : m_t.controls)
        if (c.id == id)
            return c;
    throw std::out_of_range("dialog " + std::to_string(m_t.id) + " has no control " + std::to_string(id));
}

// Shares the search of the non-const overload; the cast only lets that search run, and nothing is
// written through it.
const Control &DialogModel::control(int id) const { return const_cast<DialogModel *>(this)->control(id); }

bool DialogModel::hasControl(int id) const { return hostwin::findControl(m_t, id) != nullptr; }

void DialogModel::setText(int id, std::string text) {
    control(id).text = std::move(text);
    touch();
}

void DialogModel::enable(int id, bool on) {
    control(id).enabled = on;
    touch();
}

void DialogModel::setChecked(int id, bool on) {
    control(id).checked = on;
    touch();
}

void DialogModel::setCaption(std::string caption) {
    m_t.caption = std::move(caption);
    touch();
}

void DialogModel::on(int id, EventKind kind, Handler handler) { m_handlers[{id, kind}] = std::move(handler); }

void DialogModel::applyUserValue(const Event &event) {
    // A resize names no control. The event carries the width in value and the height in item,
    // exactly as resize() packs them.
    if (event.kind == EventKind::Resized) {
        m_clientWidth = event.value;
        m_clientHeight = event.item;
        return;
    }
    Control *c = nullptr;
    // This search keeps the last control with the id. An event for an unknown id changes no state
    // but still reaches handle's handler lookup.
    for (Control &candidate : m_t.controls)
        if (candidate.id == event.id)
            c = &candidate;
    if (!c)
        return;
    switch (event.kind) {
    case EventKind::Click:
        // Only check boxes store the click's flag; a click on any other control leaves its state
        // alone.
        if (c->kind == ControlKind::CheckBox)
            c->checked = event.flag;
        break;
    case EventKind::TextChanged:
        c->text = event.text;
        break;
    case EventKind::SelectionChanged:
        if (c->kind == ControlKind::ListView) {
            for (auto &row : c->rows)
                row.selected = false;
            for (int i : event.items)
                if (i >= 0 && size_t(i) < c->rows.size())
                    c->rows[size_t(i)].selected = true;
            // The selected index is the first selected row, as for the other lists.
            c->selection = -1;
            for (size_t r = 0; r < c->rows.size() && c->selection < 0; ++r)
                if (c->rows[r].selected)
                    c->selection = int(r);
        } else {
            // An out-of-range index clears the selection to -1. A combo box's text follows the
            // chosen item; for example, choosing item 2 of a, b, c sets its text to c.
            c->selection = event.item >= 0 && size_t(event.item) < c->items.size() ? event.item : -1;
            if (c->selection >= 0 && c->kind == ControlKind::ComboBox)
                c->text = c->items[size_t(c->selection)];
        }
        break;
    case EventKind::ItemChecked:
        if (event.item >= 0 && size_t(event.item) < c->rows.size())
            c->rows[size_t(event.item)].checked = event.flag;
        break;
    default:
        break;
    }
}

void DialogModel::handle(const Event &event) {
    // The control's state is updated before any handler runs, so handlers read the user's new
    // value through text(), isChecked() or the rows.
    applyUserValue(event);
    touch();
    auto it = m_handlers.find({event.id, event.kind});
    if (it != m_handlers.end()) {
        it->second(event);
    } else if (event.kind == EventKind::Close || (event.kind == EventKind::Click && event.id == kIdCancel)) {
        OnCancel();
    } else if (event.kind == EventKind::Click && event.id == kIdOk) {
        OnOK();
    }
    touch();
}

void DialogModel::click(int id) {
    Event e{EventKind::Click, id};
    // A click toggles a check box: the flag carries the opposite of its current state, and
    // applyUserValue then stores that flag.
    if (hasControl(id) && control(id).kind == ControlKind::CheckBox)
        e.flag = !control(id).checked;
    handle(e);
}

void DialogModel::typeText(int id, const std::string &text) {
    Event e{EventKind::TextChanged, id};
    e.text = text;
    handle(e);
}

void DialogModel::selectItem(int id, int index) {
    Event e{EventKind::SelectionChanged, id, index};
    handle(e);
}

void DialogModel::selectRows(int id, const std::vector<int> &rows) {
    // The single index is the first row, or -1 for none. A list view uses the full set of rows
    // passed in items.
    Event e{EventKind::SelectionChanged, id, rows.empty() ? -1 : rows.front()};
    e.items = rows;
    handle(e);
}

void DialogModel::checkRow(int id, int row, bool checked) {
    Event e{EventKind::ItemChecked, id, row};
    e.flag = checked;
    handle(e);
}

void DialogModel::doubleClick(int id, int row) {
    // The row is selected first, as a real double click would do, so the activation handler finds
    // it as the selection.
    selectRows(id, {row});
    handle(Event{EventKind::ItemActivated, id, row});
}

void DialogModel::editLabel(int id, int row, const std::string &text, bool cancelled) {
    Event e{EventKind::LabelEdited, id, row};
    e.text = text;
    e.flag = cancelled;
    handle(e);
}

void DialogModel::menuCommand(int commandId) { handle(Event{EventKind::MenuCommand, commandId}); }

void DialogModel::scroll(int id, int code, int position) { handle(Event{EventKind::Scroll, id, position, code}); }

void DialogModel::wheel(int delta) { handle(Event{EventKind::Wheel, 0, -1, delta}); }

void DialogModel::resize(int width, int height) { handle(Event{EventKind::Resized, 0, height, width}); }

void DialogModel::close() { handle(Event{EventKind::Close, 0}); }

Control MakeControl(int id, ControlKind kind, std::string text, unsigned style) {
    Control c;
    c.id = id;
    c.kind = kind;
    c.text = std::move(text);
    c.style = style;
    return c;
}

} // namespace ui
