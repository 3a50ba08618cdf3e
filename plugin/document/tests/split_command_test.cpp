// The split run on small generated documents: settings read from cabinets, part names and
// paths, separators, page extraction's edge cases, the driver's steps, and the exact bytes of
// the index files, the error log and the script over the parts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/Bookmarks.h"
#include "plugin/document/SplitCommand.h"
#include "plugin/document/Watermark.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "plugin/shell/tests/TempFolder.h"

using namespace vorlane::testsupport;

namespace {

// Makes input documents in a temporary folder and mirrors the naming steps of a split, so part
// names can be checked without writing parts.
class SplitFixture : public HostFixture {
protected:
    // A document of n pages; page i says "Page i+1" unless text gives its own.
    CStringW makeInput(const std::string &name, int n, const std::function<void(TestPdf &)> &more = {}) {
        TestPdf pdf;
        pdf.pages.resize(size_t(n));
        for (int i = 0; i < n; ++i)
            pdf.pages[size_t(i)].content = TextAt(72, 700, 24, "Page " + std::to_string(i + 1));
        // The title, author and creation date here are what the placeholders and the title and
        // date prefixes read back.
        pdf.info = "<< /Title (Quarterly) /Author (Accounts) /CreationDate (D:20231221093000) >>";
        if (more)
            more(pdf);
        // The file goes into the temporary folder, and its path comes back in Windows form.
        folder.write(name, pdf.bytes());
        return folder.win() + CStringW(name.c_str());
    }
    // One range of count pages from start; UpdateActualPages runs after StartPage and NumPages are
    // set and before the range joins the group.
    static CGroupOfPageRanges group(int start, int count, const char16_t *name = u"") {
        CGroupOfPageRanges g;
        CRangeOfPages r;
        r.StartPage = start;
        r.NumPages = count;
        r.Options = 3;
        r.UpdateActualPages();
        g.AddRange(r);
        g.Filename = name;
        return g;
    }
    static CFileNamePart part(int mode) {
        CFileNamePart p;
        p.FileConstructionMode = mode;
        return p;
    }
    // The file name of each part after naming only.
    std::vector<std::string> names(CSplitCommand &run, CAcrobatDoc &doc) {
        CPartNamingState state;
        CStringW input;
        doc.GetFilePathW(input);
        ReserveUniqueFileName(state.paths, input, true);
        state.baseName = run.m_filenameSettings.BaseFilename;
        state.baseName.Replace(u"{space}", u" ");
        run.GetAutoPrefix(doc, state.prefix);
        std::vector<std::string> out;
        for (int i = 0; i < run.m_outputDocuments.GetSize(); ++i) {
            run.ComposePartFileName(doc, i, state);
            CStringW name = run.m_outputDocuments[i].Filename;
            if (name.Left(folder.win().GetLength()) == folder.win())
                name = name.Mid(folder.win().GetLength());
            out.push_back(CStringA(name).GetString());
        }
        // The index records gathered while naming are kept for tests that inspect them.
        records = state.records;
        return out;
    }
    TempFolder folder;
    CArray<CIndexFileRecordInfo> records;
};

// Builds only the part's name pieces, without folder, extension or uniqueness steps.
std::string built(CSplitCommand &run, CAcrobatDoc &doc, int index) {
    CStringW name;
    run.BuildPartName(doc, index, name);
    return CStringA(name).GetString();
}

} // namespace

TEST_F(SplitFixture, NamePiecesByMode) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("report.pdf", 4)));
    CSplitCommand run;
    // Sixty one-page groups cycle over the four pages, so part i covers page i mod 4.
    for (int i = 0; i < 60; ++i)
        run.m_outputDocuments.Add(group(i % 4, 1));
    struct Case {
        std::function<void(CFileNamePart &)> set;
        int part;
        std::string piece;
    };
    // Worked values: part 3 with step 10 gives 1 + 3 × 10 = 31, padded to five digits; padding of
    // 60 is held to 40 characters; starting at 7, part 1 gives 8. Letters repeat once per round of
    // 26, so part 26 is "AA" and part 52 is "AAA". Placeholders ignore case, and an unknown one
    // gives nothing.
    std::vector<Case> cases = {
        {[](CFileNamePart &p) { p.NumPadWithZeroes = 5, p.IncrementBy = 10; }, 3, "00031"},
        {[](CFileNamePart &p) { p.NumPadWithZeroes = 60; }, 0, std::string(39, '0') + "1"},
        {[](CFileNamePart &p) { p.AddSpaceInFront = true, p.StartingNumber = 7; }, 1, " 8"},
        {[](CFileNamePart &p) { p.FileConstructionMode = kNameLetter; }, 0, "A"},
        {[](CFileNamePart &p) { p.FileConstructionMode = kNameLetter; }, 25, "Z"},
        {[](CFileNamePart &p) { p.FileConstructionMode = kNameLetter; }, 26, "AA"},
        {[](CFileNamePart &p) { p.FileConstructionMode = kNameLetter; }, 27, "BB"},
        {[](CFileNamePart &p) { p.FileConstructionMode = kNameLetter; }, 52, "AAA"},
        {[](CFileNamePart &p) { p.FileConstructionMode = kNamePageRange; }, 2, "From_3_To_3"},
        {[](CFileNamePart &p) { p.FileConstructionMode = kNamePageLabel; }, 1, "2"},
        {[](CFileNamePart &p) { p.FileConstructionMode = kNameInputName; }, 0, "report"},
        {[](CFileNamePart &p) {
             p.FileConstructionMode = kNameCustomText;
             p.CustomText = u"<TITLE>-<bogus>-<Author>";
         },
         0, "Quarterly--Accounts"},
        {[](CFileNamePart &p) {
             p.FileConstructionMode = kNameSearchHit;
             p.SearchQuery.Pattern = u"Page \\d";
         },
         2, "Page 3"},
        {[](CFileNamePart &p) {
             p.FileConstructionMode = kNamePageText;
             p.PageRect = ASFixedRect{0, 0, 612 << 16, 792 << 16}; // from the top-left corner
         },
         1, "Page 2"},
        {[](CFileNamePart &p) { p.FileConstructionMode = -1; }, 0, ""},
    };
    // The name parts are reset for each case, so each case builds its name from one part alone.
    for (const Case &c : cases) {
        CFileNamePart p;
        c.set(p);
        run.m_filenameSettings.NameParts.RemoveAll();
        run.m_filenameSettings.NameParts.Add(p);
        EXPECT_EQ(built(run, doc, c.part), c.piece) << c.piece;
    }
    // A lookup rewrites what the parts before it built.
    CFileNamePart text = part(kNameCustomText), lookup = part(kNameLookup);
    text.CustomText = u"code-17";
    lookup.SearchQuery.Pattern = u"\\d+";
    lookup.LookupTable.LoadFromText(u"17,Seventeen\n");
    run.m_filenameSettings.NameParts.RemoveAll();
    run.m_filenameSettings.NameParts.Add(text);
    run.m_filenameSettings.NameParts.Add(lookup);
    // The lookup part searches the name built so far for "17" and replaces it with the table's
    // value.
    EXPECT_EQ(built(run, doc, 0), "code-Seventeen");
    run.m_filenameSettings.NameParts[1].SearchQuery.Pattern = u"x\\d";
    // When its pattern finds nothing, the name is left as it was.
    EXPECT_EQ(built(run, doc, 0), "code-17");
}

TEST_F(SplitFixture, PartPathsAreUniqueAndNeverTheInput) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("invoice.pdf", 4)));
    CSplitCommand run;
    run.m_filenameSettings.OutPutFolder = folder.win();
    run.m_filenameSettings.FileAutoPrefix = 0;
    run.m_filenameSettings.BaseFilename = u"Invoice{space}";
    run.m_filenameSettings.NameParts.Add(part(kNameNumber));
    run.m_outputDocuments.Add(group(0, 1));
    // With prefix 0 no prefix appears: the base "Invoice " is followed by number 1 and the
    // extension.
    EXPECT_EQ(names(run, doc), std::vector<std::string>{"Invoice 1.pdf"});

    // Equal names: the part-name registry numbers the second; the input's own path is taken.
    CFileNamePart same = part(kNameCustomText);
    same.CustomText = u"invoice";
    run.m_filenameSettings.BaseFilename.Empty();
    run.m_filenameSettings.NameParts.RemoveAll();
    run.m_filenameSettings.NameParts.Add(same);
    run.m_outputDocuments.RemoveAll();
    run.m_outputDocuments.Add(group(0, 1));
    run.m_outputDocuments.Add(group(1, 1));
    // The input's own path is already reserved, so the first "invoice" gets " (1)", and the
    // second, equal to that, gets another " (1)".
    EXPECT_EQ(names(run, doc), (std::vector<std::string>{"invoice (1).pdf", "invoice (1) (1).pdf"}));

    // Files on disk are kept when they may not be overwritten.
    folder.write("kept.pdf", "x");
    same.CustomText = u"kept";
    run.m_filenameSettings.NameParts[0] = same;
    run.m_filenameSettings.OverwriteExistingFiles = false;
    run.m_outputDocuments.RemoveAll();
    run.m_outputDocuments.Add(group(0, 1));
    // With overwriting off, an existing file pushes the name to "kept_1".
    EXPECT_EQ(names(run, doc), std::vector<std::string>{"kept_1.pdf"});
    // A maximum length of 0 cuts the name away, leaving only the extension. The earlier result is
    // cleared, so the part is named anew, as in the first run.
    run.m_filenameSettings.MaxLength = 0;
    run.m_outputDocuments[0].Filename.Empty();
    EXPECT_EQ(names(run, doc), std::vector<std::string>{".pdf"});

    // Upper case for the part's name only: the folder keeps its spelling.
    run.m_filenameSettings.MaxLength = 100;
    run.m_filenameSettings.TextCase = 2;
    run.m_outputDocuments[0].Filename.Empty();
    // Text case 2 upper-cases the whole file name, extension included.
    EXPECT_EQ(names(run, doc), std::vector<std::string>{"KEPT_1.PDF"});
    EXPECT_EQ(run.m_outputDocuments[0].Filename.Left(folder.win().GetLength()), folder.win());
}

TEST_F(SplitFixture, NamesFromPageTextAndBookmarksStayInTheOutputFolder) {
    CAcrobatDoc doc;
    // The page text and the title both hold parent-folder steps and separators.
    ASSERT_TRUE(doc.Open(makeInput("evil.pdf", 2, [](TestPdf &pdf) {
        pdf.pages[0].content = TextAt(72, 700, 24, "..\\\\..\\\\etc/passwd C:x");
        pdf.info = "<< /Title (../../up) >>";
    })));
    CSplitCommand run;
    run.m_filenameSettings.OutPutFolder = folder.win();
    run.m_filenameSettings.FileAutoPrefix = 3; // the document's title
    run.m_filenameSettings.BaseFilename.Empty();
    run.m_filenameSettings.CreateFolders = true;
    CFileNamePart text = part(kNamePageText);
    text.PageRect = ASFixedRect{0, 0, 612 << 16, 792 << 16};
    run.m_filenameSettings.NameParts.Add(text);
    run.m_outputDocuments.Add(group(0, 1));
    // A bookmark path whose titles are dots.
    run.m_outputDocuments.Add(group(1, 1, u"..\\.."));
    std::vector<std::string> got = names(run, doc);
    ASSERT_EQ(got.size(), 2u);
    // Slashes, backslashes and colons from the title prefix and from the page text become "_".
    EXPECT_EQ(got[0], ".._.._up.._.._etc_passwd C_x.pdf");
    EXPECT_EQ(got[1], "_\\.._.._up..\\..Page 2.pdf"); // folders "_" and ".._.._up.."
    for (int i = 0; i < 2; ++i) {
        CStringW path = run.m_outputDocuments[i].Filename;
        // No path may keep a ".." folder step or a forward slash.
        EXPECT_EQ(path.Find(u"\\..\\"), -1) << CStringA(path).GetString();
        EXPECT_EQ(path.Find(u'/'), -1);
    }
}

TEST_F(SplitFixture, PlaceholdersAndRenamingRules) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("p.pdf", 3)));
    CStringW out;
    ExpandPlaceholders(&doc, u"<TITLE>|<nothing>|<pagecount>", out);
    // Placeholders ignore case, an unknown one expands to nothing, and the page count is 3.
    EXPECT_EQ(out, u"Quarterly||3");
    // Without a document the text stays unchanged, while a single placeholder expands to empty. A
    // year needs no document and still gives four digits.
    ExpandPlaceholders(nullptr, u"<title>", out);
    EXPECT_EQ(out, u"<title>");
    EXPECT_EQ(ExpandPlaceholder(nullptr, u"<title>"), u"");
    EXPECT_EQ(ExpandPlaceholder(nullptr, u"<YEAR>").GetLength(), 4);

    CSplitFilenameSettings settings;
    CFileRenameRule plain, empty, bad, regex;
    plain.Search = u"a";
    plain.Replace = u"aa";
    bad.Search = u"(";
    bad.UseRegex = true;
    regex.Search = u"B+";
    regex.Replace = u"-";
    regex.UseRegex = true;
    for (const CFileRenameRule &r : {plain, empty, bad, regex})
        settings.RenameRules.Add(r);
    // The rules run in order: "a" to "aa" makes "aabbaa", the empty and the uncompilable rules are
    // skipped, and "B+" then matches "bb" regardless of case, giving "aa-aa".
    CStringW text = u"abba";
    settings.ApplyRenameRules(text);
    EXPECT_EQ(text, u"aa-aa");
    CStringW unchanged;
    // A rule that cannot compile returns false and passes the text through.
    EXPECT_FALSE(bad.Apply(u"x", unchanged));
    EXPECT_EQ(unchanged, u"x");

    CSplitCommand run;
    run.m_filenameSettings.FileAutoPrefix = 5;
    CStringW prefix;
    // Prefix 5 formats the document's creation date as year, month and day; prefix 1 takes the
    // input's name without its extension.
    run.GetAutoPrefix(doc, prefix);
    EXPECT_EQ(prefix, u"2023-12-21");
    run.m_filenameSettings.FileAutoPrefix = 1;
    run.GetAutoPrefix(doc, prefix);
    EXPECT_EQ(prefix, u"p");
    run.m_filenameSettings.FileAutoPrefix = 15;
    run.GetAutoPrefix(doc, prefix);
    EXPECT_EQ(prefix, u"No Bates");
}

TEST_F(SplitFixture, SettingsCabinetsLoadWhatTheyHold) {
    auto *x = gASExtraHFT;
    CSplitOutputSettings fresh, read;
    EXPECT_EQ(fresh.MaxPagesPerDocument, 100);
    ASCab empty = x->ASCabNew();
    // Reading an empty cabinet gives defaults that differ from the constructor's: one page per
    // document instead of 100.
    read.ReadFromCabinet(empty);
    EXPECT_EQ(read.MaxPagesPerDocument, 1);
    EXPECT_FALSE(read.ApplyExcludePageRanges);
    EXPECT_EQ(read.WSHLanguage, "VBScript");
    EXPECT_EQ(CStringA(read.PreprocessingScript), kDefaultPreprocessingScript);

    CSplitCommand run;
    x->ASCabPutInt(empty, "SplitMode", 7);
    // A cabinet with only a split mode is still applied in part, but reading reports false.
    EXPECT_FALSE(run.ReadFromCabinet(empty));
    EXPECT_EQ(run.SplitMode, 7);

    // Settings without file-name settings; three documents, the second missing.
    ASCab cab = x->ASCabNew(), settings = x->ASCabNew(), security = x->ASCabNew(), doc0 = x->ASCabNew();
    x->ASCabPutInt(cab, "SplitMode", 3);
    x->ASCabPutInt(security, "EncryptionMethod", 2);
    x->ASCabPutCab(settings, "SecuritySettings", security);
    x->ASCabPutCab(cab, "Settings", settings);
    x->ASCabPutInt(cab, "NumOutputFiles", 3);
    x->ASCabPutCab(cab, "Doc0", doc0);
    x->ASCabPutCab(cab, "Doc2", x->ASCabNew());
    // The second of three documents is missing, so only the first is read and the result is false.
    // Security comes from the nested cabinet, and the file-name settings keep their defaults.
    CSplitCommand partial;
    EXPECT_FALSE(partial.ReadFromCabinet(cab));
    EXPECT_EQ(partial.SplitMode, 3);
    EXPECT_EQ(partial.m_securitySettings.EncryptionMethod, 2);
    EXPECT_EQ(partial.m_outputDocuments.GetSize(), 1);
    EXPECT_EQ(partial.m_filenameSettings.FileAutoPrefix, 1); // untouched defaults
    x->ASCabDestroy(cab);
    x->ASCabDestroy(empty);

    // File-name settings: the narrow keys when "BaseFilename" is there, a name part per suffix.
    ASCab names = x->ASCabNew(), suffix = x->ASCabNew();
    CabPutStringA("BaseFilename", names, "Base");
    CabPutStringA("OutPutFolder", names, "\\out\\");
    x->ASCabPutInt(names, "FileAutoPrefix", 17);
    x->ASCabPutInt(names, "NumFileSuffixes", 2);
    x->ASCabPutInt(suffix, "FileConstructionMode", 12);
    CabPutStringW("CustomTextW", suffix, u"wide");
    x->ASCabPutCab(names, "FileSuffix1", suffix);
    CSplitFilenameSettings fs;
    // The narrow keys are read because "BaseFilename" is present. The values 17 and 12 come back
    // as 0. Only "FileSuffix1" exists, so one name part is made from it, with regular expressions
    // on by default.
    fs.ReadFromCabinet(names);
    EXPECT_EQ(fs.BaseFilename, u"Base");
    EXPECT_EQ(fs.OutPutFolder, u"\\out\\");
    EXPECT_EQ(fs.FileAutoPrefix, 0);
    ASSERT_EQ(fs.NameParts.GetSize(), 1);
    EXPECT_EQ(fs.NameParts[0].FileConstructionMode, 0);
    EXPECT_EQ(fs.NameParts[0].CustomText, u"wide");
    EXPECT_TRUE(fs.NameParts[0].SearchQuery.UseRegExp);
    x->ASCabDestroy(names);
}

TEST_F(SplitFixture, DocumentSettingsFilesCountOnlyWhenTheUserAllowsThem) {
    // A settings file that splits every page into parts of its own naming.
    ASCab cab = gASExtraHFT->ASCabNew(), settings = gASExtraHFT->ASCabNew(), names = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutInt(cab, "SplitMode", 0);
    CabPutStringW("OutPutFolderW", names, folder.win());
    CabPutStringW("BaseFilenameW", names, u"fromfile");
    gASExtraHFT->ASCabPutInt(names, "NumFileSuffixes", 1);
    gASExtraHFT->ASCabPutCab(names, "FileSuffix0", gASExtraHFT->ASCabNew());
    ASCab security = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutBool(security, "CanExtractPages", true); // no restrictions, no password
    gASExtraHFT->ASCabPutCab(settings, "SecuritySettings", security);
    gASExtraHFT->ASCabPutCab(settings, "FilenameSettings", names);
    gASExtraHFT->ASCabPutCab(settings, "OutputSettings", gASExtraHFT->ASCabNew());
    gASExtraHFT->ASCabPutCab(cab, "Settings", settings);
    CStringW settingsPath = folder.win() + u"doc.cfs";
    ASSERT_TRUE(CabWriteToFileW(settingsPath, cab));
    gASExtraHFT->ASCabDestroy(cab);

    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("named.pdf", 2, [&](TestPdf &pdf) {
        pdf.info = "<< /Partivore_SplitDocument_Settings (" + folder.posix() + "/missing.cfs) >>";
    })));
    CSplitCommand run;
    // The settings path in the document's info points to no file, so loading fails and records
    // exactly one error.
    EXPECT_FALSE(run.LoadDocumentSpecificSettings(doc));
    ASSERT_EQ(doc.m_errors.GetSize(), 1);
    EXPECT_EQ(doc.m_errors[0], CStringW(u"File does not exist. Error loading document-specific settings from: ") +
                                   CStringW((folder.posix() + "/missing.cfs").c_str()));
    doc.m_errors.RemoveAll();

    ASSERT_TRUE(doc.SetDocInfo(kDocumentSettingsKey, CStringA(settingsPath)));
    // The user's settings do not allow document settings: the file is not even read.
    CSplitCommand own;
    own.SplitMode = kSplitNone;
    // With document settings not allowed, the file is never read and nothing is written.
    ASSERT_TRUE(own.Run(doc));
    EXPECT_EQ(own.SplitMode, kSplitNone);
    EXPECT_FALSE(PathExistsW(folder.win() + u"fromfile1.pdf"));
    // They do: the file steers the split.
    CSplitCommand allowed;
    allowed.SplitMode = kSplitNone;
    allowed.m_outputSettings.UseDocumentSpecificSettings = true;
    ASSERT_TRUE(allowed.Run(doc));
    // The file's split mode 0 is kSplitEveryNPages, and it replaces the run's own kSplitNone.
    EXPECT_EQ(allowed.SplitMode, kSplitEveryNPages);
    EXPECT_TRUE(PathExistsW(folder.win() + u"fromfile1.pdf"));
    EXPECT_TRUE(PathExistsW(folder.win() + u"fromfile2.pdf"));
    EXPECT_TRUE(doc.m_errors.IsEmpty());
}

TEST_F(SplitFixture, SeparatorsCutTheDocument) {
    // Lists each group's ranges as first and last page indices, with the group's search text in
    // parentheses when it has one.
    auto spans = [](const CArray<CGroupOfPageRanges> &groups) {
        std::string out;
        for (int i = 0; i < groups.GetSize(); ++i) {
            for (int r = 0; r < groups[i].GetSize(); ++r)
                out += std::to_string(groups[i][r].StartPage) + "-" +
                       std::to_string(groups[i][r].StartPage + groups[i][r].NumPages - 1) + " ";
            CStringA text;
            if (groups[i].GetProperty("SearchText", text) && !text.IsEmpty())
                out += "(" + std::string(text.GetString()) + ") ";
            out += "| ";
        }
        return out;
    };
    CAcrobatDoc seven;
    ASSERT_TRUE(seven.Open(makeInput("seven.pdf", 7)));
    CArray<CGroupOfPageRanges> groups;
    ASSERT_TRUE(seven.SplitEveryNPages(groups, 3, 0));
    // Seven pages in threes leave a last part of one page; a size of 0 is refused.
    EXPECT_EQ(spans(groups), "0-2 | 3-5 | 6-6 | ");
    EXPECT_FALSE(seven.SplitEveryNPages(groups, 0, 0));

    CAcrobatDoc blanks;
    ASSERT_TRUE(blanks.Open(makeInput("blanks.pdf", 10, [](TestPdf &pdf) {
        pdf.pages[3].content = pdf.pages[4].content = "";
    })));
    groups.RemoveAll();
    // With kind 0 the two empty pages, indices 3 and 4, separate the parts and belong to neither.
    ASSERT_TRUE(blanks.SplitBySeparators(groups, 0, 0, CPageTextQuery(), false));
    EXPECT_EQ(spans(groups), "0-2 | 5-9 | ");

    // Separator texts on pages 3, 4 and 8 (1-based), the separator pages left out.
    CAcrobatDoc marked;
    ASSERT_TRUE(marked.Open(makeInput("marked.pdf", 10, [](TestPdf &pdf) {
        pdf.pages[2].content += TextAt(72, 100, 12, "SEP-A");
        pdf.pages[3].content += TextAt(72, 100, 12, "SEP-B");
        pdf.pages[7].content += TextAt(72, 100, 12, "SEP-C");
    })));
    CPageTextQuery query;
    query.Pattern = u"SEP-\\w";
    query.UseRegExp = true;
    query.ExcludeSeparatorPages = true;
    query.IncludePagesBeforeFirstMatch = false;
    groups.RemoveAll();
    ASSERT_TRUE(marked.SplitBySeparators(groups, 2, 0, query, false));
    EXPECT_EQ(spans(groups), "4-6 (SEP-B) | 4-6 (SEP-A) | 8-9 (SEP-C) | ");
    query.IncludePagesBeforeFirstMatch = true;
    groups.RemoveAll();
    ASSERT_TRUE(marked.SplitBySeparators(groups, 2, 0, query, false));
    // Pages before the first separator now form an unnamed part of their own.
    EXPECT_EQ(spans(groups), "0-1 | 4-6 (SEP-B) | 4-6 (SEP-A) | 8-9 (SEP-C) | ");
    query.ExcludeSeparatorPages = false;
    query.IncludePagesBeforeFirstMatch = false;
    groups.RemoveAll();
    ASSERT_TRUE(marked.SplitBySeparators(groups, 2, 0, query, false));
    // With separator pages kept, each part starts at its separator page and runs to the page
    // before the next one.
    EXPECT_EQ(spans(groups), "2-2 (SEP-A) | 3-6 (SEP-B) | 7-9 (SEP-C) | ");
    query.Pattern = u"(";
    EXPECT_FALSE(marked.SplitBySeparators(groups, 2, 0, query, false));

    // Page sizes: a threshold of 0 makes no division by zero.
    CAcrobatDoc sizes;
    ASSERT_TRUE(sizes.Open(makeInput("sizes.pdf", 3, [](TestPdf &pdf) { pdf.pages[2].mediaBox = "[0 0 595 842]"; })));
    CArray<uint32_t> pages;
    CArray<CStringA> texts;
    // Kind 5 reports a page whose size differs from the one before it: the first page, and the
    // third at index 2.
    ASSERT_TRUE(sizes.FindSeparatorPages(pages, texts, 5, 0.0001, CPageTextQuery()));
    ASSERT_EQ(pages.GetSize(), 2);
    // 612 and 792 points are 215.9 and 279.4 mm, rounded to 216 and 279.
    EXPECT_EQ(texts[0], "Size 216 by 279"); // millimetres of a letter page
    EXPECT_EQ(pages[1], 2u);
    ASSERT_TRUE(sizes.FindSeparatorPages(pages, texts, 5, 0, CPageTextQuery()));
    ASSERT_EQ(pages.GetSize(), 2);
    EXPECT_EQ(texts[0], "Size 612 by 792");
    // Kind 8 returns false.
    EXPECT_FALSE(sizes.FindSeparatorPages(pages, texts, 8, 0, CPageTextQuery()));
}

TEST_F(SplitFixture, ExtractPartEdgeCases) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("edges.pdf", 3)));
    CSplitOutputSettings settings;
    CSecuritySettings security;
    CArray<CGroupOfPageRanges> groups;
    groups.Add(group(0, 1));                                    // no file name
    groups.Add(CGroupOfPageRanges());                           // no ranges
    groups.Add(group(0, 1, (folder.win() + u"one.pdf").GetString()));
    groups[1].Filename = folder.win() + u"none.pdf";
    // A group without a file name, a group without ranges and an index of -1 each make ExtractPart
    // fail.
    EXPECT_FALSE(doc.ExtractPart(0, groups, settings, security, "", nullptr));
    EXPECT_FALSE(doc.ExtractPart(1, groups, settings, security, "", nullptr));
    EXPECT_FALSE(doc.ExtractPart(-1, groups, settings, security, "", nullptr));

    settings.DeletFirstPage = true;
    settings.PadToEvenNumberOfPages = true;
    settings.InsertCoverDocument = true;
    settings.CoverDocumentPath = CStringA(folder.win()) + "nocover.pdf";
    settings.AppendDocument = true;
    settings.AppendDocumentPath = CStringA(folder.win()) + "noappend.pdf";
    groups[2].SetProperty("docprops:overwrite", "yes");
    groups[2].SetProperty("docprops:author", "Someone");
    // Missing cover and append files are recorded as errors, but the part is still written. The
    // author is set from the group's property, and the input's title is not carried over.
    ASSERT_TRUE(doc.ExtractPart(2, groups, settings, security, "", nullptr));
    ASSERT_EQ(doc.m_errors.GetSize(), 2);
    EXPECT_EQ(doc.m_errors[0], CStringW(u"Cannot insert a cover document. File does not exist: ") +
                                   CStringW(settings.CoverDocumentPath) + u".");
    EXPECT_EQ(doc.m_errors[1], CStringW(u"Cannot append a document. File ") + CStringW(settings.AppendDocumentPath) +
                                   u" does not exist.");
    CAcrobatDoc one;
    ASSERT_TRUE(one.Open(folder.win() + u"one.pdf"));
    EXPECT_EQ(one.GetNumPages(), 2); // one page kept (not deleted), padded to two
    CStringA title, author;
    EXPECT_FALSE(one.GetDocInfoA("Title", title) && !title.IsEmpty());
    EXPECT_TRUE(one.GetDocInfoA("Author", author));
    EXPECT_EQ(author, "Someone");

    // Restricted permissions without a password: the part is not saved and the run stops.
    security.EncryptionMethod = kEncryptAES_128;
    security.CanPrint = false;
    groups[2].Filename = folder.win() + u"locked.pdf";
    CArray<CGroupOfPageRanges> locked;
    locked.Add(groups[2]);
    // A restriction with no password fails the whole run, and no file is left behind.
    EXPECT_FALSE(doc.ExtractParts(locked, CSplitOutputSettings(), security));
    EXPECT_FALSE(PathExistsW(folder.win() + u"locked.pdf"));
    EXPECT_EQ(doc.GetLastHostErrorText().Left(44), "An error occured while splitting a document.");

    // Cancelling stops before the next part.
    host.setCancelCheck([] { return true; });
    locked[0].Filename = folder.win() + u"cancelled.pdf";
    EXPECT_FALSE(doc.ExtractParts(locked, CSplitOutputSettings(), CSecuritySettings()));
    EXPECT_EQ(doc.GetLastHostErrorText(), "Processing has been canceled by user.");
    EXPECT_FALSE(PathExistsW(folder.win() + u"cancelled.pdf"));
}

TEST_F(SplitFixture, DriverCapsPartsWritesNothingForNoPartsAndMailsEnabledParts) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("drive.pdf", 10)));
    CSplitCommand none;
    none.SplitMode = kSplitNone;
    none.m_filenameSettings.OutPutFolder = folder.win();
    none.m_outputDocuments.Add(group(0, 2, u"x"));
    // kSplitNone drops the prepared groups, and the run succeeds without writing anything.
    EXPECT_TRUE(none.Run(doc));
    EXPECT_TRUE(none.m_outputDocuments.IsEmpty());

    CSplitCommand run;
    run.m_filenameSettings.OutPutFolder = PosixPathToWindowsW(folder.posix()); // the backslash is added
    run.m_filenameSettings.FileAutoPrefix = 0;
    run.m_filenameSettings.NameParts.Add(part(kNameNumber));
    run.m_outputSettings.ExtractNPagesPerDocument = true;
    run.m_outputSettings.MaxPagesPerDocument = 7;
    CGroupOfPageRanges two = group(0, 5);
    // The second range is a copy of the first moved to page 5, so the group covers pages 0 to 9.
    CRangeOfPages second = two[0];
    second.StartPage = 5;
    second.UpdateActualPages();
    two.AddRange(second);
    two.SetProperty("email:enable", "yes");
    two.SetProperty("email:gui", "yes");
    two.SetProperty("email:to", " ann@example.com ");
    run.m_outputDocuments.Add(two);
    CGroupOfPageRanges silent = group(0, 1);
    // Mailing is enabled for this part, so it is handed to the mailer like the first part; the
    // third part is not enabled and is never offered.
    silent.SetProperty("email:enable", "yes"); // no recipient: offered all the same
    run.m_outputDocuments.Add(silent);
    run.m_outputDocuments.Add(group(1, 1)); // not enabled
    std::vector<CPartMail> sent;
    // The mailer collects each mail into the vector that m_mailerData points to; returning true
    // lets the run carry on.
    run.m_mailer = [](const CPartMail &mail, void *data) {
        static_cast<std::vector<CPartMail> *>(data)->push_back(mail);
        return true;
    };
    run.m_mailerData = &sent;
    ASSERT_TRUE(run.Run(doc));
    EXPECT_EQ(run.m_filenameSettings.OutPutFolder, folder.win());
    CAcrobatDoc first;
    ASSERT_TRUE(first.Open(run.m_outputDocuments[0].Filename));
    // The ten pages are cut to the cap of seven.
    EXPECT_EQ(first.GetNumPages(), 7);
    ASSERT_EQ(sent.size(), 2u);
    // The recipient's blanks are trimmed, the subject and body take default texts, and "email:gui"
    // sets showDialog.
    EXPECT_EQ(sent[0].to, "ann@example.com");
    EXPECT_EQ(sent[0].subject, "Attached Files");
    EXPECT_EQ(sent[0].body, "Please find attached document.");
    EXPECT_TRUE(sent[0].showDialog);
    EXPECT_EQ(sent[0].path, run.m_outputDocuments[0].Filename);
    EXPECT_TRUE(sent[1].to.IsEmpty());
    EXPECT_FALSE(sent[1].showDialog);

    CSplitCommand capped;
    capped.m_outputSettings.ExtractNPagesPerDocument = true;
    capped.m_outputSettings.MaxPagesPerDocument = 5;
    capped.SplitMode = kSplitNone + 1; // no split mode of its own: the groups stay
    capped.m_filenameSettings.OutPutFolder = folder.win() + u"capped\\";
    capped.m_filenameSettings.NameParts.Add(part(kNameNumber));
    capped.m_outputDocuments.Add(two);
    ASSERT_TRUE(capped.Run(doc));
    // With a cap of five, the second range falls away and the first is kept whole.
    EXPECT_EQ(capped.m_outputDocuments[0].GetSize(), 1);
    EXPECT_EQ(capped.m_outputDocuments[0].GetTotalPages(), 5);
    EXPECT_TRUE(PathExistsW(capped.m_outputDocuments[0].Filename)); // its folder was made
}

TEST_F(SplitFixture, IndexFilesAreWrittenExactly) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("report.pdf", 1)));
    CSplitCommand run;
    run.m_filenameSettings.OutPutFolder = folder.win();
    CArray<CIndexFileRecordInfo> records;
    const char *titles[] = {"One & Two", "Deeper", "Deeper too", "Last"};
    int levels[] = {0, 1, 1, 0};
    // Levels 0, 1, 1, 0 give two entries nested under the first.
    for (int i = 0; i < 4; ++i) {
        CIndexFileRecordInfo r;
        r.Title = titles[i];
        r.FileName.Format("part %d.pdf", i + 1);
        r.Level = levels[i];
        records.Add(r);
    }
    ASSERT_TRUE(run.WriteIndexHtml(doc, records));
    ASSERT_TRUE(run.WriteTreeIndexHtml(doc, records));
    ASSERT_TRUE(run.WriteIndexText(doc, records));
    CStringA titleOut, fileOut;
    HtmlEscapeA("One & Two", titleOut);
    UrlEscapeA("part 1.pdf", fileOut);
    std::string t0(titleOut.GetString()), f1(fileOut.GetString());
    CStringA f2, f3, f4;
    UrlEscapeA("part 2.pdf", f2);
    UrlEscapeA("part 3.pdf", f3);
    UrlEscapeA("part 4.pdf", f4);
    CStringW pathW;
    doc.GetFilePathW(pathW);
    CStringW escapedPath;
    HtmlEscapeW(pathW, escapedPath);
    std::string path(CStringA(escapedPath).GetString());
    const std::string bom = "\xEF\xBB\xBF";
    std::string nbsp7 = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
    auto link = [](const std::string &title, const std::string &file) {
        return "<a title=\"" + title + "\" href=\"" + file + "\">" + title + "</a><br />\n";
    };
    // Each file starts with a UTF-8 byte order mark. Titles are HTML-escaped, file names are
    // URL-escaped, and each level-1 link is indented by seven non-breaking spaces.
    EXPECT_EQ(folder.read("report.pdf_index.htm"),
              bom + "<html>\n<head>\n<title>report.pdf</title>\n"
                    "<link href=\"../css/index.css\" rel=\"stylesheet\" type=\"text/css\">\n"
                    "<script language=\"JavaScript\" type=\"text/javascript\" src=\"../common/index.js\"></script>"
                    "</head>\n<body onload=\"try{index_onload()}catch(er){}\">\n<h2>Input document: " +
                  path + "</h2>\n<h2>Output documents:</h2>\n" + link(t0, f1) + nbsp7 + link("Deeper", f2.GetString()) +
                  nbsp7 + link("Deeper too", f3.GetString()) + link("Last", f4.GetString()) + "</body>\n</html>\n");
    auto item = [](const std::string &title, const std::string &file) {
        return "\n<li title=\"" + title + "\"><a href=\"" + file + "\">" + title + "</a>";
    };
    // A deeper entry opens a nested list inside its parent's item, and the list closes before the
    // next level-0 item.
    EXPECT_EQ(folder.read("report.pdf_treeindex.htm"),
              bom + "<html>\n<head>\n<title>report.pdf</title>\n"
                    "<link href=\"partivore.css\" rel=\"stylesheet\" type=\"text/css\">\n<script src=\"partivore.js\"></script>\n"
                    "</head>\n<body onLoad=\"outlineInit()\">\n<h2>Input document: " +
                  path +
                  "</h2>\n<h2>Output documents:</h2>\n"
                  "<a class=\"navigation\" onclick=\"toggleAll(true)\">Expand All</a> | <a class=\"navigation\" "
                  "onclick=\"toggleAll(false)\">Collapse All</a>\n<ul class=\"outline\">\n" +
                  item(t0, f1) + "<ul>\n</li>\n" + item("Deeper", f2.GetString()) + "</li>\n" +
                  item("Deeper too", f3.GetString()) + "</ul>\n</li>\n" + item("Last", f4.GetString()) +
                  "</ul></body>\n</html>\n");
    // Each line holds the title, the level plus one and the escaped file name, separated by tabs;
    // the file list keeps the names as they are.
    EXPECT_EQ(folder.read("report.pdf_index.txt"), bom + t0 + "\t1\t" + f1 + "\nDeeper\t2\t" + f2.GetString() +
                                                       "\nDeeper too\t2\t" + f3.GetString() + "\nLast\t1\t" +
                                                       f4.GetString() + "\n");
    EXPECT_EQ(folder.read("report.pdf_filelist.txt"), bom + "part 1.pdf\npart 2.pdf\npart 3.pdf\npart 4.pdf\n");

    // No parts: no text index; no errors: no error log.
    TempFolder empty;
    run.m_filenameSettings.OutPutFolder = empty.win();
    // With no records, writing succeeds but makes no file; with no errors, no log is written and
    // its path stays empty.
    EXPECT_TRUE(run.WriteIndexText(doc, CArray<CIndexFileRecordInfo>()));
    EXPECT_FALSE(run.WriteErrorLog(doc));
    EXPECT_TRUE(run.m_errorLogPath.IsEmpty());
    EXPECT_FALSE(PathExistsW(empty.win() + u"report.pdf_index.txt"));

    doc.AddError(u"First problem");
    doc.AddError(u"Second problem");
    ASSERT_TRUE(run.WriteErrorLog(doc));
    // The log is named after the input's stem, and its errors are numbered from 1.
    EXPECT_EQ(run.m_errorLogPath, CStringA(empty.win()) + "report_split_errors.txt");
    EXPECT_EQ(empty.read("report_split_errors.txt"),
              bom + "Partivore Plug-in Error Log\nSoftware build date: " + GetSoftwareBuildDate() +
                  ", Adobe Acrobat version: 24.0 \nAcrobat viewer host application: " +
                  gCoreHFT->ASAtomGetString(gAcroViewHFT->AVAppGetName()) +
                  "\n\nError 1: First problem\nError 2: Second problem\n");
}

TEST_F(SplitFixture, ScriptOverThePartsIsWrittenForTheUserAndNeverRun) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("batch.pdf", 1)));
    CSplitCommand run;
    run.m_filenameSettings.OutPutFolder = folder.win();
    run.m_batchFolder = folder.winA();
    CArray<CIndexFileRecordInfo> records;
    CIndexFileRecordInfo r;
    r.FileName = "it's here.pdf";
    records.Add(r);
    std::string marker = folder.posix() + "/ran";
    // A null command fails; an empty command succeeds without writing a script.
    EXPECT_FALSE(run.RunBatchFile(nullptr, doc, records));
    EXPECT_TRUE(run.RunBatchFile("", doc, records));
    ASSERT_TRUE(run.RunBatchFile(("touch '" + marker + "'").c_str(), doc, records));
    EXPECT_EQ(run.m_batchFilePath, folder.winA() + "_batch.sh");
    ASSERT_TRUE(run.RunBatchFile("true", doc, records));
    // A second script does not replace the first: it gets the suffix "_1".
    EXPECT_EQ(run.m_batchFilePath, folder.winA() + "_batch_1.sh");
    // The marker is never made, so the command is written into the script but not run.
    EXPECT_FALSE(PathExistsA(CStringA(PosixPathToWindowsA(marker))));
    std::string script = folder.read("_batch.sh");
    EXPECT_NE(script.find("NUMFILES=1\n"), std::string::npos);
    // Values are single-quoted, and an apostrophe is written as '\'' so the quoting stays intact.
    EXPECT_NE(script.find("OUTPUTFILE_1='" + folder.posix() + "/it'\\''s here.pdf'\n"), std::string::npos) << script;
    EXPECT_NE(script.find("FILENAME_1='it'\\''s here.pdf'\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((folder.posix() + "/_batch.sh").c_str(), &st), 0);
    // No execute bit is set on the script.
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(SplitFixture, JavaScriptStringsAreEscaped) {
    // Backslashes, quotes and newlines get a backslash, and a control character becomes a \x
    // escape.
    EXPECT_EQ(EscapeJavaScriptStringW(u"C:\\a\\it's\n\"x\"\x01"), u"C:\\\\a\\\\it\\'s\\n\\\"x\\\"\\x01");
    EXPECT_EQ(EscapeJavaScriptStringW(u"plain"), u"plain");
}

TEST_F(SplitFixture, DrawingFailuresAreReported) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("draw.pdf", 1)));
    // Page 5 of a one-page document cannot be drawn on. The call still returns true, while
    // LastDrawingFailed, one alert and one error record the failure.
    EXPECT_TRUE(doc.DrawTextStamp(false, 5, "STAMP", 20, 45, 1, 0.5f, false)); // no such page
    EXPECT_TRUE(doc.LastDrawingFailed());
    EXPECT_EQ(alerts.size(), 1u);
    ASSERT_EQ(doc.m_errors.GetSize(), 1);
    EXPECT_EQ(CStringA(doc.m_errors[0]).Left(35), "The text stamp could not be drawn: ");

    CWatermark mark;
    EXPECT_TRUE(mark.IsTextEmpty());
    // With no text there is nothing to draw, which counts as success.
    EXPECT_TRUE(mark.Draw(doc.GetDoc(), 0, true)); // nothing to draw
    mark.SetText(u"Draft");
    EXPECT_FALSE(mark.IsTextEmpty());
    // A page that does not exist fails, and so does font index 14, which the standard font table,
    // ending at index 13, does not have.
    EXPECT_FALSE(mark.Draw(doc.GetDoc(), 3, false));
    mark.m_font = 14;
    EXPECT_FALSE(mark.Draw(doc.GetDoc(), 0, false));
    EXPECT_STREQ(GetStandardFontName(13), "ZapfDingbats");
    EXPECT_EQ(GetStandardFontName(14), nullptr);
}

TEST_F(SplitFixture, BookmarkAndDestinationPageExpressions) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("expr.pdf", 6)));
    PDDoc d = doc.GetDoc();
    auto atom = [](const char *t) { return gCoreHFT->ASAtomFromString(t); };
    CAcrobatAction toThree;
    ASSERT_TRUE(toThree.SetGoToPage(d, 2, atom("Fit"), ASFixedRect{}, 0));
    PDBookmark root = HostBookmarks()->PDDocGetBookmarkRoot(d);
    PDBookmark b = HostBookmarks()->PDBookmarkAddNewChild(root, "Chapter", 7);
    HostBookmarks()->PDBookmarkSetAction(b, toThree.m_action);
    ASSERT_TRUE(AddNamedDest(d, u"Totals", MakeViewDest(d, 4, atom("Fit"), ASFixedRect{}, 0), false));
    struct Case {
        const char *expression;
        bool ok;
        int page;
    } cases[] = {{"b:chapter", true, 2}, {"b:Chapter>>2", true, 4}, {"b:Chapter<<1", true, 1}, {"b:None", false, -1},
                 {"d:Totals", true, 4},  {"d:Totals<<4", true, 0},  {"d:Nothing", false, -1}, {"d:Nothing>>2", false, 1}};
    for (const Case &c : cases) {
        // The page starts at 99, so each case shows that the call always writes it.
        int page = 99;
        EXPECT_EQ(doc.ParseInsertPosition(c.expression, page), c.ok) << c.expression;
        EXPECT_EQ(page, c.page) << c.expression;
    }
}

TEST_F(SplitFixture, PagesCopiedInSeveralStepsKeepTheirLinksToEachOther) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("steps.pdf", 4, [](TestPdf &pdf) {
        // Page 1 (object 6) links to page 4 (object 13); page 4 links back to page 1.
        pdf.pages[0].annots = {"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D [13 0 R /Fit] >> >>"};
        pdf.pages[3].annots = {"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D [6 0 R /Fit] >> >>"};
    })));
    CAcrobatDoc part;
    ASSERT_TRUE(part.CreateNew());
    // Pages 0 and 3 are copied in two calls, and the blank page of the new document is deleted
    // afterwards.
    ASSERT_TRUE(doc.CopyPagesTo(part, 0, 1, 3, nullptr));
    ASSERT_TRUE(doc.CopyPagesTo(part, 3, 1, 3, nullptr));
    ASSERT_TRUE(part.DeletePages(0, 0));
    auto target = [&](int page) {
        // -2 is left when the guarded block stops before assigning, and -1 when no page is read
        // from the destination.
        int result = -2;
        HostGuard([&] {
            PDPage p = gPDModelHFT->PDDocAcquirePage(part.GetDoc(), page);
            PDAnnot annot = gPDModelHFT->PDPageGetAnnot(p, 0);
            PDAction action = gPDModelHFT->PDLinkAnnotGetAction(annot);
            PDViewDest dest = HostActions()->PDActionGetDest(action);
            ASInt32 n = -1;
            HostActions()->PDViewDestGetAttr(dest, &n, nullptr, nullptr, nullptr);
            result = n;
            gPDModelHFT->PDPageRelease(p);
        });
        return result;
    };
    // Each copied link now points to the other copied page, at the new indices 1 and 0.
    EXPECT_EQ(target(0), 1);
    EXPECT_EQ(target(1), 0);
}

TEST_F(SplitFixture, ExplicitJumpsWithinAPartStayInThePart) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(makeInput("jump.pdf", 4, [](TestPdf &pdf) {
        // Page 1 (object 7) links to page 2 (object 9) and to page 4 (object 13).
        pdf.pages[0].annots = {"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D [9 0 R /Fit] >> >>",
                               "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D [13 0 R /Fit] >> >>"};
    })));
    CArray<CGroupOfPageRanges> groups;
    groups.Add(group(0, 2, (folder.win() + u"first.pdf").GetString()));
    groups.Add(group(2, 2, (folder.win() + u"second.pdf").GetString()));
    CSplitOutputSettings settings;
    settings.UpdateLinks = true;
    ASSERT_TRUE(doc.ExtractParts(groups, settings, CSecuritySettings()));
    CAcrobatDoc first;
    ASSERT_TRUE(first.Open(folder.win() + u"first.pdf"));
    std::vector<std::string> got;
    CAcrobatPage page;
    ASSERT_TRUE(first.AcquirePage(page, 0));
    for (int i = 0; i < page.GetNumAnnots(); ++i) {
        // "unreadable" is left when the guarded block stops early, and -1 when the destination is
        // not valid.
        std::string line = "unreadable";
        HostGuard([&] {
            PDAction action = gPDModelHFT->PDLinkAnnotGetAction(page.GetAnnot(i));
            line = gCoreHFT->ASAtomGetString(gPDModelHFT->PDActionGetSubtype(action));
            PDViewDest dest = HostActions()->PDActionGetDest(action);
            ASInt32 n = -1;
            if (HostActions()->PDViewDestIsValid(dest))
                HostActions()->PDViewDestGetAttr(dest, &n, nullptr, nullptr, nullptr);
            line += " " + std::to_string(n);
        });
        got.push_back(line);
    }
    // The jump to a page of the other part was not named before the split: it leads nowhere
    // rather than to a wrong page.
    EXPECT_EQ(got, (std::vector<std::string>{"GoTo 1", "GoTo -1"}));
}

TEST_F(SplitFixture, SeparatorTestsByTextChangeStampsKeywordsAndCombinedTexts) {
    CAcrobatDoc doc;
    const char *headers[] = {"ACME", "ACME", "acme", "Other", "Other", "ACME"};
    ASSERT_TRUE(doc.Open(makeInput("kinds.pdf", 6, [&](TestPdf &pdf) {
        for (int i = 0; i < 6; ++i)
            pdf.pages[size_t(i)].content += TextAt(72, 770, 12, headers[i]);
        pdf.pages[1].content += TextAt(72, 300, 12, "ALPHA and BETA");
        pdf.pages[4].content += TextAt(72, 300, 12, "beta");
        pdf.pages[2].annots = {"<< /Type /Annot /Subtype /Stamp /Rect [0 0 50 50] /Contents (Approved) >>"};
    })));
    auto list = [](const CArray<uint32_t> &pages, const CArray<CStringA> &texts) {
        std::string out;
        for (int i = 0; i < pages.GetSize(); ++i)
            out += std::to_string(pages[i]) + ":" + texts[i].GetString() + " ";
        return out;
    };
    CArray<uint32_t> pages;
    CArray<CStringA> texts;
    CPageTextQuery header;
    header.Area = ASFixedRect{0, 0, 612 << 16, 30 << 16}; // the top 30 points
    ASSERT_TRUE(doc.FindSeparatorPages(pages, texts, 3, 0, header));
    // Kind 3 reports a page whenever the header text changes, ignoring case, so "acme" on page 2
    // starts nothing new.
    EXPECT_EQ(list(pages, texts), "0:ACME 3:Other 5:ACME ");
    ASSERT_TRUE(doc.FindSeparatorPages(pages, texts, 6, 0, CPageTextQuery()));
    // Kind 6 reports stamp annotations by their contents.
    EXPECT_EQ(list(pages, texts), "2:Approved ");
    CPageTextQuery words;
    words.Pattern = u"ALPHA\r\nBETA";
    ASSERT_TRUE(doc.FindSeparatorPages(pages, texts, 7, 0, words));
    // Each line of the pattern is its own keyword, matched without case and reported in the
    // keyword's spelling, so "beta" on page 4 gives "BETA".
    EXPECT_EQ(list(pages, texts), "1:ALPHA 1:BETA 4:BETA ");

    // Parts named by the header; equal headers (any case) gathered into one part.
    CArray<CGroupOfPageRanges> groups;
    header.CombineIntoOneDocumentBasedOnText = true;
    ASSERT_TRUE(doc.SplitBySeparators(groups, 3, 0, header, false));
    ASSERT_EQ(groups.GetSize(), 2);
    // Pages 0 to 2 and page 5 share the header and go into one part as two ranges; "Other" covers
    // pages 3 and 4.
    EXPECT_EQ(groups[0].GetSize(), 2);
    EXPECT_EQ(groups[0][0].StartPage, 0);
    EXPECT_EQ(groups[0][0].NumPages, 3);
    EXPECT_EQ(groups[0][1].StartPage, 5);
    EXPECT_EQ(groups[1][0].StartPage, 3);
    EXPECT_EQ(groups[1][0].NumPages, 2);
}
