// A label that behaves as a link: coloured text, underline, a tooltip, hover feedback, and on a
// click its target handed to the desktop (web addresses and files alike). It serves one
// Hyperlink control of a dialog.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkString.h"
#include "plugin/ui/DialogModel.h"

class CHyperLink {
public:
    // Registers the link's handlers with the dialog. The text becomes the target when no target
    // is set, and the target the text when the text is empty.
    void Attach(ui::DialogModel &dialog, int controlId);

    void SetTarget(const CStringA &target);
    void SetTooltipText(const CStringA &text);
    // -1 underlined while hovered, 0 never, 1 always.
    void SetUnderlineMode(int mode);
    // Colours 0x00BBGGRR; a hover colour of -1 is the desktop's highlight colour.
    void SetLinkColors(std::uint32_t link, std::uint32_t visited, std::int64_t hover);
    void MarkVisited(bool visited);
    bool IsVisited() const;
    bool IsHovering() const;

    // A click: the target is opened; a failure beeps and is told in a message box.
    void OnClicked();
    // Opens the target; a result above 32 is success, else an error code of the table.
    static int OpenTarget(const CStringA &target);
    // "Unable to open hyperlink:\n\n" and the text for the code.
    static CStringA OpenErrorText(int code);

private:
    hostwin::Control &control();
    ui::DialogModel *m_dialog = nullptr;
    int m_id = 0;
};
