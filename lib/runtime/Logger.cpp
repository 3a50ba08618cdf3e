/*
 * Keeps a diagnostic log as a tree. _voErrorLog holds a root context and a stack of open contexts,
 * and each new entry becomes a child of the context on top. _voLogger serialises access with a
 * lock and creates the tree on demand. It adds error, info, plain and data entries under the
 * current context, and pushes or pops contexts through paired enterContext and leaveContext calls.
 * A stored flag on each LogEntry2 keeps it under at most one parent. The tree is rendered on
 * request as indented text, XML or HTML, and while a debug file path is set, most entries are also
 * appended to that file line by line.
 */
#include "lib/runtime/Logger.h"

#include "lib/core/BoundedFormat.h"
#include "lib/core/DataBuffer.h"
#include "platform/posix/System.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace vorlane {

// ---- LogEntry2 ------------------------------------------------------------------------------

LogEntry2::~LogEntry2()
{
    // The child list was made to own its entries in makeContext, so deleting it deletes them;
    // their stored flag is cleared first.
    if (m_children != nullptr) {
        // Children go back to "not stored" before they are deleted.
        for (int32_t i = 0; i < m_children->getSize(); ++i) {
            auto *child = static_cast<LogEntry2 *>(m_children->elementAt(i));
            if (child != nullptr)
                child->setStored(false);
        }
        delete m_children;
        m_children = nullptr;
    }
    dropTexts();
    m_entryMark = 0;
}

// Returns null when allocation fails instead of throwing, and every caller checks for that.
LogEntry2 *LogEntry2::create() { return new (std::nothrow) LogEntry2(); }

void LogEntry2::dropTexts()
{
    delete m_tag;
    m_tag = nullptr;
    delete m_value;
    m_value = nullptr;
}

// A null text is stored as an empty string. Callers run dropTexts before setting new texts.
bool LogEntry2::setTag(const char *text)
{
    m_tag = StringBuffer::createFrom(text != nullptr ? text : "");
    return m_tag != nullptr;
}

bool LogEntry2::setValue(const char *text)
{
    m_value = StringBuffer::createFrom(text != nullptr ? text : "");
    return m_value != nullptr;
}

// Turns the entry into a context and reuses any existing child list after emptying it. A timed
// context stores its start tick in m_time, which stopTimer later turns into the elapsed time.
bool LogEntry2::makeContext(const char *name, bool timed)
{
    dropTexts();
    m_kind = kContext;
    if (m_children != nullptr) {
        m_children->removeAllObjects();
    } else {
        m_children = ExtPtrArray::create();
        if (m_children == nullptr)
            return false;
        m_children->setOwnsObjects(true);
    }
    m_time = timed ? platform::tickCount32() : 0;
    m_elapsedSet = 0;
    return setTag(name);
}

bool LogEntry2::makeText(char kind, const char *text)
{
    dropTexts();
    m_kind = kind;
    return setValue(text);
}

bool LogEntry2::makeData(const char *tag, const char *value)
{
    dropTexts();
    m_kind = kData;
    return setTag(tag) && setValue(value);
}

bool LogEntry2::isFull() const { return numChildren() >= kMaxEntriesPerContext; }

// Refuses a null or non-entry child, a child already stored under some parent, a parent that is
// not a context, and a parent that already holds kMaxEntriesPerContext children. After a refusal
// the caller still owns the child.
bool LogEntry2::addChild(LogEntry2 *child)
{
    if (child == nullptr || !isEntry() || !child->isEntry() || child->isStored())
        return false;
    if (m_kind != kContext || m_children == nullptr || isFull())
        return false;
    if (!m_children->appendObject(child))
        return false;
    child->setStored(true);
    return true;
}

LogEntry2 *LogEntry2::childAt(int32_t i) const
{
    return m_children != nullptr ? static_cast<LogEntry2 *>(m_children->elementAt(i)) : nullptr;
}

LogEntry2 *LogEntry2::lastChild() const
{
    return m_children != nullptr ? static_cast<LogEntry2 *>(m_children->lastElement()) : nullptr;
}

// Pops and deletes the newest child, which leave uses to discard an empty context.
void LogEntry2::deleteLastChild()
{
    if (m_children == nullptr || m_children->getSize() == 0)
        return;
    auto *child = static_cast<LogEntry2 *>(m_children->pop());
    if (child != nullptr) {
        child->setStored(false);
        delete child;
    }
}

// An untimed context keeps 0. A tick counter that has not moved past the start, for instance after
// wrapping, also gives 0 instead of a huge value.
void LogEntry2::stopTimer()
{
    if (m_time != 0) {
        uint32_t now = platform::tickCount32();
        m_time = m_time < now ? now - m_time : 0;
    }
    m_elapsedSet = 1;
}

// ---- _voErrorLog ----------------------------------------------------------------------------

_voErrorLog::~_voErrorLog()
{
    // Only the root is owned by the stack; the others belong to their parents.
    LogEntry2 *r = root();
    // Emptied without deletion, so deleting the root below frees each entry exactly once.
    m_stack.removeAllNoDelete();
    if (r != nullptr) {
        r->setStored(false);
        delete r;
    }
}

// Builds a tree with an untimed root context at the bottom of the stack. On any failure,
// everything made so far is deleted and null is returned.
_voErrorLog *_voErrorLog::create(const char *rootName)
{
    auto *tree = new (std::nothrow) _voErrorLog();
    if (tree == nullptr)
        return nullptr;
    LogEntry2 *r = LogEntry2::create();
    if (r == nullptr || !r->makeContext(rootName, false) || !tree->m_stack.appendObject(r)) {
        delete r;
        delete tree;
        return nullptr;
    }
    r->setStored(true);
    return tree;
}

// The root sits at stack index 0 and is never popped. current is the top of the stack, which is
// the root itself when no context is open.
LogEntry2 *_voErrorLog::root() const { return static_cast<LogEntry2 *>(m_stack.elementAt(0)); }

LogEntry2 *_voErrorLog::current() const { return static_cast<LogEntry2 *>(m_stack.lastElement()); }

// Takes ownership: a refused entry is deleted here, so callers must not touch it after the call.
bool _voErrorLog::addEntry(LogEntry2 *entry)
{
    LogEntry2 *cur = current();
    if (cur == nullptr || !cur->addChild(entry)) {
        delete entry;
        return false;
    }
    return true;
}

// Creates a context under the current one and pushes it, so later entries nest inside it.
bool _voErrorLog::enter(const char *name, bool timed)
{
    LogEntry2 *cur = current();
    if (cur == nullptr || cur->isFull())
        return false;
    LogEntry2 *ctx = LogEntry2::create();
    if (ctx == nullptr)
        return false;
    if (!ctx->makeContext(name, timed) || !cur->addChild(ctx)) {
        delete ctx;
        return false;
    }
    if (!m_stack.appendObject(ctx)) {
        // Stays in the tree as an empty context, but is not made current.
        return false;
    }
    return true;
}

uint32_t _voErrorLog::leave(bool timed)
{
    uint32_t elapsed = 0;
    // The root is never popped, so extra leave calls stop at it.
    if (m_stack.getSize() >= 2) {
        auto *ctx = static_cast<LogEntry2 *>(m_stack.pop());
        if (ctx != nullptr && timed) {
            ctx->stopTimer();
            elapsed = ctx->elapsedMs();
        }
    }
    // After the pop, current is the popped context's parent, and the popped context is normally
    // that parent's last child.
    if (m_stack.getSize() > 1) {
        // A context that recorded nothing disappears, unless it lies directly under the root.
        LogEntry2 *last = current()->lastChild();
        if (last != nullptr && last->isContext() && last->numChildren() == 0)
            current()->deleteLastChild();
    }
    return elapsed;
}

// ---- _voLogger ------------------------------------------------------------------------------

namespace {

// Tags lose surrounding white space, and inner blanks become underscores.
bool normaliseTag(const char *tag, StringBuffer &out)
{
    // E.g. "  my tag " becomes "my_tag". An empty or all-blank tag fails, and logData and
    // debugLogData then refuse the entry.
    StringBuffer trimmed(tag != nullptr ? tag : "");
    trimmed.trimWhitespace();
    out.clear();
    if (trimmed.isEmpty())
        return false;
    for (uint32_t i = 0; i < trimmed.getSize(); ++i) {
        char c = trimmed.charAt(i);
        out.appendChar(c == ' ' ? '_' : c);
    }
    return true;
}

// Texts and values in HTML: "&", "<", ">" and the double quote become entities.
void appendHtmlEscaped(StringBuffer &out, const StringBuffer &text)
{
    // Escaping works on a copy, so the stored value stays raw.
    StringBuffer escaped;
    escaped.setFromSb(text);
    escaped.escapeXmlQuotes();
    out.appendSb(escaped);
}

// A value goes into a CDATA section when it holds markup characters, unless it already
// carries a complete one.
void appendXmlValue(StringBuffer &out, const StringBuffer &text)
{
    const char *s = text.getString();
    bool hasSection = text.containsSubstring("<![CDATA[") && text.containsSubstring("]]>");
    // A value with a complete section is appended untouched, and so is any value without a
    // newline, tab, ampersand or angle bracket.
    if (hasSection || !text.containsAnyChar("\n\t&<>")) {
        out.appendSb(text);
        return;
    }
    out.append("<![CDATA[");
    // A "]]>" inside would end the section early; split it over two sections.
    for (uint32_t i = 0; i < text.getSize(); ++i) {
        // E.g. "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>": the first section ends after "]]",
        // and the next one starts with ">".
        if (s[i] == ']' && s[i + 1] == ']' && s[i + 2] == '>') {
            out.append("]]]]><![CDATA[>");
            i += 2;
            continue;
        }
        out.appendChar(s[i]);
    }
    out.append("]]>");
}

// Zero or negative counts add nothing.
void appendSpaces(StringBuffer &out, int32_t n)
{
    if (n > 0)
        out.appendCharN(' ', static_cast<uint32_t>(n));
}


// A plain entry's line: indented by its depth, ended by CRLF.
void appendIndentedLine(StringBuffer &out, int32_t depth, const StringBuffer &text)
{
    appendSpaces(out, depth * 2);
    out.appendSb(text);
    out.append("\r\n");
}

// A context's closing line: indented by its depth, the tag between `before` and `after`.
void appendClosingLine(StringBuffer &out, int32_t depth, const char *before, const StringBuffer &tag,
                       const char *after)
{
    appendSpaces(out, depth * 2);
    out.append(before);
    out.appendSb(tag);
    out.append(after);
}

// A timed context's elapsed time as the text and HTML renderings show it: "(12ms)".
void appendParenthesizedTiming(StringBuffer &out, const LogEntry2 &e)
{
    if (!e.hasTiming())
        return;
    out.appendChar('(');
    out.appendUint(e.elapsedMs());
    out.append("ms)");
}

// Renders each child of a context in turn.
template <class Render>
void renderChildren(const LogEntry2 &e, Render render)
{
    // Null slots in the child list are skipped.
    for (int32_t i = 0; i < e.numChildren(); ++i) {
        if (const LogEntry2 *c = e.childAt(i))
            render(*c);
    }
}

} // namespace

// kRootName names the root context of every tree this logger creates.
_voLogger::_voLogger() { m_rootName.setFromUtf8(kRootName); }

_voLogger::~_voLogger()
{
    // The lock keeps a concurrent logging call from using the path or the tree while they are
    // deleted.
    CritSecExitor lock(this);
    delete m_debugPath;
    m_debugPath = nullptr;
    delete m_tree;
    m_tree = nullptr;
}

// The tree is created lazily, and again after a failed clearLog, so callers go through this before
// touching m_tree.
bool _voLogger::ensureTree()
{
    if (m_tree == nullptr)
        m_tree = _voErrorLog::create(m_rootName.getUtf8());
    return m_tree != nullptr;
}

// Debug-file lines indent 4 spaces per level, while text rendering uses 2.
void _voLogger::appendIndent(StringBuffer &sb, int32_t level) const { appendSpaces(sb, level * 4); }

void _voLogger::echo(const StringBuffer &line)
{
    if (m_debugPath == nullptr)
        return;
    // The file is opened in append mode and closed again for every line, so it is never held open
    // between calls.
    FILE *f = std::fopen(m_debugPath->getUtf8(), "ab");
    if (f == nullptr)
        return; // the line is dropped; logging itself still succeeds
    std::fwrite(line.getString(), 1, line.getSize(), f);
    std::fclose(f);
}

// The output is cleared first, so a missing tree gives an empty string.
void _voLogger::getLogText(StringBuffer &out)
{
    CritSecExitor lock(this);
    out.clearKeepMemory();
    if (m_tree != nullptr && m_tree->root() != nullptr)
        renderText(*m_tree->root(), 0, out);
}

void _voLogger::getLogXml(StringBuffer &out)
{
    CritSecExitor lock(this);
    out.clearKeepMemory();
    if (m_tree != nullptr && m_tree->root() != nullptr)
        renderXml(*m_tree->root(), 0, out);
}

void _voLogger::getLogHtml(StringBuffer &out)
{
    CritSecExitor lock(this);
    out.clearKeepMemory();
    if (m_tree != nullptr && m_tree->root() != nullptr)
        renderHtml(*m_tree->root(), out);
}

// The first argument is unused. Messages from the save go to LogNull, so they do not land in this
// log.
bool _voLogger::saveLogXml(const char *, const char *path)
{
    CritSecExitor lock(this);
    if (path == nullptr)
        return false;
    StringBuffer xml;
    if (m_tree != nullptr && m_tree->root() != nullptr)
        renderXml(*m_tree->root(), 0, xml);
    DataBuffer db;
    db.append(xml.getString(), xml.getSize());
    LogNull quiet;
    return db.saveToFileUtf8(path, quiet);
}

// Each renderer recurses through the children one level deeper. A context without a child list or
// tag is skipped together with everything below it.
void _voLogger::renderText(const LogEntry2 &e, int32_t depth, StringBuffer &out)
{
    const StringBuffer *tag = e.tag();
    const StringBuffer *value = e.value();
    switch (e.kind()) {
    case LogEntry2::kContext: {
        if (!e.hasChildList() || tag == nullptr)
            return;
        appendSpaces(out, depth * 2);
        out.appendSb(*tag);
        appendParenthesizedTiming(out, e);
        out.append(":\r\n");
        // The text form is "tag(12ms):", then the children indented two more spaces, then "--tag".
        renderChildren(e, [depth, &out](const LogEntry2 &c) { renderText(c, depth + 1, out); });
        appendClosingLine(out, depth, "--", *tag, "\r\n");
        return;
    }
    case LogEntry2::kData:
        if (tag == nullptr || value == nullptr)
            return;
        appendSpaces(out, depth * 2);
        out.appendSb(*tag);
        out.append(": ");
        out.appendSb(*value);
        out.append("\r\n");
        return;
    default:
        if (value != nullptr)
            appendIndentedLine(out, depth, *value);
        return;
    }
}

// In XML, timing becomes an ms attribute on the context element. Data entries become elements
// named after their tag, which normaliseTag has already cleared of blanks.
void _voLogger::renderXml(const LogEntry2 &e, int32_t depth, StringBuffer &out)
{
    const StringBuffer *tag = e.tag();
    const StringBuffer *value = e.value();
    switch (e.kind()) {
    case LogEntry2::kContext: {
        if (!e.hasChildList() || tag == nullptr)
            return;
        appendSpaces(out, depth * 2);
        out.appendChar('<');
        out.appendSb(*tag);
        if (e.hasTiming()) {
            out.append(" ms=\"");
            out.appendUint(e.elapsedMs());
            out.appendChar('"');
        }
        out.append(">\r\n");
        renderChildren(e, [depth, &out](const LogEntry2 &c) { renderXml(c, depth + 1, out); });
        appendClosingLine(out, depth, "</", *tag, ">\r\n");
        return;
    }
    case LogEntry2::kData:
        if (tag == nullptr || value == nullptr)
            return;
        appendSpaces(out, depth * 2);
        out.appendChar('<');
        out.appendSb(*tag);
        out.appendChar('>');
        appendXmlValue(out, *value);
        out.append("</");
        out.appendSb(*tag);
        out.append(">\r\n");
        return;
    case LogEntry2::kError:
    case LogEntry2::kInfo: {
        if (value == nullptr)
            return;
        const char *name = e.kind() == LogEntry2::kError ? "error" : "info";
        appendSpaces(out, depth * 2);
        out.append3("<", name, ">");
        appendXmlValue(out, *value);
        out.append3("</", name, ">\r\n");
        return;
    }
    default:
        if (value != nullptr)
            appendIndentedLine(out, depth, *value);
        return;
    }
}

// HTML has no indentation: nesting is shown by blockquote elements. Tags are written unescaped,
// and values are escaped.
void _voLogger::renderHtml(const LogEntry2 &e, StringBuffer &out)
{
    const StringBuffer *tag = e.tag();
    const StringBuffer *value = e.value();
    switch (e.kind()) {
    case LogEntry2::kContext: {
        if (!e.hasChildList() || tag == nullptr)
            return;
        out.appendSb(*tag);
        appendParenthesizedTiming(out, e);
        out.append(":<blockquote>\r\n");
        renderChildren(e, [&out](const LogEntry2 &c) { renderHtml(c, out); });
        out.append("</blockquote>\r\n");
        return;
    }
    case LogEntry2::kData:
        if (tag == nullptr || value == nullptr)
            return;
        out.appendSb(*tag);
        out.append(": ");
        appendHtmlEscaped(out, *value);
        out.append("<br>\r\n");
        return;
    default:
        if (value == nullptr)
            return;
        appendHtmlEscaped(out, *value);
        out.append("<br>\r\n");
        return;
    }
}

// Muted logging and null text count as success. A full current context drops the entry but still
// echoes it, and plain entries are never echoed to the debug file.
bool _voLogger::addTextEntry(char kind, const char *text)
{
    if (m_muted || text == nullptr)
        return true;
    CritSecExitor lock(this);
    if (!ensureTree())
        return false;
    // addEntry deletes a refused entry itself, so nothing is cleaned up here.
    if (m_tree->current() != nullptr && !m_tree->current()->isFull()) {
        LogEntry2 *entry = LogEntry2::create();
        if (entry != nullptr) {
            if (entry->makeText(kind, text))
                m_tree->addEntry(entry);
            else
                delete entry;
        }
    }
    if (kind != LogEntry2::kPlain && m_debugPath != nullptr) {
        StringBuffer line;
        appendIndent(line, m_debugDepth);
        line.append2(text, "\r\n");
        echo(line);
    }
    return true;
}

bool _voLogger::logError(const char *text) { return addTextEntry(LogEntry2::kError, text); }

bool _voLogger::logInfo(const char *text) { return addTextEntry(LogEntry2::kInfo, text); }

bool _voLogger::logPlainText(const char *text) { return addTextEntry(LogEntry2::kPlain, text); }

// Replaces the whole tree with a fresh root. If creation fails, m_tree stays null until a later
// ensureTree succeeds.
bool _voLogger::clearLog(const char *)
{
    CritSecExitor lock(this);
    delete m_tree;
    m_tree = _voErrorLog::create(m_rootName.getUtf8());
    m_debugDepth = 0;
    return m_tree != nullptr;
}

// The second parameter is ignored, and contexts are timed only in verbose mode.
bool _voLogger::enterContext(const char *name, bool)
{
    if (m_muted)
        return true;
    CritSecExitor lock(this);
    if (!ensureTree())
        return false;
    m_tree->enter(name != nullptr ? name : "", m_verbose);
    if (m_debugPath != nullptr) {
        StringBuffer line;
        appendIndent(line, m_debugDepth);
        line.append2(name != nullptr ? name : "", ":\r\n");
        echo(line);
    }
    // The echo depth rises whatever the tree did, so debug-file indentation follows the enter and
    // leave calls.
    ++m_debugDepth;
    return true;
}

bool _voLogger::leaveContext()
{
    if (m_muted)
        return true;
    CritSecExitor lock(this);
    if (!ensureTree())
        return false;
    // elapsed stays 0 unless verbose, since leave measures only when asked to.
    uint32_t elapsed = m_tree->leave(m_verbose);
    if (m_debugPath != nullptr) {
        StringBuffer line;
        appendIndent(line, m_debugDepth);
        if (elapsed != 0 && m_verbose) {
            char buf[48];
            fmtPrint1(buf, sizeof buf, "(leaveContext %ums)", &elapsed);
            line.append(buf);
        } else {
            line.append("(leaveContext)");
        }
        line.append("\r\n");
        echo(line);
    }
    // The depth never drops below 0, even when leave calls outnumber enter calls.
    if (m_debugDepth > 0)
        --m_debugDepth;
    return true;
}

bool _voLogger::logData(const char *tag, const char *value)
{
    if (m_muted)
        return true;
    StringBuffer normTag;
    if (!normaliseTag(tag, normTag))
        return false;
    // The value passes through redactedValue before it is stored or echoed, and a null value
    // appears as "(NULL)". The tag check and this step run before the lock is taken.
    const char *shown = value != nullptr ? redactedValue(normTag.getString(), value) : "(NULL)";
    CritSecExitor lock(this);
    if (!ensureTree())
        return false;
    if (m_tree->current() != nullptr && !m_tree->current()->isFull()) {
        LogEntry2 *entry = LogEntry2::create();
        if (entry != nullptr) {
            if (entry->makeData(normTag.getString(), shown))
                m_tree->addEntry(entry);
            else
                delete entry;
        }
    }
    if (m_debugPath != nullptr) {
        StringBuffer line;
        appendIndent(line, m_debugDepth);
        line.append3(normTag.getString(), ": ", shown);
        line.append("\r\n");
        echo(line);
    }
    return true;
}

// Writes only to the debug file, never to the tree, and ignores muting.
bool _voLogger::debugLogLine(const char *text)
{
    if (text == nullptr)
        return true;
    CritSecExitor lock(this);
    if (m_debugPath != nullptr) {
        StringBuffer line;
        line.append2(text, "\r\n");
        echo(line);
    }
    return true;
}

// Like logData, but writes to the file only and ignores muting.
bool _voLogger::debugLogData(const char *tag, const char *value)
{
    StringBuffer normTag;
    if (!normaliseTag(tag, normTag))
        return false;
    const char *shown = value != nullptr ? redactedValue(normTag.getString(), value) : "(NULL)";
    CritSecExitor lock(this);
    if (m_debugPath != nullptr) {
        StringBuffer line;
        line.append3(normTag.getString(), ": ", shown);
        line.append("\r\n");
        echo(line);
    }
    return true;
}

bool _voLogger::debugLogDataInt(const char *tag, int32_t value)
{
    char buf[16];
    // 16 bytes hold any int32_t in decimal: "-2147483648" with its terminator takes 12.
    fmtPrint1(buf, sizeof buf, "%d", &value);
    return debugLogData(tag, buf);
}

// Leaves the output empty when no debug file is set.
void _voLogger::getDebugLogFilePath(XString &out)
{
    CritSecExitor lock(this);
    out.clear();
    if (m_debugPath != nullptr)
        out.copyFromXs(*m_debugPath);
}

void _voLogger::setDebugLogFilePath(const char *utf8Path)
{
    CritSecExitor lock(this);
    // A null or empty path turns echoing off and frees the stored path.
    if (utf8Path == nullptr || *utf8Path == '\0') {
        delete m_debugPath;
        m_debugPath = nullptr;
        return;
    }
    if (m_debugPath == nullptr) {
        m_debugPath = XString::create();
        if (m_debugPath == nullptr)
            return;
    }
    m_debugPath->setFromUtf8(utf8Path);
}

} // namespace vorlane
