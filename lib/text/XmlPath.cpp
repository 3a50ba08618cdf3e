// The XML object's path language: '|'-separated steps from the object's node, evaluated one
// after another without recursion; descendant searches walk breadth-first through queues.
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/text/ClsXml.h"

#include <cstdlib>
#include <cstring>

namespace vorlane {

namespace {

// Failure messages of the path language are written only to verbose logs.
TreeNode *stepFailed(LogBase &log, const char *message)
{
    // Returns null so a caller can report a failed step and yield its result in one statement; a
    // null message logs nothing.
    if (message != nullptr && log.isVerbose())
        log.logError(message);
    return nullptr;
}

void verboseData(LogBase &log, const char *tag, const char *value)
{
    if (log.isVerbose())
        log.logData(tag, value);
}

// Reads a signed decimal index with leading blanks; false when there are no digits.
bool readIndex(const char *p, int32_t &value)
{
    // Parsing stops at the first non-digit, so in "3]" only the 3 is read and the closing bracket
    // is never checked.
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits stop being added once v reaches 2147483647, so the 64-bit value stays below about
        // 21474836469 and cannot overflow however long the digit run is.
        if (v < 0x7FFFFFFF)
            v = v * 10 + (*p - '0');
        ++p;
    }
    // Clamps to the int32 range: "5000000000" gives 2147483647 and "-5000000000" gives
    // -2147483647.
    if (v > 0x7FFFFFFF)
        v = 0x7FFFFFFF;
    value = static_cast<int32_t>(negative ? -v : v);
    return true;
}

} // namespace

// One step of a path; null when it fails.
static TreeNode *evaluateStep(TreeNode *node, const StringBuffer &part, bool create, const int32_t ijk[3],
                              LogBase &log)
{
    const char *cmd = part.getString();
    verboseData(log, "cmd", cmd);
    // An empty step leaves the node where it is, so "a||b" walks the same as "a|b".
    if (part.isEmpty())
        return node;
    if (part.equals("..") || part.equals("++") || part.equals("--")) {
        if (!node->isValid())
            return stepFailed(log, "invalid element.");
        // Only the first character is needed here, because the three accepted steps differ there:
        // '.' goes to the parent, '+' to the next sibling, otherwise to the previous sibling.
        if (cmd[0] == '.')
            return node->getParent() != nullptr ? node->getParent() : stepFailed(log, "no parent element.");
        if (cmd[0] == '+')
            return node->nextSibling() != nullptr ? node->nextSibling() : stepFailed(log, "no next sibling.");
        return node->prevSibling() != nullptr ? node->prevSibling() : stepFailed(log, "no previous sibling.");
    }
    if (part.beginsWith("/T/")) {
        if (!node->isValid())
            return stepFailed(log, "Invalid XML node.");
        TreeNode *found = node->searchTag(cmd + 3);
        return found != nullptr ? found : stepFailed(log, "No descendent with this tag.");
    }
    // "/C/tag,content" splits at the first comma only, so the content may itself contain commas;
    // with no comma the content searched for is empty.
    if (part.beginsWith("/C/")) {
        if (!node->isValid())
            return stepFailed(log, "Invalid XML node.");
        StringBuffer tag;
        StringBuffer content;
        const char *rest = cmd + 3;
        const char *comma = std::strchr(rest, ',');
        if (comma != nullptr) {
            tag.appendN(rest, static_cast<uint32_t>(comma - rest));
            content.append(comma + 1);
        } else {
            tag.append(rest);
        }
        verboseData(log, "tag", tag.getString());
        verboseData(log, "content", content.getString());
        TreeNode *found = node->searchTagContent(tag.getString(), content.getString());
        return found != nullptr ? found : stepFailed(log, "No descendent with this tag and content.");
    }
    if (part.beginsWith("/A/")) {
        if (!node->isValid())
            return stepFailed(log, "Invalid XML node.");
        const char *rest = cmd + 3;
        const char *c1 = std::strchr(rest, ',');
        const char *c2 = c1 != nullptr ? std::strchr(c1 + 1, ',') : nullptr;
        // "/A/tag,attr,value" needs two commas, and the value is everything after the second. A
        // malformed step is logged even when logging is not verbose.
        if (c2 == nullptr) {
            log.logData("InvalidCmd", cmd);
            return nullptr;
        }
        StringBuffer tag;
        StringBuffer attrName;
        tag.appendN(rest, static_cast<uint32_t>(c1 - rest));
        attrName.appendN(c1 + 1, static_cast<uint32_t>(c2 - c1 - 1));
        verboseData(log, "tag", tag.getString());
        verboseData(log, "attrName", attrName.getString());
        verboseData(log, "attrValue", c2 + 1);
        TreeNode *found = node->searchTagAttr(tag.getString(), attrName.getString(), true, c2 + 1);
        return found != nullptr ? found : stepFailed(log, "No descendent with this tag and attribute + value.");
    }
    if (!node->isValid())
        return stepFailed(log, "Invalid child node.");
    // "item[2]" selects the third child tagged "item"; [i], [j] and [k] use the object's stored
    // indices, chosen by the first letter after the bracket alone, and [*] means past the end.
    if (const char *bracket = std::strchr(cmd, '[')) {
        StringBuffer tag;
        tag.appendN(cmd, static_cast<uint32_t>(bracket - cmd));
        tag.trimWhitespace();
        verboseData(log, "cmdWithoutIndex", tag.getString());
        char c = bracket[1];
        bool pastEnd = false;
        int32_t index = 0;
        if (c == 'i' || c == 'I') {
            index = ijk[0];
        } else if (c == 'j' || c == 'J') {
            index = ijk[1];
        } else if (c == 'k' || c == 'K') {
            index = ijk[2];
        } else if (c == '*') {
            pastEnd = true;
        } else if (!readIndex(bracket + 1, index)) {
            return stepFailed(log, "Invalid array index.");
        }
        if (log.isVerbose())
            log.logDataInt("idx", index);
        // The index is compared with the count of all children, not only those with the tag. When
        // not creating, this fails without any log message, and a negative index passes the check.
        if ((pastEnd || index >= node->getNumChildren()) && !create)
            return nullptr;
        // With no tag, "[3]" is simply the fourth child of any tag, and nothing is ever created
        // for it.
        if (tag.isEmpty()) {
            TreeNode *child = pastEnd ? nullptr : node->getChild(index);
            return child != nullptr ? child : stepFailed(log, "No child with this tag.");
        }
        // "[*]" in creating mode always appends a new element, as an index past the end would.
        TreeNode *child = pastEnd ? nullptr : node->findNthChild(index, tag.getString());
        if (child != nullptr)
            return child;
        if (!create)
            return stepFailed(log, "No child with this tag.");
        // Creation appends a child with the tag. With "item[5]" and only two "item" children, one
        // new element is added, not enough to make index 5 exist.
        return TreeNode::createChild(node, tag.getString(), nullptr);
    }
    // "{text}" picks a child by its content alone. The tag written before the brace is only
    // logged, and a missing closing brace fails the step.
    if (const char *brace = std::strchr(cmd, '{')) {
        const char *close = std::strchr(brace + 1, '}');
        StringBuffer before;
        before.appendN(cmd, static_cast<uint32_t>(brace - cmd));
        verboseData(log, "cmdWithoutContent", before.getString());
        if (close == nullptr)
            return stepFailed(log, "No child with this content.");
        StringBuffer content;
        content.appendN(brace + 1, static_cast<uint32_t>(close - brace - 1));
        verboseData(log, "cmdContent", content.getString());
        TreeNode *child = node->findChildWithContent(0, content.getString());
        return child != nullptr ? child : stepFailed(log, "No child with this content.");
    }
    // A leading digit makes the step a child index: "2abc" is read by atoi as child 2.
    if (cmd[0] >= '0' && cmd[0] <= '9') {
        TreeNode *child = node->getChild(std::atoi(cmd));
        return child != nullptr ? child : stepFailed(log, "No child with this tag.");
    }
    TreeNode *child = node->findChild(cmd);
    if (child != nullptr)
        return child;
    if (create)
        child = TreeNode::createChild(node, cmd, nullptr);
    return child != nullptr ? child : stepFailed(log, "No child with this tag.");
}

TreeNode *ClsXml::navigatePath(const char *path, bool lastIsReturnCommand, bool create, StringBuffer &returnCommand,
                               LogBase &log)
{
    // Cleared first, so a null path or tree leaves no return command from an earlier call.
    returnCommand.clear();
    if (path == nullptr || m_tree == nullptr)
        return nullptr;
    LogContextExitor context(log, "navigatePath", log.isVerbose());
    verboseData(log, "path", path);
    const char *end = path + std::strlen(path);
    // With "a|b|*", "*" becomes the return command and only "a|b" is walked. A path with no '|' is
    // entirely a command, so end equals path and no step runs.
    if (lastIsReturnCommand) {
        const char *bar = std::strrchr(path, '|');
        const char *cmd = bar != nullptr ? bar + 1 : path;
        returnCommand.append(cmd);
        end = bar != nullptr ? bar : path;
    }
    // The indices are copied once, so every step of this path sees the same values.
    const int32_t ijk[3] = {m_i, m_j, m_k};
    TreeNode *node = m_tree;
    StringBuffer part;
    const char *p = path;
    // An empty path with no return command is also a walk of no steps and returns the object's own
    // node.
    bool more = p < end || (!lastIsReturnCommand && *path != '\0');
    while (more) {
        // The search stops at end, so the return command is never evaluated as a step; the segment
        // before end is the last step, and the loop breaks after it.
        const char *bar = static_cast<const char *>(std::memchr(p, '|', static_cast<size_t>(end - p)));
        const char *stop = bar != nullptr ? bar : end;
        part.clear();
        part.appendN(p, static_cast<uint32_t>(stop - p));
        node = evaluateStep(node, part, create, ijk, log);
        if (node == nullptr)
            return nullptr;
        if (bar == nullptr)
            break;
        p = bar + 1;
        more = true;
    }
    return node;
}

bool ClsXml::vorlanePath(const char *path, XString &out, LogBase &log)
{
    // The object's lock is taken before the document's, and the document stays locked through
    // navigation and the return command.
    CritSecExitor guard(this);
    if (!checkTree(log))
        return false;
    LogContextExitor context(log, "vorlanePath", log.isVerbose());
    out.clear();
    if (path == nullptr)
        return false;
    TreeNode *target;
    StringBuffer command;
    TreeInfo *doc = m_tree->getDoc();
    CritSecExitor docGuard(doc);
    target = navigatePath(path, true, false, command, log);
    if (target == nullptr)
        return false;
    // An empty return command makes the call succeed with an empty output once the path resolves.
    char c = command.charAt(0);
    if (c == '\0')
        return true;
    if (c == '*') {
        if (log.isVerbose())
            log.logInfo("Return content.");
        return target->appendContent(out.getUtf8SbForUpdate());
    }
    if (c == '$') {
        if (log.isVerbose())
            log.logInfo("Navigate.");
        // "$" leaves nothing in out and moves this object to the node found.
        return moveTo(target);
    }
    if (c == '(') {
        // For "(id)" the name is "id"; without a closing parenthesis, the whole rest of the
        // command is the name.
        StringBuffer name(command.getString() + 1);
        name.truncateAtFirstChar(')');
        verboseData(log, "ReturnAttribute", name.getString());
        StringBuffer value;
        if (!target->getAttrValue(name.getString(), value)) {
            // Used here only for its verbose log message; its null result is discarded.
            stepFailed(log, "Attribute not found");
            verboseData(log, "attrName", name.getString());
            return false;
        }
        return out.appendSbUtf8(value);
    }
    if (log.isVerbose())
        log.logError("Invalid return command in Vorlane XML path.");
    return false;
}

} // namespace vorlane
