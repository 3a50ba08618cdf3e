// The dialogs the settings pages open on the configuration's tables (blocked addresses,
// file-name and keyword mappings, file passwords, default attachments) and the report of a
// failed account test. Tests put scripted ones in place; without them the plug-in's own dialogs run.
#pragma once

#include <functional>
#include <string>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkMap.h"
#include "plugin/mailjob/FileAttachment.h"

class CKeywordDictionary;
class CStringListMap;

namespace ui {

// How the keyword editor presents one of the two dictionaries.
struct KeywordEditorTexts {
    std::string caption;
    std::string instruction;
    std::string example; // lines separated by "\r\n"
    std::string helpTopic;
    bool passwordMode = false; // values are passwords, not checked as e-mail addresses
};

struct SettingsTableEditors {
    // Each returns true when the editor closed with OK. The blocked-address and attachment
    // editors work on the copy they are given; the others change the table itself on OK.
    std::function<bool(CMapStringToString &blocked)> blockedEmails;
    std::function<bool(CStringListMap &mapping)> filenameMapping;
    std::function<bool(CKeywordDictionary &dictionary, const KeywordEditorTexts &texts)> keywordMapping;
    std::function<bool(CMapStringToStringW &filePasswords)> filePasswords;
    std::function<bool(CArray<CFileAttachment> &attachments)> attachments;
    // A text report (several lines) in its own dialog.
    std::function<void(const std::string &text)> errorReport;
};

// The replacements in place; a missing one means the plug-in's own dialog.
SettingsTableEditors &TableEditors();

bool EditBlockedEmails(CMapStringToString &blocked);
bool EditFilenameMapping(CStringListMap &mapping);
bool EditKeywordMapping(CKeywordDictionary &dictionary, const KeywordEditorTexts &texts);
bool EditFilePasswords(CMapStringToStringW &filePasswords);
bool EditAttachments(CArray<CFileAttachment> &attachments);
void ShowErrorReport(const std::string &text);

} // namespace ui
