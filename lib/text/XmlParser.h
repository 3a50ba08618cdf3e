// XML text to a tree (one forward pass, no recursion). Lenient as the library's callers expect:
// unknown markup is skipped, end tags close the open element by position, element text is kept
// exactly as written. Input that ends while an element, tag, comment, CDATA section or
// declaration is still open is a failure, never a partial tree; so is nesting deeper than
// kMaxXmlDepth. No entity is expanded beyond the predefined ones in attribute values, and
// nothing outside the text (external entities, DTDs) is ever read.
#pragma once

#include "lib/text/XmlTree.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class ParseEngine;

constexpr int32_t kMaxXmlDepth = 10000;

// The root of a new document (the caller deletes its TreeInfo); null for empty input, malformed
// input as described above, or when memory runs out.
TreeNode *parseXmlToTree(const StringBuffer &text, LogBase *log, bool autoTrim, bool replaceDuplicateAttrs,
                         bool lowerCaseAttrNames);
TreeNode *parseXmlFileToTree(const char *utf8Path, LogBase *log, bool autoTrim, bool replaceDuplicateAttrs,
                             bool lowerCaseAttrNames);
TreeNode *parseXmlFromEngine(ParseEngine &engine, LogBase *log, bool autoTrim, bool replaceDuplicateAttrs,
                             bool lowerCaseAttrNames);
// The attributes of an XML declaration from the engine's cursor; a set is made when none is given
// (and deleted again when it stays empty). Returns the set used, or null.
AttributeSet *parseXmlDeclAttributes(ParseEngine &engine, AttributeSet *set, LogBase *log);

} // namespace vorlane
