// Base of the plug-in's dialogs: the template's controls and their state, the dialog's handler
// table, and the modal result. A window (the host's window services) shows the state and passes
// the user's events in; tests drive the same events through the helpers below.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/HostWindows.h"

namespace ui {

using hostwin::Control;
using hostwin::ControlKind;
using hostwin::Event;
using hostwin::EventKind;

// Ids the templates share.
enum : int { kIdOk = hostwin::kIdOk, kIdCancel = hostwin::kIdCancel };

class DialogModel : public hostwin::Dialog {
public:
    explicit DialogModel(hostwin::DialogTemplate dialogTemplate);
    ~DialogModel() override;
    DialogModel(const DialogModel &) = delete;
    DialogModel &operator=(const DialogModel &) = delete;

    // hostwin::Dialog
    const hostwin::DialogTemplate &state() const override { return m_t; }
    unsigned revision() const override { return m_revision; }
    void initialize() override;
    void handle(const Event &event) override;
    int result() const override { return m_result; }
    bool renderPage(int id, int width, int height, hostwin::PixelImage &out) override;

    // Runs the dialog modally through the window services; its result.
    int DoModal();
    void EndDialog(int result);
    bool IsRunning() const { return m_result < 0; }

    // The state of one control; a missing id is a programming error (std::out_of_range).
    Control &control(int id);
    const Control &control(int id) const;
    bool hasControl(int id) const;
    std::string text(int id) const { return control(id).text; }
    void setText(int id, std::string text);
    bool isEnabled(int id) const { return control(id).enabled; }
    void enable(int id, bool on);
    bool isChecked(int id) const { return control(id).checked; }
    void setChecked(int id, bool on);
    void setCaption(std::string caption);
    // The client size the window last reported (0 until it did).
    int clientWidth() const { return m_clientWidth; }
    int clientHeight() const { return m_clientHeight; }

    // What a user does, as the window passes it in.
    void click(int id);
    void typeText(int id, const std::string &text);
    void selectItem(int id, int index);
    void selectRows(int id, const std::vector<int> &rows);
    void checkRow(int id, int row, bool checked);
    void doubleClick(int id, int row);
    void editLabel(int id, int row, const std::string &text, bool cancelled = false);
    void menuCommand(int commandId);
    void scroll(int id, int code, int position = 0);
    void wheel(int delta);
    void resize(int width, int height);
    void close();

    // Marks the state changed (after direct edits of control()).
    void touch() { ++m_revision; }

    using Handler = std::function<void(const Event &)>;
    // The dialog's handler for an event of a control (or of a menu command id); helpers that
    // serve a control of the dialog (a hyperlink) register theirs too.
    void on(int id, EventKind kind, Handler handler);

protected:
    virtual void OnInitDialog() {}
    // "OK" (id 1) and "Cancel" (id 2, the close box) when the dialog gives no handler of its own.
    virtual void OnOK() { EndDialog(kIdOk); }
    virtual void OnCancel() { EndDialog(kIdCancel); }

    hostwin::DialogTemplate m_t;

private:
    void applyUserValue(const Event &event);

    std::map<std::pair<int, EventKind>, Handler> m_handlers;
    unsigned m_revision = 1;
    int m_result = -1;
    int m_clientWidth = 0;
    int m_clientHeight = 0;
};

// Builders for templates, to keep the dialogs' tables readable.
Control MakeControl(int id, ControlKind kind, std::string text = {}, unsigned style = 0);

} // namespace ui
