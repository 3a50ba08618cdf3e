// What the three table-text editors share: the multi-line editor that holds the table as text
// (one entry per line, line breaks kept as CR alone), loading a table file into it, pasting the
// clipboard's text, saving the text as a table file, the help topic, and, for tables of passwords,
// the second fields masked until the user reveals them.
#pragma once

#include <string>

#include "platform/framework/FrameworkString.h"
#include "plugin/ui/DialogModel.h"

namespace ui {

class CTableTextDialog : public DialogModel {
public:
    enum : int {
        kIdEditor = 4133,
        kIdReadMore = 4135,
        kIdPaste = 4138,
        kIdSave = 4060,
        kIdShowPasswords = 4151, // reveals masked passwords
    };
    // The editor's whole text, line breaks as CR.
    CStringW EditorText() const { return m_text; }
    // Replaces the text; CR LF and LF become CR, as the editor keeps them.
    void SetEditorText(const CStringW &text);
    bool IsMasked() const { return m_masked; }

    // What differs between the editors.
    struct Setup {
        int loadId = 4139;
        bool paste = false;
        bool readMore = false;
        const char16_t *loadLineBreak = u"\r\n"; // before each loaded line
        const char *loadFilter = "";
        const char *saveExtension = "txt";
        const char *saveName = "";
        const char *saveFilter = "";
        std::string helpTopic;
    };

    // Template pieces the editors share.
    static Control MakeEditor();
    static Control MakeShowPasswords();

protected:
    CTableTextDialog(hostwin::DialogTemplate dialogTemplate, Setup setup);

    // A table of passwords: its file is kept private and its passwords masked until revealed.
    void SetSecret(bool secret);
    bool IsSecret() const { return m_secret; }
    Setup &setup() { return m_setup; }

private:
    void showText();
    void onEdited();
    void onLoad();
    void onPaste();
    void onSave();

    Setup m_setup;
    CStringW m_text;
    bool m_secret = false;
    bool m_masked = false;
};

} // namespace ui
