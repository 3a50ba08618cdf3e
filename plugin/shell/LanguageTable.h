// The language table: texts looked up by "IDS_" keys, loaded once from "LanguageTable.lan" beside
// the plug-in (ANSI lines "key=text", "#" comments), with a default for every missing key.
#pragma once

#include "platform/framework/FrameworkString.h"

// Reads the file into the table; false when it cannot be opened (the table stays as it was).
bool LoadLanguageTable(const char *path);
void SetLanguageText(const char *key, const char *text);
// The table's text for the key, or the default; valid while the table lives.
const char *GetLanguageText(const char *key, const char *defaultText);
// Empties the table.
void ClearLanguageTable();
