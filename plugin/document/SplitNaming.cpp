// The names of a split run's parts: the automatic prefix, the pieces of the name parts, and the
// composition of each part's path with its index record.
#include <algorithm>
#include <ctime>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/PageQueries.h"
#include "plugin/document/RegexTextUtils.h"
#include "plugin/document/RegularExpression.h"
#include "plugin/document/SplitCommand.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/StringUtils.h"
#include "plugin/shell/VersionInfo.h"

namespace {

// Caps the zero-padding width, so a large NumPadWithZeroes cannot build an oversized format.
constexpr int kMaxPadWidth = 40;

std::tm namingLocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

CStringW monthName(int month) {
    CStringW name;
    GetMonthName(name, month);
    return name;
}

// Used for prefix value 5. A CreationDate entry of the form D:YYYYMMDD… gives YYYY-MM-DD:
// characters 2 to 9, with dashes inserted at 4 and 7. Anything shorter is used without dashes.
// Without the entry the file's creation time is used, and "No Time" when that cannot be read.
CStringW creationDatePrefix(CAcrobatDoc &doc) {
    CStringW date;
    if (doc.GetDocInfoW("CreationDate", date)) {
        CStringW text = date.Mid(2, 8);
        if (text.GetLength() > 7) {
            text.Insert(4, u'-');
            text.Insert(7, u'-');
        }
        return text;
    }
    CStringA path;
    doc.GetFilePathA(path);
    int64_t creation = 0, access = 0, write = 0;
    if (!GetFileTimesA(path, creation, access, write))
        return CStringW(u"No Time");
    std::time_t t = std::time_t(creation);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return CStringW(text);
}

// Gives "No Bates" when the first page has no number. Otherwise it gives the first number, or the
// first and last numbers joined by a dash.
CStringW batesPrefix(CAcrobatDoc &doc, bool withLast) {
    CStringW first;
    if (!doc.GetBatesNumber(0, first) || first.IsEmpty())
        return CStringW(u"No Bates");
    if (!withLast)
        return first;
    CStringW last;
    doc.GetBatesNumber(doc.GetNumPages() - 1, last);
    return first + u"-" + last;
}

// Letters A..Z for parts 0..25, then AA, BB, ... for 26, 27, ...
CStringW letterPiece(int g) {
    // The letter repeats g/26+1 times, so 26 gives AA, 27 gives BB and 52 gives AAA.
    if (g < 0)
        return CStringW();
    return CStringW(char16_t(u'A' + g % 26), g / 26 + 1);
}

// Steps from StartingNumber by IncrementBy. Start 1, step 5 and g 2 give 11; with NumPadWithZeroes
// 3 the format becomes %03d, giving "011". A padding value below 1 means no padding.
CStringW numberPiece(const CFileNamePart &part, int g) {
    int value = part.StartingNumber + g * part.IncrementBy;
    CStringW piece;
    if (part.NumPadWithZeroes < 1) {
        piece.Format(u"%d", value);
    } else {
        CStringW format;
        format.Format(u"%dd", std::min(part.NumPadWithZeroes, kMaxPadWidth));
        piece.Format((CStringW(u"%0") + format).GetString(), value);
    }
    if (part.AddSpaceInFront)
        piece = CStringW(u" ") + piece;
    return piece;
}

// Every path step that is "." or ".." (blanks aside) becomes "_": a composed name stays below the
// folder it is put in.
void neutraliseDotSteps(CStringW &name) {
    // Splits at each backslash or slash, keeping the separators, and replaces only whole dot
    // steps: "a\..\b" becomes "a\_\b", while "a..b" is kept.
    CStringW out;
    int start = 0;
    for (int i = 0; i <= name.GetLength(); ++i) {
        if (i < name.GetLength() && name[i] != u'\\' && name[i] != u'/')
            continue;
        CStringW step = name.Mid(start, i - start);
        CStringW bare(step);
        bare.Trim();
        if (bare == u"." || bare == u"..")
            step = u"_";
        out += step;
        if (i < name.GetLength())
            out += name[i];
        start = i + 1;
    }
    name = out;
}

void cutToMaxLength(CStringW &name, int maxLength) { name.Truncate(std::max(maxLength, 0)); }

} // namespace

// Sets the run-wide prefix for values 1 to 11, 14 and 15, from the input's name, the clock,
// document info, the user or computer, or Bates numbers. Any other value leaves it empty. A
// missing value gets a fixed text such as "NoName" or "No Title".
void CSplitCommand::GetAutoPrefix(CAcrobatDoc &doc, CStringW &prefix) {
    prefix.Empty();
    std::tm now = namingLocalNow();
    int year = now.tm_year + 1900, month = now.tm_mon + 1, day = now.tm_mday;
    switch (m_filenameSettings.FileAutoPrefix) {
    case 1:
        doc.GetFileNameW(prefix, false);
        if (prefix.IsEmpty())
            prefix = u"NoName";
        break;
    case 2: prefix.Format(u"%s-%d-%d", monthName(month).GetString(), day, year); break;
    case 3:
        if (!doc.GetDocInfoW("Title", prefix))
            prefix = u"No Title";
        break;
    case 4:
        if (!doc.GetDocInfoW("Author", prefix))
            prefix = u"No Author";
        break;
    case 5: prefix = creationDatePrefix(doc); break;
    case 6: prefix.Format(u"%d-%s-%d", day, monthName(month).GetString(), year); break;
    case 7: prefix.Format(u"%s-%d", monthName(month).GetString(), year); break;
    case 8: prefix.Format(u"%d", year); break;
    case 9:
    case 10: {
        CStringA name;
        if (m_filenameSettings.FileAutoPrefix == 9)
            GetUserNameString(name);
        else
            GetComputerNameString(name);
        prefix = CStringW(name);
        break;
    }
    case 11:
        // %2d pads with a blank, not a zero, so hour 7 gives " 7h".
        prefix.Format(u"%d-%s-%d-%2dh-%2dm-%2ds", day, monthName(month).GetString(), year, now.tm_hour, now.tm_min,
                      now.tm_sec);
        break;
    case 14: prefix = batesPrefix(doc, true); break;
    case 15: prefix = batesPrefix(doc, false); break;
    default: break; // 0, negative, and the per-part values 12, 13 and 16
    }
    // Document properties and stamps are outside text: they name a file, never a folder.
    MakeNameFragmentSafe(prefix);
}

// Appends one piece per name part, in order, without clearing name first. An index outside the
// groups returns true and adds nothing. Number and letter pieces are computed; every other piece
// has its separators made safe.
bool CSplitCommand::BuildPartName(CAcrobatDoc &doc, int g, CStringW &name) {
    if (!doc.GetDoc())
        return false;
    if (g < 0 || g >= m_outputDocuments.GetSize())
        return true;
    const CGroupOfPageRanges &group = m_outputDocuments[g];
    for (int k = 0; k < m_filenameSettings.NameParts.GetSize(); ++k) {
        const CFileNamePart &part = m_filenameSettings.NameParts[k];
        CStringW piece;
        bool fromDocument = true;
        switch (part.FileConstructionMode) {
        case kNameNumber:
            piece = numberPiece(part, g);
            fromDocument = false;
            break;
        case kNameLetter:
            piece = letterPiece(g);
            fromDocument = false;
            break;
        case kNamePageRange: piece = CStringW(group.GetPartName()); break;
        case kNamePageLabel:
            // Uses the label of the group's first page, or the part's 1-based position when that
            // page has no label; an empty group adds nothing.
            if (group.GetSize() > 0) {
                doc.GetPageLabel(group[0].FirstPage, piece);
                if (piece.IsEmpty())
                    piece.Format(u"%d", g + 1);
            }
            break;
        case kNamePageText:
            if (group.GetSize() > 0) {
                // Reads the text inside PageRect on the page that lies PageNumber pages after the
                // group's first. When the read fails, the part's 1-based position is used instead.
                if (!doc.GetTextInRect(group[0].FirstPage + part.PageNumber, part.PageRect, piece, true))
                    piece.Format(u"%d", g + 1);
                piece.Trim();
            }
            break;
        // Searches only the group's first page, within Area when the area filter is on. The first
        // hit is used, trimmed; with no hit nothing is added.
        case kNameSearchHit:
            if (group.GetSize() > 0) {
                CArray<CSearchString> strings;
                CSearchString search;
                search.text = part.SearchQuery.Pattern;
                search.matchCase = part.SearchQuery.MatchCase;
                search.wholeWords = part.SearchQuery.WholeWords;
                strings.Add(search);
                CArray<CFindTextEntryW> hits;
                const ASFixedRect *area = part.SearchQuery.UseAreaFilter ? &part.SearchQuery.Area : nullptr;
                int page = group[0].FirstPage;
                if (doc.FindTextMatches(page, page, area, true, strings, hits) && hits.GetSize() > 0) {
                    piece = hits[0].text;
                    piece.Trim();
                }
            }
            break;
        case kNameCustomText: ExpandPlaceholders(&doc, part.CustomText, piece); break;
        case kNameInputName: doc.GetFileNameW(piece, false); break;
        // Adds no piece. It finds the first case-insensitive match of the pattern in the name
        // built so far and replaces that span. The replacement is the span's table value, or
        // MissingValuesText when the key is absent and ReplaceMissingValues is set. Example:
        // "Inv-042", pattern [0-9]+ and a table mapping 042 to North give "Inv-North".
        case kNameLookup: {
            CRegularExpression expression;
            int start = 0, length = 0;
            if (!expression.CompileNoCase(part.SearchQuery.Pattern) || !expression.Find(name, 0, 0, start, length) ||
                length <= 0)
                break;
            CStringW value;
            bool found = part.LookupTable.Lookup(name.Mid(start, length), value);
            if (!found && !part.ReplaceMissingValues)
                break;
            // The table's values are the user's own: they may name folders.
            name = name.Left(start) + (found ? value : part.MissingValuesText) + name.Mid(start + length);
            break;
        }
        default: break;
        }
        if (fromDocument)
            MakeNameFragmentSafe(piece);
        name += piece;
    }
    return true;
}

// Settles the path of part i and stores its index record at position i. A group that already has a
// Filename puts it between the prefix and base name and the built pieces, and may keep its
// folders. A group without one is named from the prefix, base name and pieces alone. Either way
// the name goes through state's registries and the part's own name is recased.
void CSplitCommand::ComposePartFileName(CAcrobatDoc &doc, int i, CPartNamingState &state) {
    if (i < 0 || i >= m_outputDocuments.GetSize())
        return;
    CSplitFilenameSettings &fs = m_filenameSettings;
    CGroupOfPageRanges &group = m_outputDocuments[i];
    int autoPrefix = fs.FileAutoPrefix;
    // Per-part prefixes: 12 is the page count in four digits (37 pages give "0037"). Values 13 and
    // 16 count from state.counter as "1 " or "0001 ". Other values leave state.prefix as it is.
    if (autoPrefix == 12)
        state.prefix.Format(u"%04d", group.GetTotalPages());
    else if (autoPrefix == 13)
        state.prefix.Format(u"%d ", state.counter++);
    else if (autoPrefix == 16)
        state.prefix.Format(u"%04d ", state.counter++);
    const CStringW orig = group.Filename;
    CStringW levelText, titleText;
    if (!orig.IsEmpty()) {
        CStringW sub;
        int slash = orig.Find(u'\\');
        // The given Filename's folder is kept only with CreateFolders and only when a backslash
        // comes after its first character.
        if (slash > 0 && fs.CreateFolders)
            sub = GetFolderPathW(orig);
        levelText = orig;
        CStringW built, name;
        BuildPartName(doc, i, built);
        // A built name that is itself a PDF path replaces the whole name, and it is also the text
        // the level is counted from.
        if (IsPdfPathW(built)) {
            name = built;
            levelText = built;
            group.Filename = built;
        } else {
            name = sub + state.prefix + state.baseName + orig + built;
            cutToMaxLength(name, fs.MaxLength);
            if (fs.RemoveNonAlphaNumericChars)
                KeepAlphaNumericW(name);
        }
        // A full path is used exactly as the group's Filename, with no dot-step check; a relative
        // name has its dot steps replaced.
        bool full = IsFullPathW(levelText);
        if (full)
            name = group.Filename;
        else
            neutraliseDotSteps(name);
        name = ReserveUniqueName(state.partNames, name);
        if (fs.UseRenamingRules)
            fs.ApplyRenameRules(name);
        CStringW path = full ? name : fs.OutPutFolder + name + u".pdf";
        MakeValidPathW(path, u'_', 2024);
        group.Filename = ReserveUniqueFileName(state.paths, path, fs.OverwriteExistingFiles);
        titleText = orig;
    } else {
        // Without a given Filename, the built pieces are reserved before the prefix and base name
        // are added. The trimmed result is used as it stands when it is a PDF path.
        CStringW built;
        BuildPartName(doc, i, built);
        built = ReserveUniqueName(state.partNames, built);
        CStringW full = state.prefix + state.baseName + built;
        full.Trim();
        if (IsPdfPathW(full)) {
            group.Filename = ReserveUniqueFileName(state.paths, full, fs.OverwriteExistingFiles);
            titleText = GetFileNameNoExtW(group.Filename);
        } else {
            CStringW name(full);
            cutToMaxLength(name, fs.MaxLength);
            if (fs.RemoveNonAlphaNumericChars)
                KeepAlphaNumericW(name);
            if (fs.UseRenamingRules)
                fs.ApplyRenameRules(name);
            // The title is the name made valid as a file name, trimmed and with dot steps
            // replaced; its backslashes also set the level.
            titleText = name;
            MakeValidFileNameW(titleText);
            titleText.Trim();
            neutraliseDotSteps(titleText);
            group.Filename =
                ReserveUniqueFileName(state.paths, fs.OutPutFolder + titleText + u".pdf", fs.OverwriteExistingFiles);
        }
        levelText = titleText;
    }
    // The case change is for the part's own name: file names here are case-sensitive, so the
    // output folder (or the folder of a full path) keeps its spelling.
    int keep = group.Filename.Left(fs.OutPutFolder.GetLength()) == fs.OutPutFolder && !fs.OutPutFolder.IsEmpty()
                   ? fs.OutPutFolder.GetLength()
                   : (IsFullPathW(group.Filename) ? group.Filename.ReverseFind(u'\\') + 1 : 0);
    // Example: with OutPutFolder "Out\" and Filename "Out\Part.pdf", keep is 4, so only "Part.pdf"
    // changes case.
    CStringW own = group.Filename.Mid(keep);
    ChangeCaseW(own, fs.TextCase);
    group.Filename = group.Filename.Left(keep) + own;
    CIndexFileRecordInfo record;
    record.FileName = CStringA(GetFileNameW(group.Filename));
    CStringW title;
    // With HTMLIndexNaming 1 the group's own Title is used, with angle brackets blanked when a
    // Filename was given. It falls back to titleText when empty; any other setting uses titleText.
    if (m_outputSettings.HTMLIndexNaming == 1) {
        title = group.Title;
        if (!orig.IsEmpty()) {
            title.Replace(u'<', u' ');
            title.Replace(u'>', u' ');
            title.Trim();
        }
        if (title.IsEmpty())
            title = titleText;
    } else {
        title = titleText;
    }
    record.Title = CStringA(title);
    // Level counts the backslashes in levelText, so a given Filename "Chapter\Section" is level 1.
    record.Level = CountBackslashesW(levelText);
    // SetAtGrow puts the record at index i, so records follow part order whatever order the parts
    // are named in.
    state.records.SetAtGrow(i, record);
}
