// The second ASN.1 tree: single-owner items that feed the library's XML form of ASN.1 and the
// small signature structures (DSA/ECDSA SEQUENCE { r, s }, RSA DigestInfo). Its DER writer is
// the only one that sorts SET OF members.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>
#include <vector>

namespace vorlane {

class ClsXml;
class ExtPtrArray;
class LogBase;
class Oid;
class StringBuffer;
class mp_int;

class AsnItem : public NonRefCountedObj {
public:
    AsnItem();
    ~AsnItem() override;
    AsnItem(const AsnItem &) = delete;
    AsnItem &operator=(const AsnItem &) = delete;

    static AsnItem *createNew();
    void reset();

    // ---- builders ----
    ExtPtrArray *initAsSequence();
    bool appendPart(AsnItem *child);
    bool appendNull();
    bool appendOctets(const unsigned char *bytes, uint32_t n);
    bool appendOid(const Oid &oid);
    bool appendMpInt(const mp_int &value, LogBase &log);
    bool appendMpIntForTls(const mp_int &value, LogBase &log);
    void setInteger(const unsigned char *bytes, uint32_t n);
    void setOctets(const unsigned char *bytes, uint32_t n);

    // ---- reading ----
    AsnItem *getPart(int32_t index) const;
    int32_t numParts() const;
    bool isConstructed() const { return m_constructed; }
    uint8_t tagClass() const { return m_class; }
    uint32_t tagNumber() const { return m_tag; }
    uint32_t length() const { return m_length; }
    bool getMpInt(mp_int &out) const;
    void getOidStr(StringBuffer &out) const;
    const DataBuffer &octets() const { return m_octets; }

    // ---- output ----
    bool encodeToDer(DataBuffer &out) const;
    bool toXml(StringBuffer &xml, ExtPtrArray *external, bool takeContent);

private:
    friend class AsnItemDecoder;
    friend class Der;

    bool derContentSize(uint64_t &size) const;
    bool encodedSize(uint64_t &size) const;
    bool encodeSequenceBody(DataBuffer &out) const;

    bool m_constructed = false;
    uint8_t m_class = 0;
    bool m_fromConstructedOctets = false;
    uint32_t m_tag = 0;
    // Content octets; bits for a BIT STRING; arcs for OIDs; UTF-16 units for a UTF8String.
    uint32_t m_length = 0;
    ExtPtrArray *m_children = nullptr;
    bool m_bool = false;
    DataBuffer m_octets;              // content octets, or one octet (0/1) per bit
    std::vector<uint32_t> m_arcs;     // OBJECT IDENTIFIER and RELATIVE-OID
    std::vector<char16_t> m_units;    // UTF8String as UTF-16 (surrogate pairs kept)
};

// Comparator of the SET OF sort: X.690 order of two member encodings.
class Der : public VorlaneQSorter {
public:
    int32_t qsortCompare(int32_t mode, const void *a, const void *b) override;
    static int32_t compare(const unsigned char *a, uint32_t na, const unsigned char *b, uint32_t nb);
    // Encodes a universal SET with its members sorted; false when their tag numbers differ.
    static bool encodeSetOf(const AsnItem &set, DataBuffer &out);
};

// The first top-level element as an item owned by the caller, or null.
AsnItem *decodeAsn(const unsigned char *bytes, uint32_t n, uint32_t &consumed, LogBase &log);
bool der_to_xml(const DataBuffer &der, bool discardOnHeaderFailure, bool firstElementOnly, StringBuffer &xml,
                ExtPtrArray *external, LogBase &log);
bool xml_to_der(ClsXml &xml, DataBuffer &der, LogBase &log);
bool derToClsXml(const DataBuffer &der, LogBase &log);

} // namespace vorlane
