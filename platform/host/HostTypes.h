// Types shared by the PDF host and the plug-ins it loads: fixed-point geometry, atoms, the host's
// error, and the opaque handles of host objects. A plug-in reaches the objects behind the handles
// only through the host's function tables (HostTables.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

using ASInt32 = int32_t;
using ASUns32 = uint32_t;
using ASInt16 = int16_t;
using ASUns16 = uint16_t;
using ASBool = bool;
using ASAtom = uint16_t;
using ASFixed = int32_t; // 16.16 fixed point
using ASErrorCode = int32_t;

constexpr ASAtom ASAtomNull = 0xFFFF;
constexpr ASFixed fixedOne = 0x10000;

struct ASFixedPoint {
    ASFixed h = 0;
    ASFixed v = 0;
};
struct ASFixedRect {
    ASFixed left = 0;
    ASFixed top = 0;
    ASFixed right = 0;
    ASFixed bottom = 0;
};
struct ASFixedQuad {
    ASFixedPoint tl, tr, bl, br;
};
struct ASFixedMatrix {
    ASFixed a = fixedOne, b = 0, c = 0, d = fixedOne, h = 0, v = 0;
};

// Host error codes. A host call that fails raises HostError with one of these; the caller's
// guarded section turns it into its false result.
enum HostErrorCode : ASErrorCode {
    hostErrGeneral = 1,
    hostErrNoMemory = 2,
    hostErrBadParameter = 3,
    hostErrFileOpen = 10,
    hostErrFileRead = 11,
    hostErrFileWrite = 12,
    hostErrFileNotFound = 13,
    hostErrBadPath = 14,
    hostErrDocOpen = 20,
    hostErrDocDamaged = 21,
    hostErrNeedsPassword = 22,
    hostErrDocSave = 23,
    hostErrPageRange = 24,
    hostErrBadObject = 25,
    hostErrBadCabinet = 30,
    hostErrCabinetFormat = 31,
    hostErrBadTable = 40,
    hostErrCancelled = 50,
};

// The host's error: a code, and a text for the terminal. Header-only, so that the host and a
// plug-in loaded into it agree on the type.
class HostError : public std::exception {
public:
    explicit HostError(ASErrorCode code, const char *text = nullptr) : m_code(code), m_text(text ? text : "host error") {}
    ASErrorCode code() const noexcept { return m_code; }
    const char *what() const noexcept override { return m_text; }

private:
    ASErrorCode m_code;
    const char *m_text; // a literal
};

// Handles. The classes behind them live in the host; plug-ins see only pointers.
class HostCabinet;
class HostText;
class HostFileSystem;
class HostPath;
class HostFile;
class HostStream;
class HostDocument;
class HostPage;
class HostWordFinder;
class HostWord;
class HostAnnotation;
class HostCosObject;
class HostMenubar;
class HostMenu;
class HostMenuItem;
class HostToolbar;
class HostToolButton;
class HostBatchCommand;
class HostTable;
class HostPDEObject;
class HostPDEContent;
class HostPDEFont;

using ASCab = HostCabinet *;
using ASText = HostText *;
using ASFileSys = HostFileSystem *;
using ASPathName = HostPath *;
using ASFile = HostFile *;
using ASStm = HostStream *;
using PDDoc = HostDocument *;
using PDPage = HostPage *;
using PDWordFinder = HostWordFinder *;
using PDWord = HostWord *;
using PDAnnot = HostAnnotation *;
using CosObj = HostCosObject *;
using CosDoc = HostDocument *;
using AVMenubar = HostMenubar *;
using AVMenu = HostMenu *;
using AVMenuItem = HostMenuItem *;
using AVToolBar = HostToolbar *;
using AVToolButton = HostToolButton *;
using AVCommand = HostBatchCommand *;
using AVCursor = void *;
using HFT = HostTable *;
using PDEElement = HostPDEObject *;
using PDEText = HostPDEObject *;
using PDEForm = HostPDEObject *;
using PDEContainer = HostPDEObject *;
using PDEContent = HostPDEContent *;
using PDEFont = HostPDEFont *;
using PDAction = HostCosObject *; // an action is its dictionary here

// Page-content element types.
enum PDEType : int {
    kPDEText = 1,
    kPDEPath = 2,
    kPDEImage = 3,
    kPDEForm = 4,
    kPDEPS = 5,
    kPDEPlace = 6, // a marked-content point
    kPDEClip = 7,
    kPDEShading = 8,
    kPDEContainer = 12, // marked content with what it encloses
};

// What a font of page content says of itself.
struct PDEFontAttrs {
    ASAtom name = ASAtomNull;     // the base font name
    ASAtom encoding = ASAtomNull; // "StandardEncoding", "MacRomanEncoding", ...; ASAtomNull when none is named
};

// Cabinet value types.
enum ASCabValueType : int {
    kASValueUnknown = 0,
    kASValueInteger,
    kASValueBool,
    kASValueDouble,
    kASValueText,
    kASValueCabinet,
    kASValuePointer,
};

// Cabinet merge actions (bits).
constexpr ASInt32 kASCabAddOnly = 2;
constexpr ASInt32 kASCabRecurse = 4;

// Cos object types.
enum CosType : int {
    CosNull = 0,
    CosInteger,
    CosReal,
    CosBoolean,
    CosName,
    CosString,
    CosDict,
    CosArray,
    CosStream,
};

// File open modes (bits).
constexpr ASUns16 ASFILE_READ = 1;
constexpr ASUns16 ASFILE_WRITE = 2;
constexpr ASUns16 ASFILE_CREATE = 4;

// Properties of a file-system item.
enum ASFileSysItemType : int { kASFileSysFile = 0, kASFileSysFolder = 1 };
struct ASFileSysItemProps {
    ASUns32 size = 0; // set by the caller to the record's size
    ASBool isThere = false;
    ASFileSysItemType type = kASFileSysFile;
    ASBool isHidden = false;
    ASBool isReadOnly = false;
    int64_t fileSize = 0;
    int64_t modificationTime = 0; // seconds since 1970
};

// Word attributes of the word finder.
constexpr ASUns32 WXE_HAS_LIGATURE = 0x0004;   // the word holds a ligature glyph
constexpr ASUns32 WXE_HAS_SOFT_HYPHEN = 0x0010; // the word ends in a hyphen that breaks it at the line end
constexpr ASUns32 WXE_ADJACENT_TO_SPACE = 0x0800; // a space follows the word
constexpr ASUns32 WXE_LAST_WORD_ON_LINE = 0x8000;
// Character types of a word's characters.
constexpr ASUns16 WXE_CHAR_NORMAL = 0;
constexpr ASUns16 WXE_CHAR_LIGATURE = 1;    // one of several letters that one glyph draws
constexpr ASUns16 WXE_CHAR_SOFT_HYPHEN = 2; // a hyphen at a line end, inside a broken word
// Word text flags.
constexpr ASUns32 PD_WORD_UNICODE_TEXT = 0x40;

// Document save flags.
constexpr ASUns16 PDSaveFull = 0x01;
constexpr ASUns16 PDSaveLinearized = 0x04;
constexpr ASUns16 PDSaveCollectGarbage = 0x20;
// Document flags.
constexpr ASInt32 PDDocNeedsSave = 0x01;
constexpr ASInt32 PDDocWasRepaired = 0x10; // the file was damaged and rebuilt on opening

// Callbacks a plug-in hands to the host.
using AVExecuteProc = void (*)(void *clientData);
using PDWordProc = bool (*)(PDWordFinder finder, PDWord word, ASInt32 pageNum, void *clientData);
using ASCabEnumProc = bool (*)(ASCab cab, const char *key, ASCabValueType type, void *clientData);

// A progress monitor: the host's bar for long page loops. Each callback may be missing.
struct ASProgressMonitorRec {
    ASUns32 size = sizeof(ASProgressMonitorRec);
    void (*beginOperation)(void *clientData) = nullptr;
    void (*endOperation)(void *clientData) = nullptr;
    void (*setDuration)(ASInt32 duration, void *clientData) = nullptr;
    void (*setCurrValue)(ASInt32 value, void *clientData) = nullptr;
    ASInt32 (*getDuration)(void *clientData) = nullptr;
    ASInt32 (*getCurrValue)(void *clientData) = nullptr;
    void (*setText)(ASText text, void *clientData) = nullptr;
};
using ASProgressMonitor = ASProgressMonitorRec *;

// A bitmap the host draws a page into: 32-bit pixels, 0xAARRGGBB, rows top down.
struct HostBitmap {
    int width = 0;
    int height = 0;
    uint32_t *pixels = nullptr; // width * height, owned by the caller
};
