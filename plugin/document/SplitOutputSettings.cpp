/*
 * Loads the split-output settings from a settings cabinet, one key at a time, and each missing key
 * falls back to the default written beside it. The constructor seeds the preprocessing script and
 * the script language, so an object that is never read still holds those defaults. Profiles are
 * rebuilt from numbered sub-cabinets under "Profiles". The two page-text queries are read only
 * when their own sub-cabinets exist.
 */
#include "plugin/document/SplitSettings.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"

namespace {

constexpr int kMaxProfiles = 1000; // a settings file with more is damaged

} // namespace

CSplitOutputSettings::CSplitOutputSettings() : PreprocessingScript(CStringW(kDefaultPreprocessingScript)), WSHLanguage("VBScript") {
    ExcludePageRanges.Properties.InitHashTable(10);
}

// Always returns true. Reading an empty cabinet sets every field read here back to its listed
// default, except SeparatorQuery and TextChangeQuery, which keep their earlier contents.
// ApplyExcludePageRanges is never touched.
bool CSplitOutputSettings::ReadFromCabinet(ASCab cab) {
    AllowDuplicateSplitPages = CabGetBool(cab, "AllowDuplicateSplitPages", false);
    ExcludePageRanges.ReadFromSubCabinet(cab, "ExcludePageRanges");
    Linearize = CabGetBool(cab, "Linearize", false);
    RemovePageLabels = CabGetBool(cab, "RemovePageLabels", false);
    TransferBookmarks = CabGetBool(cab, "TransferBookmarks", false);
    UpdateLinks = CabGetBool(cab, "UpdateLinks", false);
    CreateHTMLIndex = CabGetBool(cab, "CreateHTMLIndex", false);
    CreateCoverPage = CabGetBool(cab, "CreateCoverPage", false);
    PreserveFileVersion = CabGetBool(cab, "PreserveFileVersion", false);
    OpenOutputDocumentsInViewer = CabGetBool(cab, "OpenOutputDocumentsInViewer", false);
    EqualPagesNumber = CabGetInt(cab, "EqualPagesNumber", 1);
    StartBookmarkLevel = CabGetInt(cab, "StartBookmarkLevel", 1);
    EndBookmarkLevel = CabGetInt(cab, "EndBookmarkLevel", 1);
    SeparatorType = CabGetInt(cab, "SeparatorType", 0);
    BlankImageThreshold = CabGetInt(cab, "BlankImageThreshold", 40);
    MaxAllowedFileSize = CabGetInt(cab, "MaxAllowedFileSize", 2000000);
    HTMLIndexNaming = CabGetInt(cab, "HTMLIndexNaming", 0);
    ExtractNPagesPerDocument = CabGetBool(cab, "ExtractNPagesPerDocument", false);
    MaxPagesPerDocument = CabGetInt(cab, "MaxPagesPerDocument", 1);
    PadToEvenNumberOfPages = CabGetBool(cab, "PadToEvenNumberOfPages", false);
    DeletFirstPage = CabGetBool(cab, "DeletFirstPage", false);
    DeleteLastPage = CabGetBool(cab, "DeleteLastPage", false);
    CabGetStringA(JavaScriptCode, "JavaScriptCode", cab, "");
    ExecuteCode = CabGetBool(cab, "ExecuteCode", false);
    DeleteNonLocalBookmarks = CabGetBool(cab, "DeleteNonLocalBookmarks", true);
    CabGetStringA(WSHCode, "WSHCode", cab, "");
    CabGetStringA(WSHLanguage, "WSHLanguage", cab, "VBScript");
    ExecuteWHS = CabGetBool(cab, "ExecuteWHS", false);
    ApplyPreprocessingScript = CabGetBool(cab, "ApplyPreprocessingScript", false);
    CabGetStringW(PreprocessingScript, "PreprocessingScript", cab, CStringW(kDefaultPreprocessingScript));
    UseDocumentSpecificSettings = CabGetBool(cab, "UseDocumentSpecificSettings", false);
    // The list is emptied first, so a second read replaces the profiles instead of appending to
    // them; without a "Profiles" sub-cabinet the list stays empty.
    Profiles.RemoveAll();
    if (ASCab profiles = gASExtraHFT->ASCabGetCab(cab, "Profiles")) {
        int n = CabGetInt(profiles, "Count", 0);
        // Count is capped by kMaxProfiles, so a Count of 5000 reads only Item0 to Item999. A zero
        // or negative Count reads nothing.
        for (int i = 0; i < n && i < kMaxProfiles; ++i) {
            char key[24];
            // "Item" plus any int and its terminator fits in 24 bytes, and snprintf would truncate
            // rather than overrun anyway.
            std::snprintf(key, sizeof key, "Item%d", i);
            CTextSearchRule rule;
            // An ItemN that is missing is skipped without leaving a gap. For example, Count 3 with
            // Item1 absent yields two profiles, from Item0 and Item2, in that order.
            if (rule.ReadFromCabKey(profiles, key))
                Profiles.Add(rule);
        }
    }
    CabGetStringA(CoverDocumentPath, "CoverDocumentPath", cab, "");
    InsertCoverDocument = CabGetBool(cab, "InsertCoverDocument", false);
    CabGetStringA(AppendDocumentPath, "AppendDocumentPath", cab, "");
    AppendDocument = CabGetBool(cab, "AppendDocument", false);
    // A missing query sub-cabinet leaves that query as it was; it is not reset.
    if (ASCab query = gASExtraHFT->ASCabGetCab(cab, "SeparatorQuery"))
        SeparatorQuery.ReadFromCabinet(query);
    if (ASCab query = gASExtraHFT->ASCabGetCab(cab, "TextChangeQuery"))
        TextChangeQuery.ReadFromCabinet(query);
    return true;
}
