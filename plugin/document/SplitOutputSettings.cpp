#include "plugin/document/SplitSettings.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"

namespace {

constexpr int kMaxProfiles = 1000; // a settings file with more is damaged

bool outputCabBool(ASCab cab, const char *key, bool def) { return gASExtraHFT->ASCabGetBool(cab, key, def); }
int32_t outputCabInt(ASCab cab, const char *key, int32_t def) { return gASExtraHFT->ASCabGetInt(cab, key, def); }

} // namespace

CSplitOutputSettings::CSplitOutputSettings() : PreprocessingScript(CStringW(kDefaultPreprocessingScript)), WSHLanguage("VBScript") {
    ExcludePageRanges.Properties.InitHashTable(10);
}

bool CSplitOutputSettings::ReadFromCabinet(ASCab cab) {
    AllowDuplicateSplitPages = outputCabBool(cab, "AllowDuplicateSplitPages", false);
    ExcludePageRanges.ReadFromSubCabinet(cab, "ExcludePageRanges");
    Linearize = outputCabBool(cab, "Linearize", false);
    RemovePageLabels = outputCabBool(cab, "RemovePageLabels", false);
    TransferBookmarks = outputCabBool(cab, "TransferBookmarks", false);
    UpdateLinks = outputCabBool(cab, "UpdateLinks", false);
    CreateHTMLIndex = outputCabBool(cab, "CreateHTMLIndex", false);
    CreateCoverPage = outputCabBool(cab, "CreateCoverPage", false);
    PreserveFileVersion = outputCabBool(cab, "PreserveFileVersion", false);
    OpenOutputDocumentsInViewer = outputCabBool(cab, "OpenOutputDocumentsInViewer", false);
    EqualPagesNumber = outputCabInt(cab, "EqualPagesNumber", 1);
    StartBookmarkLevel = outputCabInt(cab, "StartBookmarkLevel", 1);
    EndBookmarkLevel = outputCabInt(cab, "EndBookmarkLevel", 1);
    SeparatorType = outputCabInt(cab, "SeparatorType", 0);
    BlankImageThreshold = outputCabInt(cab, "BlankImageThreshold", 40);
    MaxAllowedFileSize = outputCabInt(cab, "MaxAllowedFileSize", 2000000);
    HTMLIndexNaming = outputCabInt(cab, "HTMLIndexNaming", 0);
    ExtractNPagesPerDocument = outputCabBool(cab, "ExtractNPagesPerDocument", false);
    MaxPagesPerDocument = outputCabInt(cab, "MaxPagesPerDocument", 1);
    PadToEvenNumberOfPages = outputCabBool(cab, "PadToEvenNumberOfPages", false);
    DeletFirstPage = outputCabBool(cab, "DeletFirstPage", false);
    DeleteLastPage = outputCabBool(cab, "DeleteLastPage", false);
    CabGetStringA(JavaScriptCode, "JavaScriptCode", cab, "");
    ExecuteCode = outputCabBool(cab, "ExecuteCode", false);
    DeleteNonLocalBookmarks = outputCabBool(cab, "DeleteNonLocalBookmarks", true);
    CabGetStringA(WSHCode, "WSHCode", cab, "");
    CabGetStringA(WSHLanguage, "WSHLanguage", cab, "VBScript");
    ExecuteWHS = outputCabBool(cab, "ExecuteWHS", false);
    ApplyPreprocessingScript = outputCabBool(cab, "ApplyPreprocessingScript", false);
    CabGetStringW(PreprocessingScript, "PreprocessingScript", cab, CStringW(kDefaultPreprocessingScript));
    UseDocumentSpecificSettings = outputCabBool(cab, "UseDocumentSpecificSettings", false);
    Profiles.RemoveAll();
    if (ASCab profiles = gASExtraHFT->ASCabGetCab(cab, "Profiles")) {
        int n = outputCabInt(profiles, "Count", 0);
        for (int i = 0; i < n && i < kMaxProfiles; ++i) {
            char key[24];
            std::snprintf(key, sizeof key, "Item%d", i);
            CTextSearchRule rule;
            if (rule.ReadFromCabKey(profiles, key))
                Profiles.Add(rule);
        }
    }
    CabGetStringA(CoverDocumentPath, "CoverDocumentPath", cab, "");
    InsertCoverDocument = outputCabBool(cab, "InsertCoverDocument", false);
    CabGetStringA(AppendDocumentPath, "AppendDocumentPath", cab, "");
    AppendDocument = outputCabBool(cab, "AppendDocument", false);
    if (ASCab query = gASExtraHFT->ASCabGetCab(cab, "SeparatorQuery"))
        SeparatorQuery.ReadFromCabinet(query);
    if (ASCab query = gASExtraHFT->ASCabGetCab(cab, "TextChangeQuery"))
        TextChangeQuery.ReadFromCabinet(query);
    return true;
}
