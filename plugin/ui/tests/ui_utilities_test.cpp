// The user-interface utilities over control state and recording window services.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "plugin/document/PageSelection.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/ui/RecordingWindowSystem.h"
#include "testsupport/TempFiles.h"

namespace {

TEST(UiUtilities, ListAndComboControls) {
    hostwin::Control list;
    list.kind = hostwin::ControlKind::ListView;
    list.rows.resize(2);
    ListViewSetCellTextImage(list, 0, 0, u"/Docs/A.pdf", 3);
    ListViewSetCellText(list, 1, 1, u"second");
    // The search compares column 0 without regard to case and returns the row index, or -1 when no
    // row matches.
    EXPECT_EQ(ListViewFindItemText(list, u"/docs/a.PDF"), 0);
    EXPECT_EQ(ListViewFindItemText(list, u"/docs/b.pdf"), -1);
    CStringW cell;
    ListViewGetCellText(list, 1, 0, cell); // an empty cell
    EXPECT_TRUE(cell.IsEmpty());
    ListViewGetCellText(list, 1, 1, cell);
    EXPECT_EQ(cell, CStringW(u"second"));
    ListViewSetCellText(list, 0, 0, u"renamed");
    // Setting a cell's text leaves its image index unchanged.
    EXPECT_EQ(list.rows[0].cells[0].image, 3); // the image stays
    ListViewGetCellText(list, 0, 0, cell);
    CStringW longText;
    for (int i = 0; i < 1100; ++i)
        longText += u"x";
    ListViewSetCellText(list, 0, 0, longText);
    ListViewGetCellText(list, 0, 0, cell);
    // The cell was set with 1100 characters and reads back cut to 1023.
    EXPECT_EQ(cell.GetLength(), 1023);
    // Selecting a row returns its index and clears the selection on every other row.
    EXPECT_EQ(ListViewSelectItem(list, 1), 1);
    EXPECT_FALSE(list.rows[0].selected);
    EXPECT_TRUE(list.rows[1].selected);

    hostwin::Control combo;
    // On an empty combo, selecting by data fails and the fallback value is returned as the
    // selected data.
    EXPECT_FALSE(ComboSelectByData(combo, 5));
    EXPECT_EQ(ComboGetSelectedData(combo, -9), -9);
    ComboAddItem(combo, "SMTP", 0);
    ComboAddItem(combo, "Outlook", 3);
    EXPECT_TRUE(ComboSelectByData(combo, 3));
    // Selecting by data value 3 sets the combo text to that item's label.
    EXPECT_EQ(combo.text, "Outlook");
    EXPECT_EQ(ComboGetSelectedData(combo, -1), 3);
    EXPECT_FALSE(ComboSelectByData(combo, 7));
    EXPECT_EQ(combo.selection, 0);
}

TEST(UiUtilities, ChoosersFontsAndIcons) {
    ui::RecordingWindowSystem windows;
    CArray<CStringW> files;
    files.Add(u"stale");
    // When no answer is queued in the recorder, the chooser returns false and still empties the
    // array, so stale entries do not remain.
    EXPECT_FALSE(ChoosePdfFiles(u"Select files", files));
    EXPECT_EQ(files.GetSize(), 0);
    windows.fileChoices.push_back({"/data/a.pdf", "/data/b.pdf"});
    EXPECT_TRUE(ChoosePdfFiles(u"Select files", files));
    EXPECT_EQ(files.GetSize(), 2);
    CStringA folder = "/start";
    EXPECT_FALSE(ChooseFolderWithHost("Pick", folder));
    // On cancel the folder is left as it was.
    EXPECT_EQ(std::string(folder), "/start");
    windows.folderChoices.push_back("/chosen");
    EXPECT_TRUE(ChooseFolderWithHost("Pick", folder));
    EXPECT_EQ(std::string(folder), "/chosen");
    // The current folder is offered as the starting folder.
    EXPECT_EQ(windows.lastInitialFolder, "/start");

    hostwin::Control label;
    // A delta of 0 leaves the style plain; -4 sets bold and stores the magnitude, 4, as fontDelta.
    CreateBoldFont(label, 0);
    EXPECT_EQ(label.style & hostwin::kBold, 0u);
    CreateBoldFont(label, -4);
    EXPECT_NE(label.style & hostwin::kBold, 0u);
    EXPECT_EQ(label.fontDelta, 4);

    windows.screenWidth = 1899;
    // The icon size changes at a screen width of 1900: 1899 gives 16 and 1900 gives 32.
    EXPECT_EQ(GetListIconSize(), 16);
    windows.screenWidth = 1900;
    EXPECT_EQ(GetListIconSize(), 32);

    CopyTextToClipboard("a@x.example;b@x.example");
    CStringW text;
    EXPECT_TRUE(GetClipboardTextW(text));
    EXPECT_EQ(text, CStringW(u"a@x.example;b@x.example"));
}

TEST(UiUtilities, PageProgressPumpsPaintThenMouseOnlyWithAMonitor) {
    ui::RecordingWindowSystem windows;
    // A null monitor reports nothing and pumps no messages.
    ReportPageProgress(nullptr, 3, nullptr);
    EXPECT_EQ(windows.pumpedCalls, 0);
    struct Seen {
        int value = -1;
    } seen;
    ASProgressMonitorRec monitor;
    monitor.setCurrValue = [](ASInt32 value, void *data) { static_cast<Seen *>(data)->value = value; };
    ReportPageProgress(&monitor, 7, &seen);
    EXPECT_EQ(seen.value, 7);
    // The page number reaches setCurrValue together with the caller's data pointer, and then two
    // pumps follow.
    EXPECT_EQ(windows.pumpedCalls, 2);
}

TEST(UiUtilities, FileNameParts) {
    // Both backslash and slash end the folder part.
    EXPECT_EQ(GetFileNameW(u"C:\\docs\\a.pdf"), CStringW(u"a.pdf"));
    EXPECT_EQ(GetFileNameW(u"/home/u/b.pdf"), CStringW(u"b.pdf"));
    EXPECT_EQ(GetFileNameA("plain.pdf"), CStringA("plain.pdf"));
}

// PATH narrowed to one folder for a test's duration.
class SearchPath {
public:
    // The old PATH is saved, along with whether it was set at all.
    explicit SearchPath(const std::string &folder) {
        if (const char *old = std::getenv("PATH"))
            m_old = old, m_had = true;
        ::setenv("PATH", folder.c_str(), 1);
    }
    // PATH is restored, or removed if it was unset before.
    ~SearchPath() {
        if (m_had)
            ::setenv("PATH", m_old.c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    std::string m_old;
    // Tells an unset PATH apart from an empty one, so the destructor does not turn an unset PATH
    // into an empty one.
    bool m_had = false;
};

TEST(UiUtilities, OpenersSayWhenNoOpenerIsInstalled) {
    ui::RecordingWindowSystem windows;
    vorlane::testsupport::TempDir bin;
    SearchPath path(bin.path());
    // With PATH holding only an empty folder, no opener is found. Each call returns false and
    // shows one message box, and the backslash path is shown in its POSIX form.
    EXPECT_FALSE(ShellOpenA("\\home\\u\\DispatcheryLog.txt"));
    EXPECT_FALSE(ShellExecuteQuoted("https://example.com/guide", "open"));
    const auto boxes = windows.callsStartingWith("messageBox: ");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("Cannot open /home/u/DispatcheryLog.txt: no program to open it is installed"),
              std::string::npos)
        << boxes[0];
    EXPECT_NE(boxes[1].find("https://example.com/guide"), std::string::npos) << boxes[1];
}

TEST(UiUtilities, OpenersHandTheDesktopOpenerThePosixPath) {
    ui::RecordingWindowSystem windows;
    vorlane::testsupport::TempDir bin;
    const std::string seen = bin.file("seen");
    // The fake opener writes its first argument to a temporary file and then moves it into place,
    // so the polling below never reads a half-written file.
    std::ofstream(bin.file("xdg-open")) << "#!/bin/sh\nprintf '%s' \"$1\" > " << seen << ".tmp && mv " << seen
                                        << ".tmp " << seen << "\n";
    ::chmod(bin.file("xdg-open").c_str(), 0755);
    // /usr/bin and /bin follow the fake opener's folder so that the script can find mv.
    SearchPath path(bin.path() + ":/usr/bin:/bin");
    EXPECT_TRUE(ShellOpenA("\\home\\u\\DispatcheryLog.txt"));
    // The opener may still be running after ShellOpenA returns, so the file is polled for up to
    // 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && vorlane::testsupport::readFile(seen).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(vorlane::testsupport::readFile(seen), "/home/u/DispatcheryLog.txt");
    EXPECT_TRUE(windows.callsStartingWith("messageBox: ").empty());
}

} // namespace
