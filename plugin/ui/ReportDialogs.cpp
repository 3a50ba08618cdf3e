/*
 * Three report dialogs built from code-made templates. The job report lists the stored summary and
 * messages, and can write them to a text file that is then opened. The problem-documents dialog
 * fills a list view from m_problems, shows the selected entry's file and description in a
 * read-only box, and can copy every named file to a chosen folder. The error-report dialog only
 * shows ReportText.
 */
#include "plugin/ui/ReportDialogs.h"

#include "plugin/shell/PathUtils.h"
#include "plugin/shell/TextFile.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/shell/WindowServices.h"

using hostwin::ControlKind;
using ui::EventKind;
using ui::MakeControl;

namespace {

const char kReportTextFilter[] = "ASCII Text Files (*.txt;*.txt)|*.txt; *.txt|All Files (*.*)|*.*||";

hostwin::DialogTemplate ShowErrorsTemplate() {
    hostwin::DialogTemplate t;
    t.id = CShowErrorsDialog::kTemplate;
    t.caption = "Auto-Email Documents ";
    t.width = 320;
    t.height = 200;
    t.resizable = true;
    // Negative ids mark controls that are never addressed. The message list gets a border.
    hostwin::Control messages = MakeControl(CShowErrorsDialog::kMessages, ControlKind::ListBox, {}, hostwin::kBorder);
    t.controls = {
        MakeControl(-1, ControlKind::Icon, "information"),
        MakeControl(CShowErrorsDialog::kSummary, ControlKind::Static),
        MakeControl(-2, ControlKind::Static, "Errors, Warnings and Messages:"),
        messages,
        MakeControl(CShowErrorsDialog::kSave, ControlKind::Button, "Save..."),
        MakeControl(ui::kIdOk, ControlKind::DefaultButton, "OK"),
    };
    return t;
}

hostwin::DialogTemplate ProblemDocsTemplate() {
    hostwin::DialogTemplate t;
    t.id = CShowProblemDocsDialog::kTemplate;
    t.caption = "Errors and Warning";
    t.width = 360;
    t.height = 240;
    t.resizable = true;
    hostwin::Control list = MakeControl(CShowProblemDocsDialog::kList, ControlKind::ListView, {},
                                        hostwin::kBorder | hostwin::kGridLines);
    // Image 0 is the cross and image 1 the warning. OnInitDialog picks between them by each
    // problem's Kind.
    list.images = {"cross", "warning"};
    t.controls = {
        MakeControl(-1, ControlKind::Group, "Information"),
        MakeControl(-2, ControlKind::Icon, "warning"),
        MakeControl(-3, ControlKind::Static,
                    "The following problems occured while processing input document(s). Input files marked with an "
                    "\"error\" icon cannot be emailed. Change application settings or modify input documents."),
        MakeControl(-4, ControlKind::Group, "Errors and Warnings"),
        list,
        MakeControl(CShowProblemDocsDialog::kDetail, ControlKind::RichEdit, {},
                    hostwin::kMultiLine | hostwin::kReadOnly | hostwin::kBorder),
        MakeControl(CShowProblemDocsDialog::kCopy, ControlKind::Button, "Copy Files To Folder..."),
        MakeControl(ui::kIdOk, ControlKind::DefaultButton, "Skip \"Error\" Documents and Continue"),
        MakeControl(ui::kIdCancel, ControlKind::Button, "Cancel"),
    };
    return t;
}

hostwin::DialogTemplate ErrorReportTemplate() {
    hostwin::DialogTemplate t;
    t.id = CDlgErrorReportText::kTemplate;
    t.caption = "Errors Report";
    t.width = 300;
    t.height = 200;
    t.resizable = true;
    t.controls = {
        MakeControl(CDlgErrorReportText::kText, ControlKind::RichEdit, {},
                    hostwin::kMultiLine | hostwin::kReadOnly | hostwin::kBorder),
        MakeControl(ui::kIdOk, ControlKind::DefaultButton, "OK"),
    };
    return t;
}

} // namespace

CShowErrorsDialog::CShowErrorsDialog() : DialogModel(ShowErrorsTemplate()) {
    on(kSave, EventKind::Click, [this](const ui::Event &) { OnSave(); });
}

void CShowErrorsDialog::OnInitDialog() {
    hostwin::Control &summary = control(kSummary);
    // The summary text is set at the end, after the list, from m_summary.
    CreateBoldFont(summary, -4);
    hostwin::Control &list = control(kMessages);
    list.items.clear();
    for (int i = 0; i < m_messages.GetSize(); ++i)
        list.items.push_back(ControlText(m_messages[i]));
    // An empty message list still shows one line, so the dialog never opens blank.
    if (list.items.empty())
        list.items.push_back("Operation has been completed successfully.");
    // The widest line decides how far the list scrolls sideways (an average character more).
    size_t widest = 0;
    // Lengths are counted in wide characters, not UTF-8 bytes. For example, a widest line of 10
    // characters gives an extent of (10 + 1) * 7 = 77.
    for (const std::string &line : list.items)
        widest = std::max(widest, WideFromControl(line).GetLength() + size_t(0));
    list.horizontalExtent = int(widest + 1) * 7;
    summary.text = ControlText(m_summary);
    touch();
}

bool CShowErrorsDialog::SaveReport(const CStringW &path) const {
    CTextFileWrite file;
    if (!file.Open(path, 0, false))
        return false;
    // Layout: a heading, the summary, a blank gap, then each message numbered from 1. For example,
    // the first message "x" is written as "1: x".
    file.WriteLine(u"DISPATCHERY PLUG-IN ERROR REPORT:\r\n\r\n");
    file.WriteLine(m_summary);
    file.WriteLine(u"\r\n\r\n");
    for (int i = 0; i < m_messages.GetSize(); ++i) {
        CStringW line;
        line.Format(u"%d: %s", i + 1, m_messages[i].GetString());
        file.WriteLine(line);
    }
    // The result of Close decides success, so a failure when finishing the file also counts as a
    // failed save.
    return file.Close();
}

void CShowErrorsDialog::OnSave() {
    std::string path;
    // An empty title, a default name and the txt extension. Cancelling the chooser ends quietly.
    if (!Windows().chooseSaveFile("", "Auto-Email Errors", "txt", kReportTextFilter, path))
        return;
    CStringW wide = WideFromControl(path);
    // On failure the user is warned and the dialog stays open for another try; on success the
    // saved report is opened with the shell's "open" verb.
    if (!SaveReport(wide)) {
        Windows().messageBox("Can't open output file. Please select a different output filename location.", "",
                             hostwin::kMbOk | hostwin::kMbIconWarning);
        return;
    }
    ShellExecuteQuoted(CStringA(wide), "open");
}

CShowProblemDocsDialog::CShowProblemDocsDialog() : DialogModel(ProblemDocsTemplate()) {
    on(kCopy, EventKind::Click, [this](const ui::Event &) { CopyFilesToFolder(); });
    on(kList, EventKind::SelectionChanged, [this](const ui::Event &) { ShowDetail(); });
}

void CShowProblemDocsDialog::OnInitDialog() {
    hostwin::Control &list = control(kList);
    // The view sizes the columns to their texts; the whole description shows below the list.
    list.columns = {{"File:", 280}, {"Problem Description:", 280}};
    list.rows.clear();
    for (int i = 0; i < m_problems.GetSize(); ++i) {
        const CErrorDesc &p = m_problems[i];
        hostwin::ListRow row;
        // The first cell shows the file with the first image when Kind is non-zero and the second
        // image otherwise; the second cell holds the description.
        row.cells = {{ControlText(p.File), p.Kind ? 0 : 1}, {ControlText(p.Description)}};
        list.rows.push_back(row);
    }
    // The first problem is selected, in the list as below it.
    list.selection = ListViewSelectItem(list, list.rows.empty() ? -1 : 0);
    ShowDetail();
    touch();
}

void CShowProblemDocsDialog::ShowDetail() {
    const int row = control(kList).selection;
    // A stale or missing selection clears the box instead of indexing m_problems.
    if (row < 0 || row >= m_problems.GetSize()) {
        setText(kDetail, "");
        return;
    }
    const CErrorDesc &p = m_problems[row];
    // A problem with no file shows only its description.
    setText(kDetail, ControlText(p.File.IsEmpty() ? p.Description : p.File + u"\n" + p.Description));
}

void CShowProblemDocsDialog::CopyFilesToFolder() {
    CStringW folder;
    // The folder is asked for first, even when there is nothing to copy; cancelling it ends
    // without a message.
    if (!ChooseFolderWithHostW(u"Select folder to copy files to:", folder))
        return;
    if (m_problems.GetSize() == 0) {
        Windows().messageBox("There are no files to copy.", "", hostwin::kMbOk | hostwin::kMbIconInformation);
        return;
    }
    int files = 0, copied = 0;
    for (int i = 0; i < m_problems.GetSize(); ++i) {
        const CStringW &file = m_problems[i].File;
        // Problems with no file name are not counted as files.
        if (file.IsEmpty())
            continue;
        ++files;
        CStringW destination = JoinFolderW(folder, GetFileNameW(file));
        // An existing name is made unique, so earlier files in the folder are never overwritten.
        if (PathExistsW(destination))
            MakeUniqueFileNameW(destination);
        DWORD error = 0;
        if (CopyFileLongPath(file, destination, error))
            ++copied;
    }
    CStringA message;
    // The message counts only named files. For example, 3 named files of which 2 copied gives "2
    // file(s) have been copied (out of 3 file(s))."
    if (files == 0)
        message = "There are no files to copy.";
    else
        message.Format("%d file(s) have been copied (out of %d file(s)).", copied, files);
    Windows().messageBox(ControlTextA(message), "", hostwin::kMbOk | hostwin::kMbIconInformation);
}

CDlgErrorReportText::CDlgErrorReportText() : DialogModel(ErrorReportTemplate()) {}

void CDlgErrorReportText::OnInitDialog() { setText(kText, ControlTextA(ReportText)); }
