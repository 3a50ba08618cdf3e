#include "plugin/document/SplitSettings.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"

namespace {

constexpr int kMaxProfiles = 1000; // a settings file with more is damaged

bool cabBool(ASCab cab, const char *key, bool def) { return gASExtraHFT->ASCabGetBool(cab, key, def); }
int32_t cabInt(ASCab cab, const char *key, int32_t def) { return gASExtraHFT->ASCabGetInt(cab, key, def); }

} // namespace

CSplitOutputSettings::CSplitOutputSettings() : PreprocessingScript(CStringW(kDefaultPreprocessingScript)), WSHLanguage("VBScript") {
    ExcludePageRanges.Properties.InitHashTable(10);
}

bool CSplitOutputSettings::ReadFromCabinet(ASCab cab) {
    AllowDuplicateSplitPages = cabBool(cab, "AllowDuplicateSplitPages", false);
    ExcludePageRanges.ReadFromSubCabinet(cab, "ExcludePageRanges");
    Linearize = cabBool(cab, "Linearize", false);
    RemovePageLabels = cabBool(cab, "RemovePageLabels", false);
    TransferBookmarks = cabBool(cab, "TransferBookmarks", false);
    UpdateLinks = cabBool(cab, "UpdateLinks", false);
    CreateHTMLIndex = cabBool(cab, "CreateHTMLIndex", false);
    CreateCoverPage = cabBool(cab, "CreateCoverPage", false);
    PreserveFileVersion = cabBool(cab, "PreserveFileVersion", false);
    OpenOutputDocumentsInViewer = cabBool(cab, "OpenOutputDocumentsInViewer", false);
    EqualPagesNumber = cabInt(cab, "EqualPagesNumber", 1);
    StartBookmarkLevel = cabInt(cab, "StartBookmarkLevel", 1);
    EndBookmarkLevel = cabInt(cab, "EndBookmarkLevel", 1);
    SeparatorType = cabInt(cab, "SeparatorType", 0);
    BlankImageThreshold = cabInt(cab, "BlankImageThreshold", 40);
    MaxAllowedFileSize = cabInt(cab, "MaxAllowedFileSize", 2000000);
    HTMLIndexNaming = cabInt(cab, "HTMLIndexNaming", 0);
    ExtractNPagesPerDocument = cabBool(cab, "ExtractNPagesPerDocument", false);
    MaxPagesPerDocument = cabInt(cab, "MaxPagesPerDocument", 1);
    PadToEvenNumberOfPages = cabBool(cab, "PadToEvenNumberOfPages", false);
    DeletFirstPage = cabBool(cab, "DeletFirstPage", false);
    DeleteLastPage = cabBool(cab, "DeleteLastPage", false);
    CabGetStringA(JavaScriptCode, "JavaScriptCode", cab, "");
    ExecuteCode = cabBool(cab, "ExecuteCode", false);
    DeleteNonLocalBookmarks = cabBool(cab, "DeleteNonLocalBookmarks", true);
    CabGetStringA(WSHCode, "WSHCode", cab, "");
    CabGetStringA(WSHLanguage, "WSHLanguage", cab, "VBScript");
    ExecuteWHS = cabBool(cab, "ExecuteWHS", false);
    ApplyPreprocessingScript = cabBool(cab, "ApplyPreprocessingScript", false);
    CabGetStringW(PreprocessingScript, "PreprocessingScript", cab, CStringW(kDefaultPreprocessingScript));
    UseDocumentSpecificSettings = cabBool(cab, "UseDocumentSpecificSettings", false);
    Profiles.RemoveAll();
    if (ASCab profiles = gASExtraHFT->ASCabGetCab(cab, "Profiles")) {
        int n = cabInt(profiles, "Count", 0);
        for (int i = 0; i < n && i < kMaxProfiles; ++i) {
            char key[24];
            std::snprintf(key, sizeof key, "Item%d", i);
            CTextSearchRule rule;
            if (rule.ReadFromCabKey(profiles, key))
                Profiles.Add(rule);
        }
    }
    CabGetStringA(CoverDocumentPath, "CoverDocumentPath", cab, "");
    InsertCoverDocument = cabBool(cab, "InsertCoverDocument", false);
    CabGetStringA(AppendDocumentPath, "AppendDocumentPath", cab, "");
    AppendDocument = cabBool(cab, "AppendDocument", false);
    if (ASCab query = gASExtraHFT->ASCabGetCab(cab, "SeparatorQuery"))
        SeparatorQuery.ReadFromCabinet(query);
    if (ASCab query = gASExtraHFT->ASCabGetCab(cab, "TextChangeQuery"))
        TextChangeQuery.ReadFromCabinet(query);
    return true;
}
