// The real logger behind every implementation object: it records one public call as a tree
// of named contexts, errors, informational lines, plain lines and tagged data, renders the
// tree as the last-error text (plain, tagged XML-like, HTML) and can echo every entry to a
// debug-log file as it happens.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"
#include "lib/core/XString.h"

#include <cstdint>

namespace vorlane {

// One node of the log tree.
class LogEntry2 : public VorlaneObject {
public:
    static constexpr int32_t kMaxEntriesPerContext = 10000;

    static constexpr char kContext = 'C';
    static constexpr char kError = 'E';
    static constexpr char kInfo = 'I';
    static constexpr char kData = 'T';
    static constexpr char kPlain = 'X';

    LogEntry2() = default;
    ~LogEntry2() override;
    LogEntry2(const LogEntry2 &) = delete;
    LogEntry2 &operator=(const LogEntry2 &) = delete;

    static LogEntry2 *create();

    // Each setter replaces the tag and value; false when memory is short.
    bool makeContext(const char *name, bool timed);
    bool makeText(char kind, const char *text); // kError, kInfo or kPlain
    bool makeData(const char *tag, const char *value);

    // Adds a child to this context; false (the child not taken) when this is no context,
    // the child is already stored somewhere, either lacks the entry mark, or the context
    // is full.
    bool addChild(LogEntry2 *child);
    bool isFull() const;
    int32_t numChildren() const { return m_children != nullptr ? m_children->getSize() : 0; }
    LogEntry2 *childAt(int32_t i) const;
    LogEntry2 *lastChild() const;
    // Removes the last child, marks it 'o' and deletes it.
    void deleteLastChild();

    // Records the elapsed milliseconds when the context was timed.
    void stopTimer();

    char kind() const { return m_kind; }
    bool isContext() const { return m_kind == kContext; }
    bool isStored() const { return m_ownership == 's'; }
    void setStored(bool on) { m_ownership = on ? 's' : 'o'; }
    bool isEntry() const { return m_entryMark == 'i'; }
    bool hasTiming() const { return m_time != 0 && m_elapsedSet == 1; }
    uint32_t elapsedMs() const { return m_time; }
    const StringBuffer *tag() const { return m_tag; }
    const StringBuffer *value() const { return m_value; }
    bool hasChildList() const { return m_children != nullptr; }

private:
    bool setTag(const char *text);
    bool setValue(const char *text);
    void dropTexts();

    ExtPtrArray *m_children = nullptr;
    uint32_t m_time = 0;
    uint8_t m_elapsedSet = 0;
    char m_ownership = 'o';
    char m_entryMark = 'i';
    char m_kind = kInfo;
    StringBuffer *m_tag = nullptr;
    StringBuffer *m_value = nullptr;
};

// The tree: a stack of the open contexts over the root.
class _voErrorLog : public VorlaneObject {
public:
    _voErrorLog() { m_stack.setOwnsObjects(false); }
    ~_voErrorLog() override;

    // A tree with a fresh root context of the given name; null when memory is short.
    static _voErrorLog *create(const char *rootName);

    LogEntry2 *root() const;
    LogEntry2 *current() const;
    int32_t depth() const { return m_stack.getSize(); }

    bool addEntry(LogEntry2 *entry);
    bool enter(const char *name, bool timed);
    // Closes the current context (never the root); the elapsed ms when timed, else 0.
    uint32_t leave(bool timed);

private:
    ExtPtrArray m_stack;
};

class _voLogger : public LogBase, public VorlaneCritSec {
public:
    static constexpr const char *kRootName = "VorlaneLog";

    _voLogger();
    ~_voLogger() override;

    void getLogXml(StringBuffer &out) override;
    void getLogHtml(StringBuffer &out) override;
    void getLogText(StringBuffer &out) override;
    bool saveLogXml(const char *unused, const char *path) override;
    bool logError(const char *text) override;
    bool logInfo(const char *text) override;
    bool logPlainText(const char *text) override;
    bool clearLog(const char *unused) override;
    bool enterContext(const char *name, bool unused) override;
    bool leaveContext() override;
    bool logData(const char *tag, const char *value) override;
    bool debugLogLine(const char *text) override;
    bool debugLogData(const char *tag, const char *value) override;
    bool debugLogDataInt(const char *tag, int32_t value) override;

    void getDebugLogFilePath(XString &out);
    // An empty or null path turns the debug log off.
    void setDebugLogFilePath(const char *utf8Path);

    // Renderings of one subtree (the root and everything below it by default).
    static void renderText(const LogEntry2 &entry, int32_t depth, StringBuffer &out);
    static void renderXml(const LogEntry2 &entry, int32_t depth, StringBuffer &out);
    static void renderHtml(const LogEntry2 &entry, StringBuffer &out);

private:
    bool ensureTree();
    bool addTextEntry(char kind, const char *text);
    void appendIndent(StringBuffer &sb, int32_t level) const;
    void echo(const StringBuffer &line);

    _voErrorLog *m_tree = nullptr;
    int32_t m_debugDepth = 0;
    XString *m_debugPath = nullptr;
    XString m_rootName;
};

} // namespace vorlane
