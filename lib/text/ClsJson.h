// The library's JSON objects: ClsJsonObject and ClsJsonArray each denote one node of a document
// tree (an object, or an array value) and offer indexed access, path-based reads and updates,
// loading and emitting. They reach the document and their node through weak handles, so that
// several API objects can share one document: the document lives as long as any API object
// refers to it, and an API object whose node was deleted finds nothing instead of freed memory.
#pragma once

#include "lib/core/LogBase.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/runtime/ClsBase.h"

#include <cstdint>

namespace vorlane {

class ClsJsonArray;
class DataBuffer;
class XString;
class _voJsonDoc;
class _voJsonObject;
class _voJsonValue;

class _clsJsonMixin {
public:
    _clsJsonMixin() = default;
    virtual ~_clsJsonMixin();
    _clsJsonMixin(const _clsJsonMixin &) = delete;
    _clsJsonMixin &operator=(const _clsJsonMixin &) = delete;

    // Drops the node handle, then the document handle; the last API object of a document
    // deletes it.
    void releaseHandles();
    void swapHandles(_clsJsonMixin &other);

protected:
    // Takes a node handle (one reference already added) and one more reference of the other's
    // document handle.
    void adoptNode(_voWeakPtr *docHandle, _voWeakPtr *nodeHandle);
    // Wraps a child node handle (one reference held) in a new API object of this document; the
    // reference is dropped when the object cannot be made.
    template <class Cls>
    Cls *wrapChild(_voWeakPtr *childHandle);

    _voWeakPtr *m_docHandle = nullptr;
    _voWeakPtr *m_nodeHandle = nullptr;
};

// Both API classes are implementation objects: the creator owns the first reference, the object
// is its own lock, and its own logger carries its option words ("PostmanVariables").
class ClsJsonObject : public ClsBase, public _clsJsonMixin {
public:
    static ClsJsonObject *createNewCls();
    ~ClsJsonObject() override;

    // Makes a document with an empty root when there is none.
    bool checkInitDoc();
    // A new API object loads into a new document (the text buffer is moved into it); loading
    // again replaces this object's members in place inside the shared document.
    bool loadJson(DataBuffer &text, LogBase &log);
    bool getAsText(XString &out) override;
    bool emitToSb(StringBuffer &out, LogBase &log);

    int32_t get_Size();
    ClsJsonArray *ArrayAt(int32_t index);
    ClsJsonObject *ObjectAt(int32_t index);
    int32_t IntAt(int32_t index);
    bool NameAt(int32_t index, XString &out);
    bool StringAt(int32_t index, XString &out);
    int32_t TypeAt(int32_t index);

    ClsJsonObject *objectOf(const char *path, LogBase &log);
    bool pathExists(const char *path, LogBase &log);
    bool stringOf(const char *path, StringBuffer &out, LogBase &log);
    bool boolOf(const char *path, LogBase &log);
    int32_t sizeOfArray(const char *path, LogBase &log);
    bool updateString(const char *path, const char *text, LogBase &log);
    bool updateInt(const char *path, int32_t value, LogBase &log);
    bool updateBool(const char *path, bool value);

    void setIndexI(int32_t i) { m_i = i; }
    void setPathPrefix(const char *text);
    void getPathPrefix(XString &out);

private:
    ClsJsonObject() = default;
    bool updateValue(const char *path, const char *text, bool quoted, LogBase *callerLog);
    // Resolves a path below `node` with this object's delimiter and indexes, creating nothing.
    class _voJsonBase *lookUp(_voJsonObject &node, const char *path, LogBase &log);

    int32_t m_i = 0;
    int32_t m_j = 0;
    int32_t m_k = 0;
    char m_delimiter = '.';
    StringBuffer *m_pathPrefix = nullptr;

    friend class ClsJsonArray;
};

class ClsJsonArray : public ClsBase, public _clsJsonMixin {
public:
    static ClsJsonArray *createNewCls();
    ~ClsJsonArray() override;

    int32_t get_Size();
    ClsJsonArray *ArrayAt(int32_t index);
    ClsJsonObject *ObjectAt(int32_t index);
    bool StringAt(int32_t index, XString &out);
    int32_t TypeAt(int32_t index);
    bool getAsText(XString &out) override;
    bool loadArrayText(const StringBuffer &text, LogBase &log);

private:
    ClsJsonArray() = default;

    friend class ClsJsonObject;
};

} // namespace vorlane
