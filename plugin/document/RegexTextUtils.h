// Text and path tests of the plug-in that are made of regular expressions.
#pragma once

#include "platform/framework/FrameworkString.h"

// True when the whole text is a full path of a PDF file: a drive letter and colon (which a POSIX
// path in the plug-in's form, "\dir\file.pdf", does without), then backslash-led parts of
// characters other than ':*?<>|"', ending in ".pdf", letter case ignored.
bool IsPdfPathW(const CStringW &path);

// Every run of line breaks that encloses only blanks and tabs becomes one carriage return; line
// breaks at the very start and end go.
void CollapseBlankLinesW(CStringW &text);
