/*
 * Converts plug-in values to and from the host's cabinets, host text objects, Cos strings and
 * files. Arrays and maps are stored as a sub-cabinet whose entries are keyed "0", "1", "2" and so
 * on, with the count under "NumItems". A map puts each key at an even index and its value at the
 * next odd index, and a list map repeats the key once for each of its values. Narrow strings cross
 * in the encoding that romanEncoding gives, and wide strings cross as Unicode. File reads and
 * writes share OpenFile, which releases the stream, then the file, then the path.
 */
#include "plugin/shell/Cabinets.h"

#include <cstring>
#include <memory>

#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"
#include "plugin/shell/PathUtils.h"

namespace {

// The index as decimal text: 0 gives "0" and 12 gives "12".
CStringA itemKey(int i) {
    CStringA key;
    key.Format("%d", i);
    return key;
}

// The host encoding for script 0, used by every narrow-string conversion in this file.
ASInt32 romanEncoding() { return gAcroSupportHFT->ASScriptToHostEncoding(0); }

// A new sub-cabinet put under the name, filled by the writer; false when none can be made.
template <class Fill> bool putSubCabinet(const char *name, ASCab cab, Fill &&fill) {
    ASCab sub = gASExtraHFT->ASCabNew();
    if (!sub)
        return false;
    // The sub-cabinet is put into the parent only after fill completes. If fill throws, the
    // sub-cabinet is destroyed and the exception is rethrown, so the parent never holds a
    // half-filled entry.
    try {
        fill(sub);
    } catch (...) {
        gASExtraHFT->ASCabDestroy(sub);
        throw;
    }
    gASExtraHFT->ASCabPutCab(cab, name, sub);
    return true;
}

// The pairs of a map layout, handed to the reader as texts of the key and value entries.
template <class Read> bool readPairs(const char *name, ASCab cab, Read &&read) {
    ASCab sub = gASExtraHFT->ASCabGetCab(cab, name);
    if (!sub)
        return false;
    int n = gASExtraHFT->ASCabGetInt(sub, "NumItems", 0);
    // Pairs are read while both k and k+1 are below NumItems, so an odd count drops the last lone
    // key. Example: NumItems 5 reads (0,1) and (2,3) and ignores 4.
    for (int k = 0; k + 1 < n; k += 2)
        read(sub, itemKey(k), itemKey(k + 1));
    return true;
}

template <class Str> bool putMap(const char *name, ASCab cab, const CMap<Str, Str> &map, bool (*put)(const char *, ASCab, const Str &)) {
    // Keys go at even indices and values at the next odd index, in the map's iteration order.
    // NumItems is twice the number of entries, so an empty map writes 0.
    return putSubCabinet(name, cab, [&](ASCab sub) {
        int k = 0;
        POSITION pos = map.GetStartPosition();
        while (pos) {
            Str key, value;
            map.GetNextAssoc(pos, key, value);
            put(itemKey(k), sub, key);
            put(itemKey(k + 1), sub, value);
            k += 2;
        }
        gASExtraHFT->ASCabPutInt(sub, "NumItems", k);
    });
}

bool putA(const char *key, ASCab cab, const CStringA &text) { return CabPutStringA(key, cab, text); }
bool putW(const char *key, ASCab cab, const CStringW &text) { return CabPutStringW(key, cab, text); }

// The file functions' shared path: a file of the host file system opened, a stream on it.
struct OpenFile {
    ASFileSys fs = nullptr;
    ASPathName path = nullptr;
    ASFile file = nullptr;
    ASStm stream = nullptr;
    // The release order reverses the order of acquisition: the stream before the file it reads,
    // and the file before its path. The path is released through fs, so fs must be set whenever
    // path is.
    ~OpenFile() {
        // Each release in its own guard: one that fails must not keep the others from running.
        if (stream)
            HostGuard([&] { gCoreHFT->ASStmClose(stream); });
        if (file)
            HostGuard([&] { gCoreHFT->ASFileClose(file); });
        if (path)
            HostGuard([&] { gCoreHFT->ASFileSysReleasePath(fs, path); });
    }
};

// Takes over the path, which OpenFile releases on every return. A null path gives hostErrBadPath,
// and a failed open gives the open's own error. An exception inside the guard leaves its code
// through HostGuard's second argument. The error output is 0 whenever a cabinet was read.
ASCab readCabinet(ASFileSys fs, ASPathName path, ASErrorCode *error) {
    OpenFile f;
    f.fs = fs;
    f.path = path;
    ASCab cab = nullptr;
    ASErrorCode code = 0;
    HostGuard(
        [&] {
            if (!f.path) {
                code = hostErrBadPath;
                return;
            }
            if (ASErrorCode opened = gCoreHFT->ASFileSysOpenFile(fs, f.path, ASFILE_READ, &f.file); opened != 0) {
                code = opened;
                return;
            }
            f.stream = gCoreHFT->ASFileStmRdOpen(f.file);
            cab = gASExtraHFT->ASCabReadFromStream(f.stream);
        },
        &code);
    if (error)
        *error = cab ? 0 : code;
    return cab;
}

} // namespace

bool CabGetBool(ASCab cab, const char *key, bool def) { return gASExtraHFT->ASCabGetBool(cab, key, def); }

int32_t CabGetInt(ASCab cab, const char *key, int32_t def) { return gASExtraHFT->ASCabGetInt(cab, key, def); }

// A key that yields no text takes the default, or empty text when the default is null. Otherwise
// the text is copied out in the script-0 encoding, and the deleter frees the host's buffer. Always
// returns true.
bool CabGetStringA(CStringA &result, const char *key, ASCab cab, const char *defaultValue) {
    ASText text = gASExtraHFT->ASCabGetText(cab, key);
    if (!text) {
        result = defaultValue ? defaultValue : "";
        return true;
    }
    std::unique_ptr<char, void (*)(char *)> bytes(gAcroSupportHFT->ASTextGetEncodedCopy(text, romanEncoding()),
                                                  [](char *p) { gCoreHFT->ASfree(p); });
    result = bytes.get();
    return true;
}

bool CabGetStringW(CStringW &result, const char *key, ASCab cab, const CStringW &defaultValue) {
    // Presence is tested with ASCabKnown, not with a null text, so a key that exists is read even
    // when its text is empty. A missing key takes the default.
    if (!gASExtraHFT->ASCabKnown(cab, key)) {
        result = defaultValue;
        return true;
    }
    HostTextToStringW(result, gASExtraHFT->ASCabGetText(cab, key));
    return true;
}

bool CabPutStringA(const char *key, ASCab cab, const char *text) {
    // A null key or null text writes nothing and returns false; CabPutStringW accepts any text,
    // including empty text.
    if (!key || !text)
        return false;
    gASExtraHFT->ASCabPutText(cab, key, HostTextFromStringA(text));
    return true;
}

bool CabPutStringW(const char *key, ASCab cab, const CStringW &text) {
    if (!key)
        return false;
    gASExtraHFT->ASCabPutText(cab, key, HostTextFromStringW(text));
    return true;
}

bool CabGetStringArrayA(const char *name, ASCab cab, CArray<CStringA> &array) {
    // The array is cleared first, so a missing sub-cabinet leaves it empty and returns false.
    array.RemoveAll();
    ASCab sub = gASExtraHFT->ASCabGetCab(cab, name);
    if (!sub)
        return false;
    // Example: NumItems 3, where "1" holds a number, gives two elements, taken from "0" and "2".
    int n = gASExtraHFT->ASCabGetInt(sub, "NumItems", 0);
    for (int i = 0; i < n; ++i) {
        CStringA key = itemKey(i);
        if (gASExtraHFT->ASCabGetType(sub, key) != kASValueText)
            continue; // elements without text are skipped; later ones move up
        CStringA value;
        CabGetStringA(value, key, sub, nullptr);
        array.Add(value);
    }
    return true;
}

bool CabPutStringArrayA(const char *name, ASCab cab, const CArray<CStringA> &array) {
    return putSubCabinet(name, cab, [&](ASCab sub) {
        // NumItems is the array's size and is written before the items.
        gASExtraHFT->ASCabPutInt(sub, "NumItems", array.GetSize());
        for (int i = 0; i < array.GetSize(); ++i)
            CabPutStringA(itemKey(i), sub, array[i]);
    });
}

bool CabGetStringMapA(const char *name, ASCab cab, CMapStringToString &map) {
    // The map is cleared first. A key that appears twice keeps its last value, because SetAt
    // replaces the earlier one.
    map.RemoveAll();
    return readPairs(name, cab, [&](ASCab sub, const CStringA &k, const CStringA &v) {
        CStringA key, value;
        CabGetStringA(key, k, sub, nullptr);
        CabGetStringA(value, v, sub, nullptr);
        map.SetAt(key, value);
    });
}

bool CabPutStringMapA(const char *name, ASCab cab, const CMapStringToString &map) { return putMap(name, cab, map, &putA); }

bool CabGetStringMapW(const char *name, ASCab cab, CMapStringToStringW &map) {
    map.RemoveAll();
    return readPairs(name, cab, [&](ASCab sub, const CStringA &k, const CStringA &v) {
        CStringW key, value;
        CabGetStringW(key, k, sub, CStringW());
        CabGetStringW(value, v, sub, CStringW());
        map.SetAt(key, value);
    });
}

bool CabPutStringMapW(const char *name, ASCab cab, const CMapStringToStringW &map) { return putMap(name, cab, map, &putW); }

bool CabGetStringListMapW(const char *name, ASCab cab, CStringListMap &map) {
    // The map is cleared first. AddValue collects values under their key, so pairs that share a
    // key rebuild a single list.
    ClearStringListMap(map);
    return readPairs(name, cab, [&](ASCab sub, const CStringA &k, const CStringA &v) {
        CStringW key, value;
        CabGetStringW(key, k, sub, CStringW());
        CabGetStringW(value, v, sub, CStringW());
        map.AddValue(key, value);
    });
}

bool CabPutStringListMapW(const char *name, ASCab cab, const CStringListMap &map) {
    return putSubCabinet(name, cab, [&](ASCab sub) {
        int k = 0;
        POSITION pos = map.GetStartPosition();
        while (pos) {
            CStringW key;
            CArray<CStringW> list;
            map.GetNextList(pos, key, list);
            // Each key is written once per value: a key holding a and b takes indices 0 to 3, and
            // a key with an empty list writes nothing.
            for (int i = 0; i < list.GetSize(); ++i, k += 2) {
                CabPutStringW(itemKey(k), sub, key);
                CabPutStringW(itemKey(k + 1), sub, list[i]);
            }
        }
        gASExtraHFT->ASCabPutInt(sub, "NumItems", k);
    });
}

bool CabGetFixedRect(const char *name, ASCab cab, ASFixedRect &rect) {
    ASCab sub = gASExtraHFT->ASCabGetCab(cab, name);
    if (!sub)
        return false;
    // Each side is read as a double, 0 when it is absent, and converted through float to fixed
    // point. The rect is left unchanged when the sub-cabinet is missing.
    auto get = [&](const char *key) { return gAcroSupportHFT->ASFloatToFixed(float(gASExtraHFT->ASCabGetDouble(sub, key, 0))); };
    rect.left = get("Left");
    rect.right = get("Right");
    rect.top = get("Top");
    rect.bottom = get("Bottom");
    return true;
}

bool CabPutFixedRect(const char *name, ASCab cab, const ASFixedRect &rect) {
    return putSubCabinet(name, cab, [&](ASCab sub) {
        auto put = [&](const char *key, ASFixed v) { gASExtraHFT->ASCabPutDouble(sub, key, gAcroSupportHFT->ASFixedToFloat(v)); };
        put("Left", rect.left);
        put("Right", rect.right);
        put("Top", rect.top);
        put("Bottom", rect.bottom);
    });
}

ASCab CabLoadFromFile(const char *path, ASErrorCode *error) {
    // The error is preset to hostErrBadPath, so a null path reports it. The path is converted to
    // POSIX form and named with the "Cstring" path type. If naming fails, the name stays null, and
    // readCabinet reports that as hostErrBadPath as well.
    if (error)
        *error = hostErrBadPath;
    if (!path)
        return nullptr;
    ASFileSys fs = nullptr;
    ASPathName name = nullptr;
    HostGuard([&] {
        fs = gCoreHFT->ASGetDefaultFileSys();
        std::string posix = WindowsPathToPosixA(path);
        name = gCoreHFT->ASFileSysCreatePathName(fs, gCoreHFT->ASAtomFromString("Cstring"), posix.c_str());
    });
    return readCabinet(fs, name, error);
}

ASCab CabReadFromFileW(const CStringW &path) {
    ASPathName name = MakeHostPathName(path);
    ASFileSys fs = nullptr;
    HostGuard([&] { fs = gCoreHFT->ASGetDefaultFileSys(); });
    // Gives no error code; the result is null when the file cannot be read.
    return readCabinet(fs, name, nullptr);
}

bool CabWriteToFileA(const char *path, ASCab cab) { return path && CabWriteToFileW(CStringW(path), cab); }

bool CabWriteToFileW(const CStringW &path, ASCab cab) {
    OpenFile f;
    f.path = MakeHostPathName(path);
    // The file is opened with create, so a missing file is made; a failed open raises
    // hostErrFileOpen inside the guard, and the guard's result is false. The stream is taken out
    // of OpenFile before it is closed, so a failed close makes the result false and the destructor
    // does not close the stream again.
    return f.path && HostGuard([&] {
        f.fs = gCoreHFT->ASGetDefaultFileSys();
        if (gCoreHFT->ASFileSysOpenFile(f.fs, f.path, ASFILE_READ | ASFILE_WRITE | ASFILE_CREATE, &f.file) != 0)
            gCoreHFT->ASRaise(hostErrFileOpen);
        f.stream = gCoreHFT->ASFileStmWrOpen(f.file);
        gASExtraHFT->ASCabWriteToStream(cab, f.stream);
        ASStm stream = f.stream;
        f.stream = nullptr;
        gCoreHFT->ASStmClose(stream); // the content is replaced here; its failure is the write's
    });
}

// A null string is treated as empty text.
ASText HostTextFromStringA(const char *text) { return gAcroSupportHFT->ASTextFromEncoded(text ? text : "", romanEncoding()); }

ASText HostTextFromStringW(const CStringW &text) {
    // Passes the string's length rather than relying on a terminator.
    return gAcroSupportHFT->ASTextFromSizedUnicode(text.GetString(), text.GetLength());
}

// Null text gives null. Otherwise the caller owns the copy and frees it with ASfree, as
// CabGetStringA does.
char *HostTextToStringA(ASText text) { return text ? gAcroSupportHFT->ASTextGetEncodedCopy(text, romanEncoding()) : nullptr; }

void HostTextToStringW(CStringW &result, ASText text) {
    result.Empty();
    if (!text)
        return;
    char16_t *units = gAcroSupportHFT->ASTextGetUnicodeCopy(text);
    result = units;
    gCoreHFT->ASfree(units);
}

void WordTextToStringW(PDWord word, ASUns32 flags, CStringW &result) {
    result.Empty();
    // The text object is destroyed outside the guard, so it is handed back even when reading the
    // word fails; the result then stays empty.
    ASText text = gAcroSupportHFT->ASTextNew();
    HostGuard([&] {
        gPDModelHFT->PDWordGetASText(word, flags, text);
        HostTextToStringW(result, text);
    });
    gAcroSupportHFT->ASTextDestroy(text);
}

char *XlateToPDFText(const char *text, bool unicode, ASInt32 *length) {
    if (!text)
        return nullptr;
    ASInt32 n = ASInt32(std::strlen(text));
    // The buffer holds 4 bytes per input byte plus 16, all zero; for example, "abc" gets 28 bytes.
    // A host failure frees the buffer and returns null. Otherwise the caller owns it, and length
    // receives the count the host wrote.
    ASInt32 size = 4 * n + 16;
    char *buffer = static_cast<char *>(gCoreHFT->ASmalloc(size_t(size)));
    std::memset(buffer, 0, size_t(size));
    ASInt32 written = 0;
    if (!HostGuard([&] { written = gPDModelHFT->PDXlateToPDFDocEncEx(unicode, text, n, buffer, size); })) {
        gCoreHFT->ASfree(buffer);
        return nullptr;
    }
    if (length)
        *length = written;
    return buffer;
}

CosObj NewCosStringW(CosDoc doc, const CStringW &text) {
    int length = 0;
    // The text goes in as UTF-16BE with a byte-order mark, and the length leaves out the two
    // trailing zero bytes. The bytes are freed once CosNewString has run.
    char *bytes = ToUtf16BEWithBom(text.GetString(), text.GetLength(), &length);
    CosObj obj = nullptr;
    HostGuard([&] { obj = gCosHFT->CosNewString(doc, false, bytes, length); });
    gCoreHFT->ASfree(bytes);
    return obj;
}

char *ToUtf16BEWithBom(const char16_t *chars, int count, int *length) {
    if (count < 0)
        count = 0;
    // The layout is FE FF, then each unit with its high byte first, then two zero bytes that
    // length does not count. Example: u"A" gives FE FF 00 41 00 00 with length 4. A negative count
    // is treated as 0.
    auto *out = static_cast<unsigned char *>(gCoreHFT->ASmalloc(size_t(2 * count + 4)));
    out[0] = 0xFE;
    out[1] = 0xFF;
    for (int i = 0; i < count; ++i) {
        out[2 + 2 * i] = static_cast<unsigned char>(chars[i] >> 8);
        out[3 + 2 * i] = static_cast<unsigned char>(chars[i] & 0xFF);
    }
    out[2 * count + 2] = 0;
    out[2 * count + 3] = 0;
    if (length)
        *length = 2 * count + 2;
    return reinterpret_cast<char *>(out);
}

bool Utf8ToStringW(const char *bytes, int count, CStringW &result) {
    result.Empty();
    // Returns false for null or empty input, and also when the conversion produces no characters.
    if (!bytes || count <= 0)
        return false;
    result = CStringW(framework::Utf8ToWide(std::string_view(bytes, size_t(count))));
    return !result.IsEmpty();
}

char *WideToUtf8Alloc(const char16_t *text, int count, int *length) {
    if (count < 0)
        count = 0;
    std::string utf8 = text ? framework::WideToUtf8(std::u16string_view(text, size_t(count))) : std::string();
    // The buffer holds 4 bytes per UTF-16 unit plus 2, all zero, and the UTF-8 is cut one byte
    // short of it, so a terminator always remains. Example: 3 units take 14 bytes.
    size_t size = size_t(4 * count + 2);
    char *out = static_cast<char *>(gCoreHFT->ASmalloc(size));
    std::memset(out, 0, size);
    std::memcpy(out, utf8.data(), std::min(utf8.size(), size - 1));
    if (length)
        *length = int(std::min(utf8.size(), size - 1));
    return out;
}

namespace {

// Bytes from 0x80 to 0xBF are UTF-8 continuation bytes.
bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Bytes of the character that starts at p: its first byte and up to three continuation bytes.
int charBytes(const unsigned char *p) {
    int n = 1;
    // Stops at the first byte that is not a continuation byte, including a terminating zero, so
    // the scan never passes the string's end. Example: E2 82 AC 41 gives 3.
    while (n < 4 && isContinuation(p[n]))
        ++n;
    return n;
}

} // namespace

int Utf8BytesForChars(const char *text, int n) {
    if (!text)
        return 0;
    auto *p = reinterpret_cast<const unsigned char *>(text);
    int bytes = 0;
    // Byte length of the first n characters, stopping early at the terminator. Example: "€a" with
    // n 1 gives 3.
    for (int i = 0; i < n && p[bytes] != 0; ++i)
        bytes += charBytes(p + bytes);
    return bytes;
}

int Utf8CharCount(const char *text, int byteCount) {
    if (!text)
        return 0;
    auto *p = reinterpret_cast<const unsigned char *>(text);
    int count = 0;
    // Counts the characters that start within byteCount bytes; a character whose continuation
    // bytes run past the limit still counts. Example: "€a" with byteCount 1 gives 1.
    for (int pos = 0; pos < byteCount && p[pos] != 0; pos += charBytes(p + pos))
        ++count;
    return count;
}
