// One split run: an open input document written out as several part documents, by one of the
// split modes, named by the file-name rules, built by page extraction, with an error log and, on
// request, index files, a script over the parts, the parts opened in the viewer and e-mailed.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/document/SecuritySettings.h"
#include "plugin/document/SplitSettings.h"
#include "plugin/shell/PathUtils.h"

class CAcrobatDoc;

// Split modes.
constexpr int32_t kSplitEveryNPages = 0;
constexpr int32_t kSplitByBookmarks = 1;
constexpr int32_t kSplitByGroups = 2;
constexpr int32_t kSplitBySeparators = 3;
constexpr int32_t kSplitNone = 4;

// The document information key that names a document's own split-settings file.
constexpr const char *kDocumentSettingsKey = "Partivore_SplitDocument_Settings";

// What one run's naming keeps from part to part.
struct CPartNamingState {
    CNameRegistry paths;     // every path given out, the input's own first
    CNameRegistry partNames; // every composed name given out
    CStringW prefix;
    int counter = 1;
    CStringW baseName; // BaseFilename with "{space}" turned into blanks
    CArray<CIndexFileRecordInfo> records;
};

// Sends one part through the system's mail client: to, subject, body, the part's path, and the
// part's copy recipients and whether the client shows the message first. True when sent.
struct CPartMail {
    CStringA to, cc, bcc, subject, body;
    CStringW path;
    bool showDialog = false;
};
using PartMailer = bool (*)(const CPartMail &mail, void *userData);
// The mailer every run starts with: installed once at start by the module that owns the mail
// client (this one cannot reach it). Without one, parts are not e-mailed.
void SetDefaultPartMailer(PartMailer mailer, void *userData);

class CSplitCommand {
public:
    CSplitCommand();
    virtual ~CSplitCommand();

    bool Run(CAcrobatDoc &doc);
    bool RunPreprocessingScript(CAcrobatDoc &doc);

    // Settings readers.
    bool ReadSettingsGroups(ASCab settings);
    bool ReadFromCabinet(ASCab cab);
    bool LoadDocumentSpecificSettings(CAcrobatDoc &doc);
    bool FindSettingsPathByProfiles(PDDoc doc, CStringW &path);

    // Naming.
    void GetAutoPrefix(CAcrobatDoc &doc, CStringW &prefix);
    bool BuildPartName(CAcrobatDoc &doc, int partIndex, CStringW &name);
    void ComposePartFileName(CAcrobatDoc &doc, int partIndex, CPartNamingState &state);

    // Index files, the script over the parts and the error log.
    bool WriteIndexHtml(CAcrobatDoc &doc, const CArray<CIndexFileRecordInfo> &records);
    bool WriteTreeIndexHtml(CAcrobatDoc &doc, const CArray<CIndexFileRecordInfo> &records);
    bool WriteIndexText(CAcrobatDoc &doc, const CArray<CIndexFileRecordInfo> &records);
    bool RunBatchFile(const char *command, CAcrobatDoc &doc, const CArray<CIndexFileRecordInfo> &records);
    bool WriteErrorLog(CAcrobatDoc &doc);

    CSplitOutputSettings m_outputSettings;
    CSecuritySettings m_securitySettings;
    CSplitFilenameSettings m_filenameSettings;
    int32_t SplitMode = kSplitByGroups;
    CArray<CGroupOfPageRanges> m_outputDocuments;
    CStringA m_errorLogPath;
    // Where the parts' e-mails go: the default mailer at construction; null sends nothing.
    PartMailer m_mailer = nullptr;
    void *m_mailerData = nullptr;
    // Where the batch file goes: the user's documents folder when empty.
    CStringA m_batchFolder;
    // The batch file of the last run (empty when none was written).
    CStringA m_batchFilePath;

private:
    bool splitByMode(CAcrobatDoc &doc);
    void capPartSizes();
    void mailParts();
};

// The build date of this software as "Mmm dd yyyy".
const char *GetSoftwareBuildDate();
