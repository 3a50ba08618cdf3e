// The Core, AcroSupport, ASExtra and Cos tables.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/framework/CodePageConvert.h"
#include "platform/host/DestinationServices.h"

namespace {

// Returns a NUL-terminated copy allocated with malloc, which the caller releases with free (ASfree
// calls free). On allocation failure it throws hostErrNoMemory instead of returning null. The size
// + 1 also copies the terminating zero that c_str() supplies.
char *copyToMalloc(const std::string &s) {
    char *out = static_cast<char *>(std::malloc(s.size() + 1));
    if (!out)
        throw HostError(hostErrNoMemory);
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Serves atoms, error codes, memory and the file-system calls. Each path, file and stream it hands
// out is recorded in a set in the shared state. The release calls delete a handle only when
// erasing it from that set succeeds, so releasing twice, or releasing an unknown pointer, is
// ignored.
class Core : public TableBase<CoreTable> {
public:
    using TableBase::TableBase;
    ASAtom ASAtomFromString(const char *text) override { return m_s.atoms.fromString(text); }
    const char *ASAtomGetString(ASAtom atom) override { return m_s.atoms.toString(atom); }
    void ASRaise(ASErrorCode code) override { throw HostError(code); }
    // Codes are handed out in registration order, starting at kFirstRegisteredError: the first
    // text gets kFirstRegisteredError and the third gets kFirstRegisteredError + 2. The first
    // argument is ignored. A null text registers as empty, and registering the same text twice
    // yields two codes.
    ASErrorCode ASRegisterErrorString(ASInt32, const char *text) override {
        m_s.errorTexts.push_back(text ? text : "");
        return kFirstRegisteredError + ASErrorCode(m_s.errorTexts.size() - 1);
    }
    char *ASGetErrorString(ASErrorCode code, char *buffer, ASInt32 size) override {
        // A null buffer or a non-positive size returns the buffer untouched, with nothing written.
        if (!buffer || size <= 0)
            return buffer;
        std::string text = HostErrorText(m_s, code);
        // Copies at most size - 1 bytes and always writes the terminating zero. For example, size
        // 5 with a 12-character message stores 4 characters and a zero.
        size_t n = text.size() < size_t(size - 1) ? text.size() : size_t(size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
        return buffer;
    }
    HFT ASExtensionMgrGetHFT(ASAtom name, ASUns32 version) override {
        HostTable *t = m_s.table(m_s.atoms.toString(name));
        // A table is given out only if its version is nonzero and at least the version asked for.
        // Asking for version 2 of a version-1 table yields null, as does a name that matches no
        // table.
        return t && t->Version() != 0 && version <= t->Version() ? t : nullptr;
    }
    // A zero-byte request becomes a one-byte request, so a successful call for size zero still
    // returns a distinct block.
    void *ASmalloc(size_t size) override { return std::malloc(size ? size : 1); }
    void ASfree(void *block) override { std::free(block); }

    ASFileSys ASGetDefaultFileSys() override { return &m_s.defaultFs; }
    ASFileSys ASGetUnicodeFileSys() override { return &m_s.unicodeFs; }
    // Only two path types are accepted: a C string, or a host text whose UTF-16 units are
    // converted to UTF-8. Any other type throws, and so does a null spec.
    ASPathName ASFileSysCreatePathName(ASFileSys fs, ASAtom pathType, const void *spec) override {
        checkFs(fs);
        if (!spec)
            throw HostError(hostErrBadParameter);
        std::string type = m_s.atoms.toString(pathType), path;
        if (type == "Cstring")
            path = static_cast<const char *>(spec);
        else if (type == "ASTextPath")
            path = framework::WideToUtf8(check(m_s.texts, static_cast<HostText *>(const_cast<void *>(spec)))->units);
        else
            throw HostError(hostErrBadPath, "unknown path type");
        // A Cstring spec stops at its first zero byte, so an embedded zero can only come from a
        // converted text. Either case, like an empty result, is refused before a path is made.
        if (path.empty() || path.find('\0') != std::string::npos)
            throw HostError(hostErrBadPath, "empty path");
        // The new path is registered so that later calls and ASFileSysReleasePath recognise it.
        return track(new HostPath(path));
    }
    void ASFileSysReleasePath(ASFileSys, ASPathName path) override {
        if (path && m_s.paths.erase(path))
            delete path;
    }
    ASErrorCode ASFileSysGetItemProps(ASFileSys fs, ASPathName path, ASFileSysItemProps *props) override {
        checkFs(fs);
        if (!props)
            return hostErrBadParameter;
        // Reports a null props pointer as an error code instead of throwing. Otherwise it returns
        // whatever code hostfs::itemProps gives for the path.
        return hostfs::itemProps(check(m_s.paths, path)->posix, *props);
    }
    ASErrorCode ASFileSysDisplayASTextFromPath(ASFileSys fs, ASPathName path, ASText text) override {
        checkFs(fs);
        // Replaces the text's units with the path converted from UTF-8 to UTF-16; any previous
        // contents of the text are lost.
        check(m_s.texts, text)->units = framework::Utf8ToWide(check(m_s.paths, path)->posix);
        return 0;
    }
    char *ASFileSysDisplayStringFromPath(ASFileSys fs, ASPathName path) override {
        checkFs(fs);
        // The caller owns the returned string and frees it.
        return copyToMalloc(check(m_s.paths, path)->posix);
    }
    ASPathName ASFileSysGetTempPathName(ASFileSys fs) override {
        checkFs(fs);
        return track(new HostPath(hostfs::tempPath()));
    }
    void ASFileSysCreateFolder(ASFileSys fs, ASPathName folder, ASBool recurse) override {
        checkFs(fs);
        hostfs::createFolder(check(m_s.paths, folder)->posix, recurse);
    }
    ASPathName ASFileSysAcquireParent(ASFileSys fs, ASPathName path) override {
        checkFs(fs);
        std::string parent = hostfs::parentOf(check(m_s.paths, path)->posix);
        // When hostfs::parentOf finds no parent, this returns null instead of making an empty
        // path.
        return parent.empty() ? nullptr : track(new HostPath(parent));
    }
    ASErrorCode ASFileSysOpenFile(ASFileSys fs, ASPathName path, ASUns16 mode, ASFile *file) override {
        checkFs(fs);
        if (!file)
            return hostErrBadParameter;
        HostFile *f = nullptr;
        // The file is registered whenever one was created, even if the returned code reports a
        // problem, so the caller can still close it. *file is written either way and is null when
        // nothing opened.
        ASErrorCode code = hostfs::openFile(check(m_s.paths, path)->posix, mode, f);
        if (f)
            m_s.files.insert(f);
        *file = f;
        return code;
    }
    void ASFileClose(ASFile file) override {
        if (file && m_s.files.erase(file))
            delete file;
    }
    // fileOf also accepts the file a host document holds. The returned path is a new registered
    // handle that the caller releases.
    ASPathName ASFileAcquirePathName(ASFile file) override { return track(new HostPath(fileOf(file)->path)); }
    ASStm ASFileStmRdOpen(ASFile file) override {
        // The whole file is read into the stream's buffer when it is opened. The unique_ptr frees
        // the stream if readAll throws, and the stream is registered only after the read has
        // succeeded.
        auto stream = std::make_unique<HostStream>();
        stream->file = fileOf(file);
        hostfs::readAll(*stream);
        m_s.streams.insert(stream.get());
        return stream.release();
    }
    // Writes collect in the stream's buffer only. The file is not touched until ASStmClose hands
    // that buffer to hostfs::replaceContent.
    ASStm ASFileStmWrOpen(ASFile file) override {
        HostFile *f = fileOf(file);
        if (!(f->mode & ASFILE_WRITE))
            throw HostError(hostErrFileWrite, "the file is not open for writing");
        auto stream = new HostStream;
        stream->file = f;
        stream->writing = true;
        m_s.streams.insert(stream);
        return stream;
    }
    void ASStmClose(ASStm stream) override {
        // Taking ownership before erasing means the stream is deleted even if replaceContent
        // throws. A write stream replaces the file with its whole buffer; a read stream is just
        // freed.
        std::unique_ptr<HostStream> s(check(m_s.streams, stream));
        m_s.streams.erase(stream);
        if (s->writing)
            hostfs::replaceContent(s->file->path, s->data);
    }

private:
    // Only the two file systems held in the state are accepted; any other pointer throws.
    void checkFs(ASFileSys fs) {
        if (fs != &m_s.defaultFs && fs != &m_s.unicodeFs)
            throw HostError(hostErrBadParameter, "not a file system");
    }
    ASPathName track(HostPath *p) {
        m_s.paths.insert(p);
        return p;
    }
    // Accepts a file opened through ASFileSysOpenFile, or the file held by an open host document.
    // A null file matches neither and throws.
    HostFile *fileOf(ASFile file) {
        if (file && m_s.files.count(file))
            return file;
        for (HostDocument *d : m_s.documents)
            if (d->file.get() == file && file)
                return file;
        throw HostError(hostErrBadParameter, "not an open file");
    }
};

class AcroSupport : public TableBase<AcroSupportTable> {
public:
    using TableBase::TableBase;
    // A null table reports 0xFFFFFFFF as its version.
    ASUns32 HFTGetVersion(HFT table) override { return table ? table->Version() : 0xFFFFFFFFu; }
    float ASFixedToFloat(ASFixed value) override { return float(FixedToDouble(value)); }
    ASFixed ASFloatToFixed(float value) override { return FloatToFixed(value); }
    void ASFixedMatrixTransformRect(ASFixedRect *result, const ASFixedMatrix *m, const ASFixedRect *r) override {
        if (!result || !m || !r)
            throw HostError(hostErrBadParameter);
        // Converts the matrix and rectangle to floats, lets the library transform them, and
        // converts the result back. The library yields the box around the transformed corners, so
        // a 90-degree rotation turns a 10 by 20 rectangle into a 20 by 10 box.
        fz_matrix fm = fz_make_matrix(float(FixedToDouble(m->a)), float(FixedToDouble(m->b)), float(FixedToDouble(m->c)),
                                      float(FixedToDouble(m->d)), float(FixedToDouble(m->h)), float(FixedToDouble(m->v)));
        fz_rect fr = fz_transform_rect(
            fz_make_rect(float(FixedToDouble(r->left)), float(FixedToDouble(r->bottom)), float(FixedToDouble(r->right)),
                         float(FixedToDouble(r->top))),
            fm);
        *result = ToFixedRect(fr);
    }
    ASInt32 ASScriptToHostEncoding(ASInt32 script) override {
        // Script 0 maps to the resolved ANSI code page; every other script maps to UTF-8.
        return script == 0 ? ASInt32(framework::ResolveCodePage(framework::kCodePageAnsi)) : ASInt32(framework::kCodePageUtf8);
    }
    ASText ASTextNew() override { return track(new HostText); }
    // Deletes only a text still recorded in the texts set, so a repeated or unknown handle is
    // ignored.
    void ASTextDestroy(ASText text) override {
        // A cabinet's own text is the cabinet's to destroy.
        if (text && !m_s.cabinetTexts.count(text) && m_s.texts.erase(text))
            delete text;
    }
    ASText ASTextFromEncoded(const char *bytes, ASInt32 encoding) override {
        ASText t = ASTextNew();
        ASTextSetEncoded(t, bytes, encoding);
        return t;
    }
    ASText ASTextFromSizedUnicode(const char16_t *units, ASInt32 count) override {
        ASText t = ASTextNew();
        ASTextSetUnicode(t, units, count);
        return t;
    }
    ASText ASTextFromSizedPDText(const char *bytes, ASInt32 length) override {
        ASText t = ASTextNew();
        // The bytes are decoded by DecodePdfText. Null bytes or a non-positive length leave the
        // new text empty.
        if (bytes && length > 0)
            t->units = DecodePdfText(bytes, size_t(length));
        return t;
    }
    void ASTextSetEncoded(ASText text, const char *bytes, ASInt32 encoding) override {
        // Null bytes empty the text; otherwise the bytes are converted from the given encoding to
        // UTF-16.
        check(m_s.texts, text)->units = bytes ? framework::BytesToWide(bytes, ASUns32(encoding)) : std::u16string();
    }
    void ASTextSetUnicode(ASText text, const char16_t *units, ASInt32 count) override {
        HostText *t = check(m_s.texts, text);
        // A negative count means the units are zero-terminated and are measured here; for example,
        // count -1 with u"abc" stores three units. Null units empty the text whatever the count.
        if (count < 0)
            count = units ? ASInt32(std::char_traits<char16_t>::length(units)) : 0;
        t->units = units ? std::u16string(units, size_t(count)) : std::u16string();
    }
    void ASTextCopy(ASText to, ASText from) override { check(m_s.texts, to)->units = check(m_s.texts, from)->units; }
    ASInt32 ASTextLength(ASText text) override { return ASInt32(check(m_s.texts, text)->units.size()); }
    char16_t *ASTextGetUnicodeCopy(ASText text) override {
        const std::u16string &u = check(m_s.texts, text)->units;
        // The copy includes the terminating zero unit, and the caller frees it.
        auto *out = static_cast<char16_t *>(std::malloc((u.size() + 1) * sizeof(char16_t)));
        if (!out)
            throw HostError(hostErrNoMemory);
        std::memcpy(out, u.c_str(), (u.size() + 1) * sizeof(char16_t));
        return out;
    }
    char *ASTextGetEncodedCopy(ASText text, ASInt32 encoding) override {
        // The units are converted to the requested encoding, and the caller frees the result.
        return copyToMalloc(framework::WideToBytes(check(m_s.texts, text)->units, ASUns32(encoding)));
    }

private:
    ASText track(HostText *t) {
        m_s.texts.insert(t);
        return t;
    }
};

// A top-level cabinet belongs to the caller and is recorded in cabinets. A text or cabinet put
// inside another belongs to the value that holds it. Handles later given out for such nested
// values are recorded in texts or cabinets and also in cabinetTexts or cabinetChildren. That way
// the destroy calls leave them to their parent, and forgetValue withdraws them when the value is
// replaced, removed or destroyed.
class ASExtra : public TableBase<ASExtraTable> {
public:
    using TableBase::TableBase;
    ASCab ASCabNew() override { return adopt(std::make_unique<HostCabinet>()); }
    // Before deleting, the handles given out for anything inside are withdrawn, so they stop
    // passing the live checks.
    void ASCabDestroy(ASCab cab) override {
        if (!cab || !m_s.cabinets.count(cab) || m_s.cabinetChildren.count(cab))
            return; // not live, or owned by its parent
        forgetInside(*cab);
        m_s.cabinets.erase(cab);
        delete cab;
    }
    ASInt32 ASCabNumEntries(ASCab cab) override { return ASInt32(live(cab)->size()); }
    ASBool ASCabKnown(ASCab cab, const char *key) override { return live(cab)->find(needKey(key)) != nullptr; }
    ASCabValueType ASCabGetType(ASCab cab, const char *key) override { return live(cab)->typeOf(needKey(key)); }
    void ASCabRemove(ASCab cab, const char *key) override {
        // Withdraws the handles into the old value before removing it, since removal destroys that
        // value.
        forgetValue(live(cab), needKey(key));
        live(cab)->remove(key);
    }
    void ASCabPutInt(ASCab cab, const char *key, ASInt32 value) override { put(cab, key, value); }
    ASInt32 ASCabGetInt(ASCab cab, const char *key, ASInt32 defValue) override {
        return get<int32_t>(cab, key, defValue);
    }
    void ASCabPutBool(ASCab cab, const char *key, ASBool value) override { put(cab, key, bool(value)); }
    ASBool ASCabGetBool(ASCab cab, const char *key, ASBool defValue) override { return get<bool>(cab, key, defValue); }
    void ASCabPutDouble(ASCab cab, const char *key, double value) override { put(cab, key, value); }
    double ASCabGetDouble(ASCab cab, const char *key, double defValue) override {
        return get<double>(cab, key, defValue);
    }
    void ASCabPutText(ASCab cab, const char *key, ASText value) override {
        HostCabinet *c = live(cab);
        needKey(key);
        // Ownership moves into the cabinet. The text must be live and top-level, and it leaves the
        // texts set, so the caller's handle stops working. A text obtained from a cabinet is
        // refused.
        if (!value || m_s.cabinetTexts.count(value) || !m_s.texts.erase(value))
            throw HostError(hostErrBadParameter, "not a live host text of its own");
        put(c, key, std::unique_ptr<HostText>(value));
    }
    ASText ASCabGetText(ASCab cab, const char *key) override {
        auto *v = live(cab)->find(needKey(key));
        auto *t = v ? std::get_if<std::unique_ptr<HostText>>(v) : nullptr;
        if (!t)
            return nullptr;
        // The cabinet keeps the text; it is live for the text calls while the cabinet holds it.
        m_s.texts.insert(t->get());
        // Recording the text in cabinetTexts makes ASTextDestroy leave it alone and ASCabPutText
        // refuse it. Both records are dropped when the value is replaced or removed.
        m_s.cabinetTexts.insert(t->get());
        return t->get();
    }
    void ASCabPutCab(ASCab cab, const char *key, ASCab value) override {
        HostCabinet *c = live(cab);
        needKey(key);
        // The value must be a live, top-level cabinet other than the target. A cabinet obtained
        // from inside another cabinet is refused.
        if (!value || value == cab || m_s.cabinetChildren.count(value) || !m_s.cabinets.count(value))
            throw HostError(hostErrBadParameter, "not a live cabinet of its own");
        // Refuses to put a cabinet into one of its own descendants, which would form a cycle; for
        // example, putting A into B when B is inside A.
        if (contains(*value, c))
            throw HostError(hostErrBadParameter, "a cabinet cannot hold itself");
        // Handles into the value's contents are withdrawn and the value leaves the cabinets set
        // before ownership moves into the parent, so the caller's handle to it stops working.
        forgetInside(*value);
        m_s.cabinets.erase(value);
        put(c, key, std::unique_ptr<HostCabinet>(value));
    }
    ASCab ASCabGetCab(ASCab cab, const char *key) override {
        auto *v = live(cab)->find(needKey(key));
        auto *c = v ? std::get_if<std::unique_ptr<HostCabinet>>(v) : nullptr;
        if (!c)
            return nullptr;
        // The nested cabinet becomes live for the cabinet calls. Because it is also marked as a
        // child, ASCabDestroy ignores it.
        m_s.cabinets.insert(c->get());
        m_s.cabinetChildren.insert(c->get());
        return c->get();
    }
    void ASCabPutPointer(ASCab cab, const char *key, const char *type, void *value) override {
        put(cab, key, HostCabinet::Pointer{type ? type : "", value});
    }
    void *ASCabGetPointer(ASCab cab, const char *key, const char *type) override {
        auto *v = live(cab)->find(needKey(key));
        auto *p = v ? std::get_if<HostCabinet::Pointer>(v) : nullptr;
        // A pointer is returned only if its stored type string matches the one asked for exactly.
        // A null type counts as the empty string both when storing and when asking.
        return p && p->type == (type ? type : "") ? p->value : nullptr;
    }
    void ASCabEnum(ASCab cab, ASCabEnumProc proc, void *clientData) override {
        if (!proc)
            throw HostError(hostErrBadParameter);
        HostCabinet *c = live(cab);
        // Keys are copied first so the callback may change the cabinet. A key removed during the
        // walk is skipped, a key added is not visited, and a false return from the callback stops
        // the walk.
        std::vector<std::string> keys;
        for (const auto &entry : c->entries())
            keys.push_back(entry.first);
        for (const auto &key : keys)
            if (c->find(key) && !proc(cab, key.c_str(), c->typeOf(key), clientData))
                break;
    }
    // The clone becomes a new top-level cabinet that the caller owns.
    ASCab ASCabDup(ASCab cab) override { return adopt(live(cab)->clone()); }
    void ASCabMakeEmpty(ASCab cab) override {
        HostCabinet *c = live(cab);
        // Keys are collected first so that no entry is removed while the entries are being
        // iterated. Each value's handles are withdrawn before the value is removed.
        std::vector<std::string> keys;
        for (const auto &[key, value] : c->entries())
            keys.push_back(key);
        for (const std::string &key : keys) {
            forgetValue(c, key.c_str());
            c->remove(key);
        }
    }
    void ASCabMunge(ASCab dst, ASCab src, ASInt32 action) override { live(dst)->merge(*live(src), action); }
    ASCab ASCabReadFromStream(ASStm stream) override {
        HostStream *s = check(m_s.streams, stream);
        if (s->writing)
            throw HostError(hostErrFileRead, "a write stream");
        size_t line = 0;
        try {
            // The parsed cabinet becomes a new top-level cabinet; line is the position the parser
            // reports on failure.
            return adopt(HostCabinet::parse(s->data, &line));
        } catch (const HostError &e) {
            if (e.code() != hostErrCabinetFormat)
                throw;
            // The reader's error names the line, so that a person can mend the file.
            std::string text = "The settings cabinet does not read: its format is broken at line " +
                               std::to_string(line) + ".";
            m_s.errorTexts.push_back(text);
            throw HostError(kFirstRegisteredError + ASErrorCode(m_s.errorTexts.size() - 1),
                            "the cabinet file cannot be read");
        }
    }
    void ASCabWriteToStream(ASCab cab, ASStm stream) override {
        HostStream *s = check(m_s.streams, stream);
        if (!s->writing)
            throw HostError(hostErrFileWrite, "a read stream");
        // The serialized cabinet is appended to the buffer, and nothing reaches the file until the
        // stream is closed.
        s->data += live(cab)->serialize();
    }

private:
    HostCabinet *live(ASCab cab) { return check(m_s.cabinets, cab); }
    // Registers the cabinet as live and hands ownership to the caller.
    ASCab adopt(std::unique_ptr<HostCabinet> cab) {
        m_s.cabinets.insert(cab.get());
        return cab.release();
    }
    void put(ASCab cab, const char *key, HostCabinet::Value value) {
        HostCabinet *c = live(cab);
        // Withdraws the handles into any old value at the key before that value is replaced.
        forgetValue(c, needKey(key));
        c->put(key, std::move(value));
    }
    // Handles given out for what a value holds die with the value.
    void forgetValue(HostCabinet *cab, const char *key) {
        // Only text and cabinet values carry handles. A nested cabinet has its own contents
        // withdrawn recursively before its handle goes.
        HostCabinet::Value *v = cab->find(key);
        if (!v)
            return;
        if (auto *t = std::get_if<std::unique_ptr<HostText>>(v)) {
            m_s.texts.erase(t->get());
            m_s.cabinetTexts.erase(t->get());
        } else if (auto *c = std::get_if<std::unique_ptr<HostCabinet>>(v)) {
            forgetInside(**c);
            m_s.cabinets.erase(c->get());
            m_s.cabinetChildren.erase(c->get());
        }
    }
    void forgetInside(HostCabinet &cab) {
        for (const auto &entry : cab.entries())
            forgetValue(&cab, entry.first.c_str());
    }
    // Searches depth-first through every nested cabinet value for the target pointer.
    static bool contains(const HostCabinet &cab, const HostCabinet *target) {
        for (const auto &entry : cab.entries())
            if (auto *c = std::get_if<std::unique_ptr<HostCabinet>>(&entry.second))
                if (c->get() == target || contains(**c, target))
                    return true;
        return false;
    }
    // Returns the default when the key is missing or holds another kind of value; ASCabGetInt on a
    // key holding a double, for example, gives defValue.
    template <class T> T get(ASCab cab, const char *key, T defValue) {
        auto *v = live(cab)->find(needKey(key));
        auto *t = v ? std::get_if<T>(v) : nullptr;
        return t ? *t : defValue;
    }
};

// Reads and edits PDF objects through the library. Each library call runs inside fzCall with the
// host error code to use on failure. Objects come back wrapped by the host document that holds
// them.
class Cos : public CosEditing {
public:
    using CosEditing::CosEditing;
    CosType CosObjGetType(CosObj obj) override {
        pdf_obj *o = raw(obj);
        fz_context *ctx = HostContext();
        // Anything not matched below, including PDF null, reports CosNull.
        CosType type = CosNull;
        fzCall(hostErrBadObject, [&](fz_context *) {
            if (pdf_is_int(ctx, o))
                type = CosInteger;
            else if (pdf_is_real(ctx, o))
                type = CosReal;
            else if (pdf_is_bool(ctx, o))
                type = CosBoolean;
            else if (pdf_is_name(ctx, o))
                type = CosName;
            else if (pdf_is_string(ctx, o))
                type = CosString;
            else if (pdf_is_stream(ctx, o))
                type = CosStream;
            else if (pdf_is_dict(ctx, o))
                type = CosDict;
            else if (pdf_is_array(ctx, o))
                type = CosArray;
        });
        return type;
    }
    ASBool CosObjEqual(CosObj a, CosObj b) override {
        int diff = 1;
        // pdf_objcmp_resolve follows references before comparing and returns zero for equal
        // objects.
        fzCall(hostErrBadObject, [&](fz_context *ctx) { diff = pdf_objcmp_resolve(ctx, raw(a), raw(b)); });
        return diff == 0;
    }
    CosObj CosObjCopy(CosObj obj, CosDoc toDoc, ASBool) override {
        HostDocument *d = doc(toDoc);
        pdf_obj *copy = nullptr;
        // From another document the copy stops at pages, so that an object naming a page (an
        // annotation, a destination) never drags that document's page tree along.
        pdf_document *bound = pdf_get_bound_document(HostContext(), raw(obj));
        HostDocument *from = nullptr;
        // Objects of the target document, or of no document, are grafted directly. An object from
        // another open document goes through copyFrom instead.
        for (HostDocument *o : m_s.documents)
            if (bound && o->doc == bound && o != d)
                from = o;
        if (from)
            copy = d->copyFrom(*from, raw(obj));
        else
            fzCall(hostErrBadObject, [&](fz_context *ctx) { copy = pdf_graft_object(ctx, d->doc, raw(obj)); });
        // The maker's reference is dropped once the copy is wrapped.
        CosObj result = d->wrap(copy);
        pdf_drop_obj(HostContext(), copy);
        return result;
    }
    // Returns the bytes held inside the library object, not a copy, and writes their count to
    // *length when asked.
    const char *CosStringValue(CosObj obj, ASInt32 *length) override {
        size_t len = 0;
        const char *bytes = nullptr;
        fzCall(hostErrBadObject, [&](fz_context *ctx) {
            if (!pdf_is_string(ctx, raw(obj)))
                fz_throw(ctx, FZ_ERROR_GENERIC, "not a string");
            bytes = pdf_to_string(ctx, raw(obj), &len);
        });
        if (length)
            *length = ASInt32(len);
        return bytes;
    }
    ASAtom CosNameValue(CosObj obj) override {
        const char *name = nullptr;
        fzCall(hostErrBadObject, [&](fz_context *ctx) {
            if (!pdf_is_name(ctx, raw(obj)))
                fz_throw(ctx, FZ_ERROR_GENERIC, "not a name");
            name = pdf_to_name(ctx, raw(obj));
        });
        return m_s.atoms.fromString(name);
    }
    ASInt32 CosIntegerValue(CosObj obj) override {
        int v = 0;
        // pdf_to_int reads a non-number as 0 instead of failing.
        fzCall(hostErrBadObject, [&](fz_context *ctx) { v = pdf_to_int(ctx, raw(obj)); });
        return v;
    }
    ASBool CosDictKnown(CosObj dict, ASAtom key) override {
        const char *k = m_s.atoms.toString(key);
        int known = 0;
        fzCall(hostErrBadObject, [&](fz_context *ctx) { known = pdf_dict_gets(ctx, raw(dict), k) != nullptr; });
        return known != 0;
    }
    CosObj CosDictGet(CosObj dict, ASAtom key) override {
        const char *k = m_s.atoms.toString(key);
        pdf_obj *v = nullptr;
        fzCall(hostErrBadObject, [&](fz_context *ctx) { v = pdf_dict_gets(ctx, raw(dict), k); });
        // A missing key gives the shared null object, never a null handle.
        return v ? owner(dict)->wrap(v) : CosNewNull();
    }
    void CosDictPut(CosObj dict, ASAtom key, CosObj value) override {
        const char *k = m_s.atoms.toString(key);
        fzCall(hostErrBadObject, [&](fz_context *ctx) {
            if (!pdf_is_dict(ctx, raw(dict)))
                fz_throw(ctx, FZ_ERROR_GENERIC, "not a dictionary");
            pdf_dict_puts(ctx, raw(dict), k, raw(value));
        });
        // Marks the document that holds the dictionary as changed, so that it is known to need
        // saving.
        owner(dict)->changed = true;
    }
    CosObj CosStreamDict(CosObj stream) override {
        int isStream = 0;
        fzCall(hostErrBadObject, [&](fz_context *ctx) { isStream = pdf_is_stream(ctx, raw(stream)); });
        if (!isStream)
            throw HostError(hostErrBadObject, "not a stream");
        return stream; // the dictionary and the stream are one object in the library
    }
    CosObj CosNewNull() override {
        // A single null wrapper is made on first use and shared through the state; HostNullObject
        // returns the same one.
        if (!m_s.nullObject)
            m_s.nullObject = new HostCosObject(PDF_NULL);
        return m_s.nullObject;
    }
    CosObj CosNewString(CosDoc d, ASBool, const char *bytes, ASInt32 length) override {
        if (!bytes || length < 0)
            throw HostError(hostErrBadParameter);
        pdf_obj *s = nullptr;
        fzCall(hostErrNoMemory, [&](fz_context *ctx) { s = pdf_new_string(ctx, bytes, size_t(length)); });
        // Wrapped for the document and then released, as the other constructors do.
        CosObj result = doc(d)->wrap(s);
        pdf_drop_obj(HostContext(), s);
        return result;
    }
    CosObj CosNewName(CosDoc d, ASBool, ASAtom name) override {
        const char *n = m_s.atoms.toString(name);
        pdf_obj *o = nullptr;
        fzCall(hostErrNoMemory, [&](fz_context *ctx) { o = pdf_new_name(ctx, n); });
        CosObj result = doc(d)->wrap(o);
        pdf_drop_obj(HostContext(), o);
        return result;
    }
    CosObj CosDocGetRoot(CosDoc d) override {
        HostDocument *hd = doc(d);
        pdf_obj *root = nullptr;
        fzCall(hostErrBadObject, [&](fz_context *ctx) { root = pdf_dict_get(ctx, pdf_trailer(ctx, hd->doc), PDF_NAME(Root)); });
        // The catalog is borrowed from the trailer, so no reference is dropped here.
        return hd->wrap(root);
    }

private:
    // A null handle throws instead of reaching the library.
    static pdf_obj *raw(CosObj obj) {
        if (!obj)
            throw HostError(hostErrBadParameter, "no object");
        return obj->obj;
    }
    HostDocument *doc(CosDoc d) { return check(m_s.documents, d); }
    // The document whose objects this one belongs to; objects are wrapped only by documents, so
    // one that holds it is found by the library's owner.
    HostDocument *owner(CosObj obj) {
        // Matches by the library's document, so an object bound to no open document throws.
        pdf_document *pd = pdf_get_bound_document(HostContext(), raw(obj));
        for (HostDocument *d : m_s.documents)
            if (d->doc == pd)
                return d;
        throw HostError(hostErrBadObject, "a direct object of no document");
    }
};

} // namespace

// Atoms are dense indices into m_names in creation order, and the same text always yields the same
// atom. The table refuses to grow to ASAtomNull entries, so that value is never handed out as a
// real atom.
ASAtom AtomTable::fromString(const char *text) {
    if (!text)
        throw HostError(hostErrBadParameter, "no atom text");
    auto it = m_atoms.find(text);
    if (it != m_atoms.end())
        return it->second;
    if (m_names.size() >= ASAtomNull)
        throw HostError(hostErrNoMemory, "the atom table is full");
    ASAtom atom = ASAtom(m_names.size());
    // Each name is allocated separately, so the pointers returned by toString stay valid when the
    // vector grows.
    m_names.push_back(std::make_unique<std::string>(text));
    m_atoms.emplace(text, atom);
    return atom;
}

const char *AtomTable::toString(ASAtom atom) const {
    // Any index not yet handed out throws.
    if (atom >= m_names.size())
        throw HostError(hostErrBadParameter, "not an atom");
    return m_names[atom]->c_str();
}

std::unique_ptr<HostTable> MakeCoreTable(HostApplication::State &s) { return std::make_unique<Core>(s, "Core"); }
std::unique_ptr<HostTable> MakeAcroSupportTable(HostApplication::State &s) {
    return std::make_unique<AcroSupport>(s, "AcroSupport");
}
std::unique_ptr<HostTable> MakeASExtraTable(HostApplication::State &s) { return std::make_unique<ASExtra>(s, "ASExtra"); }
std::unique_ptr<HostTable> MakeCosTable(HostApplication::State &s) { return std::make_unique<Cos>(s, "Cos"); }
