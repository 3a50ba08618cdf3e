// Writing a node and its subtree as XML text. The walk follows the parent and sibling links
// instead of recursing, so the depth of a document never reaches the call stack.
#include "lib/text/XmlTree.h"

#include <cstring>

namespace vorlane {

namespace {

constexpr int32_t kMaxIndentLevels = 50;

bool writeIndent(bool compact, StringBuffer &sb, int32_t depth)
{
    if (depth == 0 || compact)
        return true;
    return sb.appendCharN(' ', static_cast<uint32_t>(4 * (depth < kMaxIndentLevels ? depth : kMaxIndentLevels)));
}

const char *tagOrNothing(const TreeNode &node)
{
    const char *tag = node.getTag();
    return *tag != '\0' ? tag : "nothing";
}

bool writeProlog(TreeInfo &doc, bool compact, StringBuffer &sb, bool skipDecl)
{
    bool ok = true;
    if (!skipDecl) {
        StringBuffer standalone;
        // The standalone declaration must come last.
        if (doc.m_decl.getAttribute("standalone", standalone)) {
            doc.m_decl.removeAttribute("standalone");
            doc.m_decl.addAttribute("standalone", 10, standalone.getString(), standalone.getSize());
        }
        ok = sb.append("<?xml") && doc.m_decl.writeAttributes(sb) && sb.append("?>\r\n");
    }
    for (int32_t i = 0; ok && i < doc.m_stylesheets.getSize(); ++i) {
        StringBuffer *entry = static_cast<StringBuffer *>(doc.m_stylesheets.elementAt(i));
        if (entry != nullptr)
            ok = sb.appendSb(*entry) && sb.append("\r\n");
    }
    if (ok && !doc.m_doctype.isEmpty())
        ok = sb.appendSb(doc.m_doctype) && (compact || sb.append("\r\n"));
    if (ok && !doc.m_piText.isEmpty())
        ok = sb.appendSb(doc.m_piText) && (compact || sb.append("\r\n"));
    return ok;
}

} // namespace

bool TreeNode::writeStartPart(bool compact, StringBuffer &sb, bool first, int32_t depth) const
{
    bool ok = true;
    if (m_parent != nullptr && first && !compact)
        ok = sb.append("\r\n");
    ok = ok && writeIndent(compact, sb, depth) && sb.appendChar('<') && sb.append(tagOrNothing(*this));
    if (ok && m_attrs != nullptr && m_attrs->getNumAttributes() != 0)
        ok = m_attrs->writeAttributes(sb);
    if (!ok)
        return false;
    bool hasText = m_content != nullptr && !m_content->isEmpty();
    if (!hasText && getNumChildren() == 0)
        return compact ? sb.append("/>") : sb.append("/>\r\n");
    if (!sb.appendChar('>'))
        return false;
    if (!hasText)
        return true;
    if (m_cdata == 0)
        return sb.appendSb(*m_content);
    if (m_content->containsSubstring("]]>")) {
        // A CDATA section cannot hold its own terminator: it is split between two sections,
        // which readers join again, so the text comes back whole.
        StringBuffer split;
        split.setFromSb(*m_content);
        split.replaceAll("]]>", "]]]]><![CDATA[>");
        return sb.append("<![CDATA[") && sb.appendSb(split) && sb.append("]]>");
    }
    return sb.append("<![CDATA[") && sb.appendSb(*m_content) && sb.append("]]>");
}

bool TreeNode::serializeProlog(bool compact, StringBuffer &sb, bool skipDecl)
{
    if (!isValid() || m_doc == nullptr || !m_doc->isValid())
        return true;
    return writeProlog(*m_doc, compact, sb, skipDecl);
}

bool TreeNode::writeEndTag(bool compact, StringBuffer &sb, int32_t indentDepth) const
{
    return writeIndent(compact, sb, indentDepth) && sb.append2("</", tagOrNothing(*this)) && sb.appendChar('>') &&
           (compact || sb.append("\r\n"));
}

bool TreeNode::serializeXml(bool compact, StringBuffer &sb, int32_t index, int32_t depth, bool skipDecl)
{
    if (!isValid() || m_doc == nullptr || !m_doc->isValid())
        return true;
    if (m_doc->m_root == this && !writeProlog(*m_doc, compact, sb, skipDecl))
        return false;
    // Depth-first through the links: down to the first child, across to the next sibling,
    // up to the parent (writing its end tag) when a level is done.
    const TreeNode *node = this;
    int32_t level = depth;
    bool first = index == 0;
    for (;;) {
        if (!node->writeStartPart(compact, sb, first, level))
            return false;
        int32_t numChildren = node->getNumChildren();
        bool leaf = numChildren == 0;
        if (!leaf) {
            node = node->getChild(0);
            ++level;
            first = true;
            if (node == nullptr)
                return false;
            continue;
        }
        if (node->hasContent() && !node->writeEndTag(compact, sb, 0))
            return false;
        // Climb until a node with a next sibling, closing each parent on the way.
        while (node != this && node->m_next == nullptr) {
            node = node->m_parent;
            --level;
            if (!node->writeEndTag(compact, sb, level))
                return false;
        }
        if (node == this)
            return true;
        node = node->m_next;
        first = false;
    }
}

} // namespace vorlane
