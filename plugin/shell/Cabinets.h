// Settings cabinets (texts, arrays, maps, rectangles, whole cabinets in files) and the
// conversions between the plug-in's strings, host texts, PDF text strings and UTF-8. Host errors
// in the value accessors reach the caller's guarded section; the file functions catch their own.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"
#include "plugin/shell/StringUtils.h"

// A yes/no or number value of the cabinet, or def when the key is missing.
bool CabGetBool(ASCab cab, const char *key, bool def);
int32_t CabGetInt(ASCab cab, const char *key, int32_t def);
bool CabGetStringA(CStringA &result, const char *key, ASCab cab, const char *defaultValue);
bool CabGetStringW(CStringW &result, const char *key, ASCab cab, const CStringW &defaultValue);
bool CabPutStringA(const char *key, ASCab cab, const char *text);
bool CabPutStringW(const char *key, ASCab cab, const CStringW &text);
bool CabGetStringArrayA(const char *name, ASCab cab, CArray<CStringA> &array);
bool CabPutStringArrayA(const char *name, ASCab cab, const CArray<CStringA> &array);
bool CabGetStringMapA(const char *name, ASCab cab, CMapStringToString &map);
bool CabPutStringMapA(const char *name, ASCab cab, const CMapStringToString &map);
bool CabGetStringMapW(const char *name, ASCab cab, CMapStringToStringW &map);
bool CabPutStringMapW(const char *name, ASCab cab, const CMapStringToStringW &map);
bool CabGetStringListMapW(const char *name, ASCab cab, CStringListMap &map);
bool CabPutStringListMapW(const char *name, ASCab cab, const CStringListMap &map);
bool CabGetFixedRect(const char *name, ASCab cab, ASFixedRect &rect);
bool CabPutFixedRect(const char *name, ASCab cab, const ASFixedRect &rect);

// A new cabinet read from the file, or null when it is missing or unreadable (then the host's
// error code in error, when given).
ASCab CabLoadFromFile(const char *path, ASErrorCode *error = nullptr);
ASCab CabReadFromFileW(const CStringW &path);
// Writes the cabinet (which stays the caller's) to the file; true on success.
bool CabWriteToFileA(const char *path, ASCab cab);
bool CabWriteToFileW(const CStringW &path, ASCab cab);

ASText HostTextFromStringA(const char *text);
ASText HostTextFromStringW(const CStringW &text);
// A new copy in the host encoding (free with the host's ASfree); null for null.
char *HostTextToStringA(ASText text);
void HostTextToStringW(CStringW &result, ASText text);
void WordTextToStringW(PDWord word, ASUns32 flags, CStringW &result);
// A new host buffer of 4 x length + 16 bytes holding the PDF text string; its byte count out.
char *XlateToPDFText(const char *text, bool unicode, ASInt32 *length);
CosObj NewCosStringW(CosDoc doc, const CStringW &text);
// A new host buffer: FE FF, the characters high byte first, two zero bytes; length 2 x count + 2.
char *ToUtf16BEWithBom(const char16_t *chars, int count, int *length);
bool Utf8ToStringW(const char *bytes, int count, CStringW &result);
// A new buffer (free with the host's ASfree) of 4 x count + 2 bytes holding the UTF-8 form.
char *WideToUtf8Alloc(const char16_t *text, int count, int *length);
int Utf8BytesForChars(const char *text, int n);
int Utf8CharCount(const char *text, int byteCount);
