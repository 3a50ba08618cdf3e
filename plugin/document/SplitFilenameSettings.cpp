/*
 * Reads a split's file-name settings from an ASCab cabinet and turns some of them into text.
 * CSplitFilenameSettings::ReadFromCabinet reads the scalar options, then rename rules under Rule0,
 * Rule1, … and name parts under FileSuffix0, FileSuffix1, …. readNamePart reads each name part and
 * recurses through its Childs cabinet. Several texts exist as a narrow key and a wide key ending
 * in W, and readNarrowOrWide reads whichever one its caller picks. At naming time ApplyRenameRules
 * rewrites a name, and ExpandPlaceholders fills `<name>` tokens from the clock, the user or
 * computer, document info or Bates numbers.
 */
#include <ctime>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/RegularExpression.h"
#include "plugin/document/SplitSettings.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/ProcessRunner.h"

namespace {

// Bounds on what a cabinet can make this code read. The rule, name-part and child loops stop after
// 1000 entries. A part read at depth 16 gets no children, so at most 17 levels of parts are built.
constexpr int kMaxChildParts = 1000; // a settings file with more is damaged
constexpr int kMaxChildDepth = 16;

ASFixed nameCabFixed(ASCab cab, const char *key) {
    return gAcroSupportHFT->ASFloatToFixed(float(gASExtraHFT->ASCabGetDouble(cab, key, 0)));
}
bool cabHas(ASCab cab, const char *key) { return gASExtraHFT->ASCabKnown(cab, key); }

// A narrow text key widened, or the wide key, by which of the two the cabinet holds.
void readNarrowOrWide(ASCab cab, bool narrow, const char *narrowKey, const char *wideKey, CStringW &out) {
    if (narrow) {
        CStringA text;
        CabGetStringA(text, narrowKey, cab, "");
        out = CStringW(text);
    } else {
        CabGetStringW(out, wideKey, cab, CStringW());
    }
}

bool readNamePart(CFileNamePart &part, ASCab cab, int depth);

void readChilds(CFileNamePart &part, ASCab cab, int depth) {
    // Cleared first so that a part read twice keeps no old children. With no Childs cabinet, or at
    // the depth cap, the part ends with none.
    part.Childs.RemoveAll();
    ASCab childs = gASExtraHFT->ASCabGetCab(cab, "Childs");
    if (!childs || depth >= kMaxChildDepth)
        return;
    // Children sit under the keys "0", "1", …. An index with no cabinet is skipped, so the list
    // can be shorter than NumChilds.
    int n = CabGetInt(childs, "NumChilds", 0);
    if (n > kMaxChildParts)
        n = kMaxChildParts;
    for (int i = 0; i < n; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%d", i);
        ASCab child = gASExtraHFT->ASCabGetCab(childs, key);
        if (!child)
            continue;
        CFileNamePart c;
        readNamePart(c, child, depth + 1);
        part.Childs.Add(c);
    }
}

bool readNamePart(CFileNamePart &part, ASCab cab, int depth) {
    // Values of 10 and above fall back to 0; negative values are kept as read.
    part.FileConstructionMode = CabGetInt(cab, "FileConstructionMode", 0);
    if (part.FileConstructionMode >= 10)
        part.FileConstructionMode = 0;
    part.StartingNumber = CabGetInt(cab, "StartingNumber", 1);
    part.IncrementBy = CabGetInt(cab, "IncrementBy", 1);
    part.NumPadWithZeroes = CabGetInt(cab, "NumPadWithZeroes", 0);
    part.AddSpaceInFront = CabGetBool(cab, "AddSpaceInFront", false);
    part.PageNumber = CabGetInt(cab, "PageNumber", 0);
    part.PageRect.left = nameCabFixed(cab, "PageRectLeft");
    part.PageRect.top = nameCabFixed(cab, "PageRectTop");
    part.PageRect.right = nameCabFixed(cab, "PageRectRight");
    part.PageRect.bottom = nameCabFixed(cab, "PageRectBottom");
    // The wide CustomTextW is used whenever the cabinet has it; otherwise the narrow CustomText is
    // widened.
    readNarrowOrWide(cab, !cabHas(cab, "CustomTextW"), "CustomText", "CustomTextW", part.CustomText);
    part.ReplaceMissingValues = CabGetBool(cab, "ReplaceMissingValues", false);
    CabGetStringW(part.MissingValuesText, "MissingValuesText", cab, CStringW());
    CLookupTable &table = part.LookupTable;
    table.SearchAndReplaceBeforeLookup = CabGetBool(cab, "SearchAndReplaceBeforeLookup", false);
    CabGetStringW(table.SearchRegexBeforeLookup, "SearchRegexBeforeLookup", cab, CStringW());
    CabGetStringW(table.ReplaceRegexBeforeLookup, "ReplaceRegexBeforeLookup", cab, CStringW());
    // A LookupTable string-map cabinet wins over the LookupTableText form. Only this branch clears
    // the map before filling it.
    if (cabHas(cab, "LookupTable")) {
        table.Map.RemoveAll();
        CabGetStringMapW("LookupTable", cab, table.Map);
    } else {
        CStringW text;
        CabGetStringW(text, "LookupTableText", cab, CStringW());
        table.LoadFromText(text);
    }
    // Without a SearchQuery cabinet the part gets an empty pattern with regular expressions
    // switched on.
    if (ASCab query = gASExtraHFT->ASCabGetCab(cab, "SearchQuery")) {
        part.SearchQuery.ReadFromCabinet(query);
    } else {
        part.SearchQuery.Pattern.Empty();
        part.SearchQuery.UseRegExp = true;
    }
    readChilds(part, cab, depth);
    return true;
}

struct LocalNow {
    int year, month, day, hour, minute, second;
};

// Returns local time as calendar values, since tm_year counts from 1900 and tm_mon from 0.
LocalNow localNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

CStringW formatInt(const char16_t *format, int value) {
    CStringW out;
    out.Format(format, value);
    return out;
}

// A negative page, a failed read or an empty number all give "No Bates". A negative page is what
// the last page of a document with no pages becomes.
CStringW batesOrNone(CAcrobatDoc &doc, int page) {
    CStringW text;
    if (page < 0 || !doc.GetBatesNumber(page, text) || text.IsEmpty())
        return CStringW(u"No Bates");
    return text;
}

} // namespace

// Turns each backslash, slash and colon into an underscore, so outside text cannot add a folder
// level or a drive: "a/b:c" becomes "a_b_c".
void MakeNameFragmentSafe(CStringW &text) {
    for (char16_t &c : text.Str())
        if (c == u'\\' || c == u'/' || c == u':')
            c = u'_';
}

bool CFileNamePart::ReadFromCabinet(ASCab cab) { return readNamePart(*this, cab, 0); }

// Both texts are read narrow exactly when the narrow Search key exists, so Replace always takes
// the same form as Search.
bool CFileRenameRule::ReadFromCabinet(ASCab cab) {
    readNarrowOrWide(cab, cabHas(cab, "Search"), "Search", "SearchW", Search);
    readNarrowOrWide(cab, cabHas(cab, "Search"), "Replace", "ReplaceW", Replace);
    UseRegex = CabGetBool(cab, "UseRegex", false);
    RuleIndex = CabGetInt(cab, "RuleIndex", 0);
    return true;
}

// Plain rules replace every occurrence of Search and leave the text alone when Search is empty.
// Regex rules compile case-insensitively. A pattern that fails to compile returns false with out
// still equal to in. A failed ReplaceAll also leaves out unchanged, but returns true.
bool CFileRenameRule::Apply(const CStringW &in, CStringW &out) const {
    out = in;
    if (!UseRegex) {
        if (!Search.IsEmpty())
            out.Replace(Search, Replace);
        return true;
    }
    CRegularExpression expression;
    if (!expression.CompileNoCase(Search))
        return false;
    CStringW replaced;
    if (expression.ReplaceAll(Replace, in, replaced))
        out = replaced;
    return true;
}

void CSplitFilenameSettings::SetDefaults() {
    UseInputFolder = false;
    OverwriteExistingFiles = true;
    OutPutFolder.Empty();
    BaseFilename = u"Doc";
    FileAutoPrefix = 1;
    CreateFolders = false;
    UseParentBookmarkTitles = false;
    UseBookmarkTitlesToNameFiles = true;
    PageNumber = 0;
    TextCase = 0;
    MaxLength = 100;
    RemoveNonAlphaNumericChars = false;
    UseRenamingRules = false;
    RenameRules.RemoveAll();
    NameParts.RemoveAll();
}

// BaseFilename is emptied first, so an absent key leaves it empty rather than "Doc". Whether the
// narrow BaseFilename key exists decides the form of both OutPutFolder and BaseFilename.
bool CSplitFilenameSettings::ReadFromCabinet(ASCab cab) {
    BaseFilename.Empty();
    UseInputFolder = CabGetBool(cab, "UseInputFolder", false);
    OverwriteExistingFiles = CabGetBool(cab, "OverwriteExistingFiles", true);
    bool narrow = cabHas(cab, "BaseFilename");
    readNarrowOrWide(cab, narrow, "OutPutFolder", "OutPutFolderW", OutPutFolder);
    readNarrowOrWide(cab, narrow, "BaseFilename", "BaseFilenameW", BaseFilename);
    FileAutoPrefix = CabGetInt(cab, "FileAutoPrefix", 0);
    if (FileAutoPrefix > 16)
        FileAutoPrefix = 0;
    CreateFolders = CabGetBool(cab, "CreateFolders", false);
    UseParentBookmarkTitles = CabGetBool(cab, "UseParentBookmarkTitles", false);
    UseBookmarkTitlesToNameFiles = CabGetBool(cab, "UseBookmarkTitlesToNameFiles", true);
    PageNumber = CabGetInt(cab, "PageNumber", 0);
    TextCase = CabGetInt(cab, "TextCase", 0);
    MaxLength = CabGetInt(cab, "MaxLength", 100);
    RemoveNonAlphaNumericChars = CabGetBool(cab, "RemoveNonAlphaNumericChars", false);
    UseRenamingRules = CabGetBool(cab, "UseRenamingRules", false);
    int rules = CabGetInt(cab, "NumRenameRules", 0);
    for (int i = 0; i < rules && i < kMaxChildParts; ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "Rule%d", i);
        if (ASCab sub = gASExtraHFT->ASCabGetCab(cab, key)) {
            CFileRenameRule rule;
            rule.ReadFromCabinet(sub);
            RenameRules.Add(rule);
        }
    }
    NameParts.RemoveAll();
    int parts = CabGetInt(cab, "NumFileSuffixes", 0);
    for (int i = 0; i < parts && i < kMaxChildParts; ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "FileSuffix%d", i);
        if (ASCab sub = gASExtraHFT->ASCabGetCab(cab, key)) {
            CFileNamePart part;
            part.ReadFromCabinet(sub);
            NameParts.Add(part);
        }
    }
    // Taken only when the count of FileSuffix entries is below 1 and the settings hold a
    // SearchQuery. The whole settings cabinet is then read as a single name part.
    if (parts < 1 && cabHas(cab, "SearchQuery")) {
        // The older layout kept its one name part in the settings themselves.
        CFileNamePart part;
        part.ReadFromCabinet(cab);
        NameParts.Add(part);
    }
    return true;
}

// Each rule runs on the previous rule's output, in array order. Apply copies its input before
// compiling, so a rule whose pattern fails leaves the text as it was. Returns true in every case.
bool CSplitFilenameSettings::ApplyRenameRules(CStringW &text) const {
    for (int i = 0; i < RenameRules.GetSize(); ++i) {
        CStringW out;
        RenameRules[i].Apply(text, out);
        text = out;
    }
    return true;
}

bool CSplitFilenameSettings::GetNamePart(int index, CFileNamePart &part) const {
    if (index < 0 || index >= NameParts.GetSize())
        return false;
    part = NameParts[index];
    return true;
}

// Lowercases the token first, so "<Year>" and "<year>" give the same value, and reads the clock on
// each call. Clock, user and computer values need no document. Document-info, page-count and Bates
// tokens give an empty string when doc is null, and so does an unknown token. Example: month 4
// gives "04".
CStringW ExpandPlaceholder(CAcrobatDoc *doc, const CStringW &placeholder) {
    CStringW name(placeholder);
    name.MakeLower();
    LocalNow now = localNow();
    if (name == u"<year>")
        return formatInt(u"%d", now.year);
    if (name == u"<month>")
        return formatInt(u"%02d", now.month);
    if (name == u"<day>")
        return formatInt(u"%02d", now.day);
    if (name == u"<hour>")
        return formatInt(u"%02d", now.hour);
    if (name == u"<minute>")
        return formatInt(u"%02d", now.minute);
    if (name == u"<second>")
        return formatInt(u"%02d", now.second);
    if (name == u"<user>" || name == u"<computer>") {
        CStringA text;
        if (name == u"<user>")
            GetUserNameString(text);
        else
            GetComputerNameString(text);
        return CStringW(text);
    }
    if (!doc)
        return CStringW();
    CStringW value;
    if (name == u"<title>")
        doc->GetDocInfoW("Title", value);
    else if (name == u"<subject>")
        doc->GetDocInfoW("Subject", value);
    else if (name == u"<author>")
        doc->GetDocInfoW("Author", value);
    else if (name == u"<pagecount>")
        value = formatInt(u"%d", doc->GetNumPages());
    else if (name == u"<bates_start>")
        value = batesOrNone(*doc, 0);
    else if (name == u"<bates_end>")
        value = batesOrNone(*doc, doc->GetNumPages() - 1);
    return value;
}

// With a null doc the text is copied unchanged, clock tokens included. Otherwise every bracketed
// run of letters and underscores is matched case-insensitively. Each match is replaced wherever it
// occurs, so an unknown token such as "<foo>" disappears, and "Report <year>" becomes "Report "
// followed by the year.
void ExpandPlaceholders(CAcrobatDoc *doc, const CStringW &in, CStringW &out) {
    out = in;
    if (!doc)
        return;
    CRegularExpression expression;
    if (!expression.CompileNoCase(u"<[a-z_]+>"))
        return;
    CArray<CStringW> matches;
    expression.FindAll(in, matches);
    for (int i = 0; i < matches.GetSize(); ++i) {
        CStringW value = ExpandPlaceholder(doc, matches[i]);
        out.Replace(matches[i], value);
    }
}
