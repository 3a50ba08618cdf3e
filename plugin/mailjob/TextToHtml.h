// The HTML form of a plain-text message body, applied by every send step when the
// configuration sends HTML.
#pragma once

#include "platform/framework/FrameworkString.h"

// Blanks and tabs become non-breaking spaces and line feeds line breaks, unless the body holds
// "tolvane-nowhitespace" or "tolvane-nobreaks"; "tolvane-html" leaves out the html and body
// wrapper. "&", "<" and ">" are always escaped: bodies carry text taken from documents, which
// must never become live markup in the recipient's mail client.
void ConvertTextToHtml(const CStringW &body, CStringW &result);
