// The texts and files of the table editors: the line grammar of a table text (key, comma, value,
// double quotes around a field that holds a comma), the table file (UTF-8 with a byte-order mark
// when written; UTF-8, UTF-16 or ANSI by its mark when read) and the blocked-address list file
// (ANSI text, one entry per line). Texts are the editors' own: line breaks are CR alone.
// Paths are in the plug-in's Windows form.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/shell/StringUtils.h"

namespace tables {

// What a file operation came to.
enum class FileResult { Ok, CannotOpen, ReadError, CannotCreate };

// ---- Line grammar -------------------------------------------------------------------------------

// Splits one line into fields: comma separators, double-quoted stretches (quotes dropped, a doubled
// quote gives one), no empty field after a comma that ends the line. The number of fields.
int ParseTableLine(const CStringW &line, CStringParser &parser);
// Field 2 (trimmed when asked), then a comma and each further field untrimmed; `joined` tells
// whether there were more than two fields.
CStringW JoinValueFields(const CStringParser &parser, bool trimSecond, bool &joined);
// A key as a table line shows it: in double quotes when it holds a comma (inner double quotes
// doubled, so that the key reads back as it is), else unchanged unless it holds a double quote,
// which is then quoted the same way.
CStringW KeyForDisplay(const CStringW &key);
// A field the grammar reads back unchanged: in double quotes, inner quotes doubled, when it holds a
// comma or a double quote; otherwise the field itself.
CStringW QuoteFieldIfNeeded(const CStringW &field);
// A field that the rebuild reads with the grammar and then strips of one pair of enclosing quotes
// (StripQuotesW), shown so that it comes back as it is: a field that such stripping would change
// gets a pair of double quotes of its own, then quoting as above.
CStringW StrippedFieldForDisplay(const CStringW &field);
// Letters A to Z lowered; every other character kept.
void LowerAsciiW(CStringW &text);
void LowerAsciiA(CStringA &text);

// ---- Editor texts -------------------------------------------------------------------------------

// The text as the editor keeps it: every CR LF and every LF becomes one CR.
CStringW ToEditorLineBreaks(const CStringW &text);
// Loaded or pasted lines after the current text: each line preceded by the line break, then blank
// lines collapsed.
CStringW AppendLines(const CStringW &current, const CArray<CStringW> &lines, const char16_t *lineBreak);
// The text with the second field of every line hidden (a line without a comma outside quotes hides
// what follows its first tab), for editors that show passwords only on request.
CStringW MaskSecondFields(const CStringW &text);

// ---- Table file ---------------------------------------------------------------------------------

// The lines of a table file, each trimmed of white space, empty ones dropped. CannotOpen when the
// file cannot be opened, ReadError when reading fails on the way (lines stay empty then).
FileResult ReadTableFile(const CStringW &path, CArray<CStringW> &lines);
// The text unchanged as UTF-8 after the mark EF BB BF, replacing any file of that name at once
// (a file beside it, then renamed). A secret table gets mode 0600. CannotCreate on any failure;
// an existing file is then left as it was.
FileResult WriteTableFile(const CStringW &path, const CStringW &text, bool secret);

// ---- Blocked-address list file ------------------------------------------------------------------

// Longest piece of a line that is one entry; a longer line gives several.
constexpr int kBlockedLinePiece = 1023;
// Trimmed of blank, tab, CR, LF, vertical tab and form feed at both ends; letters A to Z lowered.
CStringA NormaliseBlockedEntry(const CStringA &text);
// The entries of a list file in file order, normalised, empty ones dropped (duplicates kept: the
// editor skips what it holds). Lines end at LF or CR LF, Ctrl-Z (0x1A) ends the text, as text-mode
// reading has it; no byte-order mark is recognised.
FileResult ReadBlockedListFile(const CStringW &path, CArray<CStringA> &entries);
// Every entry followed by CR LF, no mark; replaces any file of that name at once.
FileResult WriteBlockedListFile(const CStringW &path, const CArray<CStringA> &entries);

} // namespace tables
