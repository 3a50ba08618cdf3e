// The library's general ASN.1 value: a tree of reference-counted nodes built by code or by the
// BER decoder, written back as DER (or byte for byte where a signature covers the octets).
//
// The decoder accepts BER and remembers the input form (indefinite length, long-form length,
// undecoded content) so that a tree read from a signed structure encodes back unchanged. It
// never reads outside its input, refuses input that ends inside an open structure, and stops
// at kMaxAsnDepth levels of nesting so crafted input cannot exhaust the stack.
#pragma once

#include "lib/core/RefCountedObject.h"

#include <cstdint>

namespace vorlane {

class ClsXml;
class DataBuffer;
class ExtPtrArray;
class LogBase;
class StringBuffer;
class mp_int;

// Deepest nesting of constructed values either ASN.1 decoder follows; real certificates and
// CMS messages stay far below it.
constexpr int32_t kMaxAsnDepth = 64;

// An object identifier as up to 10 arcs.
class Oid {
public:
    static constexpr uint32_t kMaxArcs = 10;

    Oid() = default;
    virtual ~Oid() = default;

    // Copies 1 to 10 arcs; any other count leaves the value unchanged.
    void setArcs(const uint32_t *arcs, uint32_t count);
    // Appends the arcs as decimals joined by "." (nothing for an empty value).
    void toText(StringBuffer &out) const;
    const uint32_t *arcs() const { return m_arcs; }

    uint32_t m_count = 0;

private:
    uint32_t m_arcs[kMaxArcs] = {};
};

class Asn1 : public RefCountedObject {
public:
    static constexpr uint8_t kUniversal = 0;
    static constexpr uint8_t kApplication = 1;
    static constexpr uint8_t kContextSpecific = 2;
    static constexpr uint8_t kPrivate = 3;

    ~Asn1() override;

    // ---- construction: each returns a node with one reference for the caller, or null ----
    static Asn1 *newSequence();
    static Asn1 *newSet();
    static Asn1 *newContextSpecific(uint32_t tag);
    static Asn1 *newConstructedOctets();
    // Takes the buffer (kept when longer than 4 octets, else copied inline and deleted).
    static Asn1 *newContextSpecificPrimitive(uint32_t tag, DataBuffer *content);
    static Asn1 *newNull();
    static Asn1 *newBoolean(bool value);
    static Asn1 *newInteger(int32_t value);
    // A 0x00 octet goes in front when the first byte is 0x80 or above; null for no bytes.
    static Asn1 *newUnsignedInteger(const unsigned char *bytes, uint32_t n);
    static Asn1 *newIntegerRaw(const unsigned char *bytes, uint32_t n);
    static Asn1 *newMpInteger(const mp_int &value);
    static Asn1 *newOctets(const unsigned char *bytes, uint32_t n);
    static Asn1 *newBitString(const unsigned char *bytes, uint32_t n);
    static Asn1 *newString(uint32_t universalTag, const char *text);
    static Asn1 *newOid(const char *dotted);
    static Asn1 *newUtcTimeNow();
    // From the library's XML form of ASN.1; null for an element it does not accept.
    static Asn1 *createFromXml(ClsXml &xml, LogBase &log);

    // ---- tree access ----
    int32_t numParts();
    // Borrowed; valid while this node holds the child.
    Asn1 *getPart(int32_t index);
    // Takes over the caller's reference to the child.
    bool appendPart(Asn1 *child);
    bool removePart(int32_t index);

    // Tag-number tests; class and primitive flag are not looked at.
    bool isBitString() const { return m_tag == 3; }
    bool isInteger() const { return m_tag == 2; }
    bool isOctets() const { return m_tag == 4; }
    bool isOid() const { return m_tag == 6; }
    bool isSequence() const { return m_tag == 16; }

    uint8_t tagClass() const { return m_class; }
    bool isPrimitive() const { return m_primitive; }
    bool isIndefinite() const { return m_indefinite; }
    uint32_t tagNumber() const { return m_tag; }
    uint32_t contentLength() const { return m_length; }
    bool hasPendingContent() const { return m_pending != nullptr; }
    // Re-tags the node (the CMS loader re-encodes a [0] attribute block as a SET).
    void setTag(uint8_t tagClass, bool primitive, uint32_t tag);

    bool getContent(DataBuffer &out);
    bool getBitString(DataBuffer &out);
    bool getIntegerBytes(DataBuffer &out);
    bool getMpInt(mp_int &out);
    bool getInt(uint32_t &out);
    uint32_t getIntLocked();
    bool getPartInt(int32_t index, uint32_t &out);
    bool getMpIntFromBitString(mp_int &out, LogBase &log);
    bool getMpIntFromContent(mp_int &out, LogBase &log);
    bool getOidStr(StringBuffer &out);
    bool setOid(const char *dotted);
    bool parseRsaSsaPssParams(int &hashId, int &mgfHashId, int &saltLength, LogBase &log);

    // ---- codec ----
    bool decodePendingContent(bool deep, LogBase &log);
    bool encodeToDer(DataBuffer &out, bool keepIndefinite, LogBase &log);

private:
    friend class AsnDecoder;

    Asn1() = default;
    static Asn1 *newNode(uint8_t tagClass, bool primitive, uint32_t tag);
    // Replaces the content of a primitive node with a copy of the bytes.
    bool setContent(const unsigned char *bytes, uint32_t n);
    // Adopts the buffer as content (deleted when the content fits inline).
    bool adoptContent(DataBuffer *content);
    const unsigned char *contentBytes() const;
    void releaseContent();
    bool ensureChildren();
    bool appendLength(DataBuffer &out, uint32_t length) const;
    bool appendIdentifier(DataBuffer &out) const;

    ExtPtrArray *m_children = nullptr; // of RefCountedObjectOwner
    uint8_t m_class = kUniversal;
    bool m_primitive = true;
    bool m_indefinite = false;
    bool m_longFormLength = false;
    uint32_t m_tag = 0;
    uint32_t m_length = 0;
    unsigned char m_inline[4] = {};
    DataBuffer *m_content = nullptr;
    DataBuffer *m_pending = nullptr;
};

// The first top-level node of BER input, fully decoded; consumed receives the octets it took.
// Null on failure or when the input starts with an end-of-contents marker.
Asn1 *DecodeToAsn(const unsigned char *bytes, uint32_t n, uint32_t &consumed, LogBase &log);
// Reads the tag number of the identifier at bytes[pos] (its low-tag form, or the high-tag-number
// form of at most four subsequent octets) and moves pos past it. Null on success, else the
// reason: the high form is refused for numbers below 31 and with a leading zero group, since
// either would re-encode to other bytes than were read.
const char *readAsnTagNumber(const unsigned char *bytes, uint32_t n, uint32_t &pos, uint32_t &tag);
// As DecodeToAsn, keeping every definite-length constructed content undecoded.
Asn1 *DecodeToAsnShallow(const unsigned char *bytes, uint32_t n, LogBase &log);
// Text fit for a 7-bit string type (see the XML form's "ia5" and "printable").
void toSevenBitAsn1Text(const char *text, StringBuffer &out);

// Holds the one reference a decoder or builder handed over, and drops it at scope end.
struct AsnHold {
    explicit AsnHold(Asn1 *n) : p(n) {}
    ~AsnHold()
    {
        if (p != nullptr)
            p->decRefCount();
    }
    AsnHold(const AsnHold &) = delete;
    AsnHold &operator=(const AsnHold &) = delete;
    Asn1 *p;
};

} // namespace vorlane
