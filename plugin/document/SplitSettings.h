// The settings of a split run: how each part's file name is built (name parts, renaming rules,
// folder and case), what is done with each part and which index files are written, with their
// settings-cabinet form; and the placeholder expansion of custom name texts.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"
#include "plugin/document/LookupTable.h"
#include "plugin/document/PageRanges.h"
#include "plugin/document/TextSearchRule.h"

class CAcrobatDoc;

// How a name part makes its piece.
enum FileConstructionMode : int32_t {
    kNameNumber = 0,
    kNameLetter = 1,
    kNamePageRange = 2,
    kNamePageLabel = 3,
    kNamePageText = 4,
    kNameSearchHit = 5,
    kNameCustomText = 6,
    kNameInputName = 7,
    kNameLookup = 9,
};

// One element of an output file-name rule. Copies are deep.
class CFileNamePart {
public:
    CFileNamePart() { SearchQuery.UseRegExp = true; }
    bool ReadFromCabinet(ASCab cab);

    int32_t FileConstructionMode = 0;
    ASFixedRect PageRect;
    int32_t StartingNumber = 1;
    int32_t IncrementBy = 1;
    int32_t NumPadWithZeroes = 0;
    bool AddSpaceInFront = false;
    CPageTextQuery SearchQuery;
    CStringW CustomText;
    int32_t PageNumber = 0;
    CArray<CFileNamePart> Childs;
    CLookupTable LookupTable;
    bool ReplaceMissingValues = false;
    CStringW MissingValuesText;
};

// A search-and-replace rule applied to composed names.
class CFileRenameRule {
public:
    bool ReadFromCabinet(ASCab cab);
    // Plain replacement of every occurrence, or (UseRegex) a case-insensitive regular expression
    // with Replace as its template; false, and the text unchanged, when the pattern is bad.
    bool Apply(const CStringW &in, CStringW &out) const;

    CStringW Search;
    CStringW Replace;
    bool UseRegex = false;
    int32_t RuleIndex = 0;
};

class CSplitFilenameSettings {
public:
    CSplitFilenameSettings() { SetDefaults(); }
    void SetDefaults();
    bool ReadFromCabinet(ASCab cab);
    bool ApplyRenameRules(CStringW &text) const;
    bool GetNamePart(int index, CFileNamePart &part) const;

    bool UseInputFolder = false;
    bool OverwriteExistingFiles = true;
    CStringW OutPutFolder;
    CStringW BaseFilename;
    int32_t FileAutoPrefix = 1;
    bool CreateFolders = false;
    bool UseParentBookmarkTitles = false;
    bool UseBookmarkTitlesToNameFiles = true;
    int32_t PageNumber = 0;
    int32_t TextCase = 0;
    int32_t MaxLength = 100;
    bool RemoveNonAlphaNumericChars = false;
    bool UseRenamingRules = false;
    CArray<CFileRenameRule> RenameRules;
    CArray<CFileNamePart> NameParts;
};

// The placeholder's value ("<title>", "<year>", ... compared without regard to case); empty
// for a name it does not know. Without a document only dates, times, user and computer expand.
CStringW ExpandPlaceholder(CAcrobatDoc *doc, const CStringW &placeholder);
// Every "<name>" of the text replaced by its value; without a document the text stays.
void ExpandPlaceholders(CAcrobatDoc *doc, const CStringW &in, CStringW &out);
// A piece of a file name taken from a document (page text, labels, properties): folder
// separators and drive colons become "_", so that it cannot lead out of the output folder.
void MakeNameFragmentSafe(CStringW &text);

constexpr const char *kDefaultPreprocessingScript =
    "/* This script is going to be executed on the input document prior to splitting */\n"
    "/* Please enter Acrobat JavaScript code below */\n";

class CSplitOutputSettings {
public:
    CSplitOutputSettings();
    bool ReadFromCabinet(ASCab cab);

    bool Linearize = false;
    bool RemovePageLabels = false;
    bool TransferBookmarks = false;
    bool UpdateLinks = false;
    bool CreateHTMLIndex = false;
    bool CreateCoverPage = false;
    bool PreserveFileVersion = false;
    int32_t HTMLIndexNaming = 0; // 0 titles from the part names, 1 from the parts' titles
    bool OpenOutputDocumentsInViewer = false;
    int32_t EqualPagesNumber = 1;
    int32_t StartBookmarkLevel = 1;
    int32_t EndBookmarkLevel = 1;
    int32_t SeparatorType = 0;
    CPageTextQuery SeparatorQuery;
    CPageTextQuery TextChangeQuery;
    int32_t BlankImageThreshold = 40; // ten-thousandths
    int32_t MaxAllowedFileSize = 2000000;
    bool ExtractNPagesPerDocument = false;
    int32_t MaxPagesPerDocument = 100;
    bool PadToEvenNumberOfPages = false;
    bool DeletFirstPage = false;
    bool DeleteLastPage = false;
    bool DeleteNonLocalBookmarks = true;
    CStringA JavaScriptCode;
    bool ExecuteCode = false;
    CStringW PreprocessingScript;
    bool ApplyPreprocessingScript = false;
    bool UseDocumentSpecificSettings = false;
    CArray<CTextSearchRule> Profiles;
    bool AllowDuplicateSplitPages = false;
    CStringA WSHCode;
    CStringA WSHLanguage;
    bool ExecuteWHS = false;
    CStringA CoverDocumentPath;
    bool InsertCoverDocument = false;
    CStringA AppendDocumentPath;
    bool AppendDocument = false;
    bool ApplyExcludePageRanges = false; // set in code only
    CGroupOfPageRanges ExcludePageRanges;
};

// One line of the index files: a part's file name, title and depth.
struct CIndexFileRecordInfo {
    CStringA FileName;
    CStringA Title;
    int32_t Level = 0;
};
