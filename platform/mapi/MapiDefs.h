// The names, values and records of the messaging interface that the Extended MAPI transport
// speaks: property tags and types, flags, result codes, property values, rows and address
// lists. Lists and values own their memory, so nothing here needs freeing by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT MAPI_W_ERRORS_RETURNED = 0x00040380;
constexpr HRESULT MAPI_E_CALL_FAILED = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT MAPI_E_NO_SUPPORT = static_cast<HRESULT>(0x80040102u);
constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010Fu);
constexpr HRESULT MAPI_E_LOGON_FAILED = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT MAPI_E_UNKNOWN_ENTRYID = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT MAPI_E_NOT_INITIALIZED = static_cast<HRESULT>(0x80040605u);
constexpr HRESULT MAPI_E_NO_RECIPIENTS = static_cast<HRESULT>(0x80040607u);
constexpr HRESULT MAPI_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057u);

inline bool HR_FAILED(HRESULT hr) { return hr < 0; }

// Property types.
constexpr uint32_t PT_LONG = 0x0003;
constexpr uint32_t PT_ERROR = 0x000A;
constexpr uint32_t PT_BOOLEAN = 0x000B;
constexpr uint32_t PT_STRING8 = 0x001E;
constexpr uint32_t PT_UNICODE = 0x001F;
constexpr uint32_t PT_BINARY = 0x0102;

constexpr uint32_t PROP_TYPE(uint32_t tag) { return tag & 0xFFFFu; }
constexpr uint32_t PROP_ID(uint32_t tag) { return tag >> 16; }
constexpr uint32_t PROP_TAG(uint32_t type, uint32_t id) { return (id << 16) | type; }

// Property tags.
constexpr uint32_t PR_ATTACH_DATA_BIN = 0x37010102;
constexpr uint32_t PR_ATTACH_FILENAME_A = 0x3704001E;
constexpr uint32_t PR_ATTACH_LONG_FILENAME_A = 0x3707001E;
constexpr uint32_t PR_ATTACH_METHOD = 0x37050003;
constexpr uint32_t PR_ATTACH_MIME_TAG_A = 0x370E001E;
constexpr uint32_t PR_ATTACH_SIZE = 0x0E200003;
constexpr uint32_t PR_ATTACH_TAG = 0x370A0102;
constexpr uint32_t PR_ADDRTYPE_A = 0x3002001E;
constexpr uint32_t PR_BODY_A = 0x1000001E;
constexpr uint32_t PR_BODY_W = 0x1000001F;
constexpr uint32_t PR_BODY_HTML_A = 0x1013001E;
constexpr uint32_t PR_DEFAULT_STORE = 0x3400000B;
constexpr uint32_t PR_DISPLAY_NAME_A = 0x3001001E;
constexpr uint32_t PR_EMAIL_ADDRESS_A = 0x3003001E;
constexpr uint32_t PR_ENTRYID = 0x0FFF0102;
constexpr uint32_t PR_IMPORTANCE = 0x00170003;
constexpr uint32_t PR_IPM_OUTBOX_ENTRYID = 0x35E20102;
constexpr uint32_t PR_IPM_SENTMAIL_ENTRYID = 0x35E40102;
constexpr uint32_t PR_MESSAGE_CLASS_A = 0x001A001E;
constexpr uint32_t PR_MESSAGE_FLAGS = 0x0E070003;
constexpr uint32_t PR_MSG_EDITOR_FORMAT = 0x59090003;
constexpr uint32_t PR_OBJECT_TYPE = 0x0FFE0003;
constexpr uint32_t PR_READ_RECEIPT_REQUESTED = 0x0029000B;
constexpr uint32_t PR_RECIPIENT_TYPE = 0x0C150003;
constexpr uint32_t PR_RENDERING_POSITION = 0x370B0003;
constexpr uint32_t PR_RESOURCE_TYPE = 0x3E030003;
constexpr uint32_t PR_RTF_COMPRESSED = 0x10090102;
constexpr uint32_t PR_SENDER_EMAIL_ADDRESS_W = 0x0C1F001F;
constexpr uint32_t PR_SENDER_NAME_W = 0x0C1A001F;
constexpr uint32_t PR_SENTMAIL_ENTRYID = 0x0E0A0102;
constexpr uint32_t PR_SENT_REPRESENTING_ADDRTYPE_W = 0x0064001F;
constexpr uint32_t PR_SENT_REPRESENTING_EMAIL_ADDRESS_W = 0x0065001F;
constexpr uint32_t PR_SENT_REPRESENTING_ENTRYID = 0x00410102;
constexpr uint32_t PR_SENT_REPRESENTING_NAME_W = 0x0042001F;
constexpr uint32_t PR_SMTP_ADDRESS_A = 0x39FE001E;
constexpr uint32_t PR_STORE_SUPPORT_MASK = 0x340D0003;
constexpr uint32_t PR_SUBJECT_W = 0x0037001F;

// Flags.
constexpr uint32_t MAPI_MULTITHREAD_NOTIFICATIONS = 0x1;
constexpr uint32_t MAPI_NEW_SESSION = 0x2;
constexpr uint32_t MAPI_EXTENDED = 0x20;
constexpr uint32_t MAPI_USE_DEFAULT = 0x40;
constexpr uint32_t MAPI_MODIFY = 0x1;
constexpr uint32_t MAPI_CREATE = 0x2;
constexpr uint32_t MAPI_BEST_ACCESS = 0x10;
constexpr uint32_t MAPI_NO_CACHE = 0x200;
constexpr uint32_t MDB_NO_DIALOG = 0x1;
constexpr uint32_t AB_NO_DIALOG = 0x1;
constexpr uint32_t MODRECIP_ADD = 0x2;
constexpr uint32_t KEEP_OPEN_READONLY = 0x1;
constexpr uint32_t KEEP_OPEN_READWRITE = 0x2;
constexpr uint32_t MSGFLAG_UNSENT = 0x8;
constexpr uint32_t MSGFLAG_FROMME = 0x20;
constexpr uint32_t ATTACH_BY_VALUE = 1;
constexpr uint32_t MAPI_STORE = 1;
constexpr uint32_t MAPI_FOLDER = 3;
constexpr uint32_t MAPI_MESSAGE = 5;
constexpr uint32_t MAPI_MAILUSER = 6;
constexpr uint32_t MAPI_SUBSYSTEM = 39;
constexpr uint32_t STORE_HTML_OK = 0x00010000;
constexpr uint32_t STGM_WRITE = 0x1;
constexpr uint32_t STGM_CREATE = 0x1000;
constexpr uint32_t MAPI_TO = 1;
constexpr uint32_t MAPI_CC = 2;
constexpr uint32_t MAPI_BCC = 3;
constexpr uint32_t MNID_ID = 0;

// One property value: the member that the tag's type names is the one in use.
struct SPropValue {
    uint32_t ulPropTag = 0;
    int32_t l = 0;             // PT_LONG, PT_BOOLEAN (0 or 1), PT_ERROR (the error code)
    std::string lpszA;         // PT_STRING8, in the ANSI code page
    std::u16string lpszW;      // PT_UNICODE
    std::vector<uint8_t> bin;  // PT_BINARY

    static SPropValue Long(uint32_t tag, int32_t value);
    static SPropValue Bool(uint32_t tag, bool value);
    static SPropValue String8(uint32_t tag, const std::string &value);
    static SPropValue Unicode(uint32_t tag, const std::u16string &value);
    static SPropValue Binary(uint32_t tag, const std::vector<uint8_t> &value);
};

using ENTRYID = std::vector<uint8_t>;
using SRow = std::vector<SPropValue>;
using SRowSet = std::vector<SRow>;
using ADRENTRY = SRow;
using ADRLIST = std::vector<ADRENTRY>;

// A value of a row by tag; null when the row does not hold it (or holds an error there).
const SPropValue *FindProp(const SRow &row, uint32_t tag);

// A named property: a 16-byte property-set identifier and a numeric name.
struct MAPINAMEID {
    uint8_t guid[16] = {};
    uint32_t kind = MNID_ID;
    uint32_t id = 0;
};
