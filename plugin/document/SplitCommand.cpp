/*
 * Runs one split of a document into parts and holds its settings. Run executes an optional
 * preprocessing script and may reload settings named by the document or found by profile rules. It
 * then builds the list of page groups for the split mode, trims it by excluded ranges and a page
 * cap, names each part and extracts the parts. Afterwards it writes indexes, runs a batch file,
 * opens parts in the viewer and mails them. ReadFromCabinet fills the mode, the settings groups
 * and the stored groups, and each command copies the process-wide default mailer when constructed.
 */
#include "plugin/document/SplitCommand.h"

#include <algorithm>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/Bookmarks.h"
#include "plugin/document/PageSelection.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"

namespace {

constexpr int kMaxOutputFiles = 100000; // a settings file naming more is damaged
// At most this many parts are opened in the viewer after a run.
constexpr int kMaxViewerParts = 25;

// Constant-initialised: the mailer may be installed before static constructors run.
PartMailer gDefaultMailer = nullptr;
void *gDefaultMailerData = nullptr;

} // namespace

// Only commands constructed afterwards take the new mailer, since each command copies it in its
// constructor.
void SetDefaultPartMailer(PartMailer mailer, void *userData) {
    gDefaultMailer = mailer;
    gDefaultMailerData = userData;
}

CSplitCommand::CSplitCommand() : m_mailer(gDefaultMailer), m_mailerData(gDefaultMailerData) {
    m_filenameSettings.SetDefaults();
}

CSplitCommand::~CSplitCommand() = default;

// Nothing to run counts as success; otherwise success means RunJavaScript returned 2. Run does not
// look at the result.
bool CSplitCommand::RunPreprocessingScript(CAcrobatDoc &doc) {
    if (!m_outputSettings.ApplyPreprocessingScript || m_outputSettings.PreprocessingScript.IsEmpty())
        return true;
    return RunJavaScript(doc, m_outputSettings.PreprocessingScript) == 2;
}

// Stops at the first missing group, leaving the groups read before it replaced. ReadFromCabinet
// ignores the result.
bool CSplitCommand::ReadSettingsGroups(ASCab settings) {
    ASCab security = gASExtraHFT->ASCabGetCab(settings, "SecuritySettings");
    if (!security)
        return false;
    m_securitySettings.ReadFromCabinet(security);
    ASCab names = gASExtraHFT->ASCabGetCab(settings, "FilenameSettings");
    if (!names)
        return false;
    m_filenameSettings.ReadFromCabinet(names);
    ASCab output = gASExtraHFT->ASCabGetCab(settings, "OutputSettings");
    if (!output)
        return false;
    m_outputSettings.ReadFromCabinet(output);
    return true;
}

bool CSplitCommand::ReadFromCabinet(ASCab cab) {
    if (!cab)
        return false;
    bool complete = false;
    HostGuard([&] {
        // The mode is stored before its range is checked, so an out-of-range value stays in
        // SplitMode while the read reports failure.
        SplitMode = gASExtraHFT->ASCabGetInt(cab, "SplitMode", 0);
        if (SplitMode < kSplitEveryNPages || SplitMode > kSplitNone)
            return;
        ASCab settings = gASExtraHFT->ASCabGetCab(cab, "Settings");
        if (!settings)
            return;
        ReadSettingsGroups(settings);
        // Stored groups come from the sub-cabinets Doc0, Doc1 and so on, up to NumOutputFiles. A
        // missing or unreadable one ends the read as failed and keeps the groups already added.
        m_outputDocuments.RemoveAll();
        int n = gASExtraHFT->ASCabGetInt(cab, "NumOutputFiles", 0);
        for (int i = 0; i < n && i < kMaxOutputFiles; ++i) {
            char key[24];
            std::snprintf(key, sizeof key, "Doc%d", i);
            ASCab sub = gASExtraHFT->ASCabGetCab(cab, key);
            CGroupOfPageRanges group;
            if (!sub || !group.ReadFromCabinet(sub))
                return;
            m_outputDocuments.Add(group);
        }
        complete = true;
    });
    return complete;
}

// The path stored in the document's info comes first. Profile rules are tried only when no cabinet
// was loaded from that path, either because the file was missing (logged as a document error) or
// could not be read. A loaded cabinet that fails to parse still stops the fallback.
bool CSplitCommand::LoadDocumentSpecificSettings(CAcrobatDoc &doc) {
    auto loadFrom = [&](const CStringW &path, bool &loaded) {
        if (!PathExistsW(path)) {
            CStringW message;
            message.Format(u"File does not exist. Error loading document-specific settings from: %s", path.GetString());
            doc.AddError(message);
            return false;
        }
        ASCab cab = CabReadFromFileW(path);
        if (!cab)
            return false;
        loaded = true;
        bool ok = ReadFromCabinet(cab);
        // The cabinet is destroyed whether or not it parsed.
        HostGuard([&] { gASExtraHFT->ASCabDestroy(cab); });
        return ok;
    };
    bool loaded = false, result = false;
    CStringW path;
    if (doc.GetDocInfoW(kDocumentSettingsKey, path) && !path.IsEmpty())
        result = loadFrom(path, loaded);
    if (!loaded && !m_outputSettings.Profiles.IsEmpty() && FindSettingsPathByProfiles(doc.GetDoc(), path))
        result = loadFrom(path, loaded);
    return result;
}

// Searches the document with the profile rules. It takes as the settings path the description of
// the first profile, in list order, that has any hits.
bool CSplitCommand::FindSettingsPathByProfiles(PDDoc hostDoc, CStringW &path) {
    path.Empty();
    CAcrobatDoc doc(hostDoc, true);
    if (!doc.GetDoc() || m_outputSettings.Profiles.IsEmpty() || !doc.SearchRules(m_outputSettings.Profiles, false))
        return false;
    for (int i = 0; i < m_outputSettings.Profiles.GetSize(); ++i)
        if (!m_outputSettings.Profiles[i].m_hits.IsEmpty()) {
            path = m_outputSettings.Profiles[i].m_description;
            return true;
        }
    return false;
}

bool CSplitCommand::splitByMode(CAcrobatDoc &doc) {
    CSplitOutputSettings &out = m_outputSettings;
    switch (SplitMode) {
    case kSplitEveryNPages: return doc.SplitEveryNPages(m_outputDocuments, out.EqualPagesNumber, 0);
    case kSplitByBookmarks: {
        // Bookmark splits always set the index naming to 1.
        out.HTMLIndexNaming = 1;
        m_outputDocuments.RemoveAll();
        if (!doc.SplitByBookmarks(out.StartBookmarkLevel, out.EndBookmarkLevel, m_outputDocuments))
            return false;
        for (int i = 0; i < m_outputDocuments.GetSize(); ++i) {
            CGroupOfPageRanges &group = m_outputDocuments[i];
            // Names taken from bookmark titles are dropped unless titles are set to name the
            // files.
            if (!m_filenameSettings.UseBookmarkTitlesToNameFiles)
                group.Filename.Empty();
            if (m_filenameSettings.UseParentBookmarkTitles)
                group.Filename.Replace(u'\\', u'-');
        }
        return true;
    }
    // Applies the stored groups over all pages without clearing them first.
    case kSplitByGroups: return doc.ApplyRangeQueries(m_outputDocuments, 0, doc.GetNumPages() - 1);
    case kSplitBySeparators: {
        m_outputDocuments.RemoveAll();
        // Types 3 to 6 use the text-change query and never allow duplicate split pages. The
        // threshold is divided by 10000 here and multiplied back in FindSeparatorPages, so a
        // BlankImageThreshold of 5 means a 5 mm size tolerance.
        bool textChange = out.SeparatorType >= 3 && out.SeparatorType <= 6;
        return doc.SplitBySeparators(m_outputDocuments, out.SeparatorType, out.BlankImageThreshold / 10000.0,
                                 textChange ? out.TextChangeQuery : out.SeparatorQuery,
                                 textChange ? false : out.AllowDuplicateSplitPages);
    }
    // With no parts, Run then returns true before naming or extracting anything.
    case kSplitNone: m_outputDocuments.RemoveAll(); return true;
    default: return true;
    }
}

// Keeps the first MaxPagesPerDocument pages of each longer group: the range that crosses the cap
// is shortened, and every later range is removed. With a cap of 5 and ranges of 3, 4 and 2 pages,
// the group becomes 3 and 2. A range left with no pages is removed.
void CSplitCommand::capPartSizes() {
    int max = m_outputSettings.MaxPagesPerDocument;
    for (int g = 0; g < m_outputDocuments.GetSize(); ++g) {
        CGroupOfPageRanges &group = m_outputDocuments[g];
        if (group.GetTotalPages() <= max)
            continue;
        int sum = 0;
        for (int r = 0; r < group.GetSize(); ++r) {
            CRangeOfPages &range = group[r];
            if (sum + range.NumPages <= max) {
                sum += range.NumPages;
                continue;
            }
            int keep = max - sum;
            while (group.GetSize() > r + 1)
                group.RemoveRange(r + 1);
            if (keep > 0) {
                range.NumPages = keep;
                range.UpdateActualPages();
            } else {
                group.RemoveRange(r);
            }
            break;
        }
    }
}

// The default subject and body are set before the group's own e-mail values are read over them.
// Parts with e-mail turned off, or with no file on disk, are skipped. The group's Filename is the
// path passed on.
void CSplitCommand::mailParts() {
    if (!m_mailer)
        return; // no mail client installed
    for (int i = 0; i < m_outputDocuments.GetSize(); ++i) {
        const CGroupOfPageRanges &group = m_outputDocuments[i];
        CPartMail mail;
        mail.subject = "Attached Files";
        mail.body = "Please find attached document.";
        group.GetEmailTo(mail.to);
        group.GetEmailSubject(mail.subject);
        group.GetEmailBody(mail.body);
        mail.to.Trim();
        mail.subject.Trim();
        if (!group.IsEmailEnabled() || !PathExistsW(group.Filename))
            continue;
        mail.showDialog = group.IsEmailGui();
        group.GetEmailCc(mail.cc);
        group.GetEmailBcc(mail.bcc);
        mail.path = group.Filename;
        m_mailer(mail, m_mailerData);
    }
}

bool CSplitCommand::Run(CAcrobatDoc &doc) {
    if (!doc.GetDoc())
        return false;
    // Runs before the document's own settings are loaded, and its result does not stop the run.
    RunPreprocessingScript(doc);
    // A document names its own settings file: the user's settings decide whether it counts.
    if (m_outputSettings.UseDocumentSpecificSettings)
        LoadDocumentSpecificSettings(doc);
    CPartNamingState state;
    CStringW inputPath;
    doc.GetFilePathW(inputPath);
    // The input path is entered in the naming state before any part name is composed.
    ReserveUniqueFileName(state.paths, inputPath, true);
    CSplitFilenameSettings &fs = m_filenameSettings;
    if (fs.UseInputFolder)
        fs.OutPutFolder = GetFolderPathW(inputPath);
    fs.OutPutFolder.Trim();
    fs.BaseFilename.TrimRight();
    // TrimRight runs before "{space}" becomes a space, so a base name can end in spaces written as
    // "{space}".
    state.baseName = fs.BaseFilename;
    state.baseName.Replace(u"{space}", u" ");
    if (m_outputSettings.UpdateLinks) {
        CPageSelection all;
        CAcrobatDoc::LinkNamingCounts counts;
        // Links become named destinations before the document is split.
        doc.ConvertLinksToNamedDests(all, counts);
    }
    // The split modes leave host errors to their caller: one ends the run like a failed mode.
    bool split = false;
    if (!HostGuard([&] { split = splitByMode(doc); }) || !split)
        return false;
    const CGroupOfPageRanges &excluded = m_outputSettings.ExcludePageRanges;
    // Exclusion applies only when the exclude group has both a Filename and ranges.
    if (m_outputSettings.ApplyExcludePageRanges && !excluded.Filename.IsEmpty() && excluded.GetSize() > 0)
        for (int i = 0; i < m_outputDocuments.GetSize(); ++i)
            m_outputDocuments[i].RemoveOverlappingRanges(excluded);
    if (m_outputSettings.ExtractNPagesPerDocument)
        capPartSizes();
    // The folder gets a trailing backslash after trimming and before part names are composed. An
    // empty folder stays empty.
    if (!fs.OutPutFolder.IsEmpty() && fs.OutPutFolder.Right(1) != u"\\")
        fs.OutPutFolder += u"\\";
    // No parts ends the run as a success, with no files, indexes or mail.
    if (m_outputDocuments.IsEmpty())
        return true;
    GetAutoPrefix(doc, state.prefix);
    // There is one naming record per part, filled by index in part order. The index writers and
    // the batch file read these records.
    state.records.SetSize(m_outputDocuments.GetSize());
    for (int i = 0; i < m_outputDocuments.GetSize(); ++i)
        ComposePartFileName(doc, i, state);
    bool ok = doc.ExtractParts(m_outputDocuments, m_outputSettings, m_securitySettings);
    // The error log is written even when extraction failed.
    WriteErrorLog(doc);
    if (!ok)
        return false;
    if (m_outputSettings.CreateHTMLIndex) {
        WriteIndexHtml(doc, state.records);
        WriteTreeIndexHtml(doc, state.records);
        WriteIndexText(doc, state.records);
    }
    if (m_outputSettings.ExecuteWHS && !m_outputSettings.WSHCode.IsEmpty())
        RunBatchFile(m_outputSettings.WSHCode, doc, state.records);
    if (m_outputSettings.OpenOutputDocumentsInViewer)
        for (int i = 0; i < m_outputDocuments.GetSize() && i < kMaxViewerParts; ++i)
            OpenInViewer(m_outputDocuments[i].Filename);
    // Mail goes out last, after the part files exist.
    mailParts();
    return true;
}
