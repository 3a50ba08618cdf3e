/*
 * Builds, reads and DER-encodes trees of reference-counted ASN.1 nodes, and also holds the small
 * Oid arc list. Each node has a class, a constructed flag and a tag. It also has either content
 * octets or children. Content of up to four octets is kept inline and longer content in a
 * DataBuffer, while children sit in an ExtPtrArray as RefCountedObjectOwner entries. Factory
 * methods hand the caller one reference; appendPart attaches children, getPart and the typed
 * getters read them back, and encodeToDer walks the tree depth first writing identifier, length
 * and content. OIDs convert between dotted text and base-128 content, and parseRsaSsaPssParams
 * pulls hash, mask hash and salt length out of an AlgorithmIdentifier subtree, with most accessors
 * holding the node's lock through CritSecExitor.
 */
#include "lib/pubkey/Asn1.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/MpInt.h"

#include <cstring>
#include <new>

namespace vorlane {

// ---- Oid ------------------------------------------------------------------------------------

void Oid::setArcs(const uint32_t *arcs, uint32_t count)
{
    // Invalid input leaves the previous arcs and count unchanged.
    if (arcs == nullptr || count == 0 || count > kMaxArcs)
        return;
    std::memcpy(m_arcs, arcs, count * sizeof(uint32_t));
    m_count = count;
}

void Oid::toText(StringBuffer &out) const
{
    // Writes dotted decimal, so arcs 1, 2, 840 give "1.2.840"; the kMaxArcs bound keeps reads
    // inside the array whatever m_count holds.
    for (uint32_t i = 0; i < m_count && i < kMaxArcs; ++i) {
        if (i > 0)
            out.appendChar('.');
        out.appendUint(m_arcs[i]);
    }
}

// ---- lifetime -------------------------------------------------------------------------------

Asn1::~Asn1()
{
    // Both owned buffers are marked secure before deletion, as setContent marks them when it
    // creates them.
    if (m_content != nullptr) {
        m_content->setSecure(true);
        delete m_content;
        m_content = nullptr;
    }
    if (m_pending != nullptr) {
        m_pending->setSecure(true);
        delete m_pending;
        m_pending = nullptr;
    }
    if (m_children != nullptr) {
        m_children->removeAllObjects(); // each owner drops its child's reference
        delete m_children;
        m_children = nullptr;
    }
    m_class = 0;
    m_primitive = true;
    m_tag = 0;
    m_length = 0;
    std::memset(m_inline, 0, sizeof(m_inline));
}

Asn1 *Asn1::newNode(uint8_t tagClass, bool primitive, uint32_t tag)
{
    // Allocation failure returns null instead of throwing.
    Asn1 *node = new (std::nothrow) Asn1();
    if (node == nullptr)
        return nullptr;
    // The new node starts with one reference, which passes to the caller; every factory below
    // hands its node back that way.
    node->incRefCount();
    node->m_class = tagClass;
    node->m_primitive = primitive;
    node->m_tag = tag;
    // Constructed nodes get their children array at once; if that fails the only reference is
    // dropped and null returned.
    if (!primitive && !node->ensureChildren()) {
        node->decRefCount();
        return nullptr;
    }
    return node;
}

// Creates the children array on first need; it owns its elements, so removing or deleting them
// frees the owner entries.
bool Asn1::ensureChildren()
{
    if (m_children != nullptr)
        return true;
    m_children = ExtPtrArray::create();
    if (m_children == nullptr)
        return false;
    m_children->setOwnsObjects(true);
    return true;
}

// Frees any heap content and zeroes the inline octets, leaving an empty node of length zero.
void Asn1::releaseContent()
{
    if (m_content != nullptr) {
        m_content->setSecure(true);
        delete m_content;
        m_content = nullptr;
    }
    std::memset(m_inline, 0, sizeof(m_inline));
    m_length = 0;
}

bool Asn1::setContent(const unsigned char *bytes, uint32_t n)
{
    releaseContent();
    // Up to four octets live in m_inline with m_content null; contentBytes picks the store by
    // m_length alone, so m_length must always match where the octets are.
    if (n <= 4) {
        if (n > 0)
            std::memcpy(m_inline, bytes, n);
        m_length = n;
        return true;
    }
    m_content = DataBuffer::create();
    if (m_content == nullptr)
        return false;
    m_content->setSecure(true);
    // On a failed append the half-filled buffer is freed, so the node is left empty rather than
    // with a length that disagrees with its buffer.
    if (!m_content->ensureCapacity(n) || !m_content->append(bytes, n)) {
        releaseContent();
        return false;
    }
    m_length = n;
    return true;
}

// Takes ownership of content on every path: null clears the node, four octets or fewer are copied
// inline and the buffer deleted, and a longer buffer becomes m_content as it is.
bool Asn1::adoptContent(DataBuffer *content)
{
    if (content == nullptr) {
        releaseContent();
        return true;
    }
    content->setSecure(true);
    if (content->getSize() <= 4) {
        bool ok = setContent(content->getData(), content->getSize());
        delete content;
        return ok;
    }
    releaseContent();
    m_content = content;
    m_length = content->getSize();
    return true;
}

const unsigned char *Asn1::contentBytes() const
{
    if (m_length <= 4)
        return m_inline;
    return m_content != nullptr ? m_content->getData() : nullptr;
}

// ---- construction ---------------------------------------------------------------------------

Asn1 *Asn1::newSequence() { return newNode(kUniversal, false, 16); }
Asn1 *Asn1::newSet() { return newNode(kUniversal, false, 17); }
Asn1 *Asn1::newContextSpecific(uint32_t tag) { return newNode(kContextSpecific, false, tag); }

// Built as primitive so no children array is made, then flipped to constructed; appendPart creates
// the array on first use.
Asn1 *Asn1::newConstructedOctets()
{
    Asn1 *node = newNode(kUniversal, true, 4);
    if (node != nullptr)
        node->m_primitive = false;
    return node;
}

// content is consumed even when the node cannot be created.
Asn1 *Asn1::newContextSpecificPrimitive(uint32_t tag, DataBuffer *content)
{
    Asn1 *node = newNode(kContextSpecific, true, tag);
    if (node == nullptr) {
        delete content;
        return nullptr;
    }
    if (!node->adoptContent(content)) {
        node->decRefCount();
        return nullptr;
    }
    return node;
}

Asn1 *Asn1::newNull() { return newNode(kUniversal, true, 5); }

Asn1 *Asn1::newBoolean(bool value)
{
    Asn1 *node = newNode(kUniversal, true, 1);
    if (node != nullptr) {
        // DER encodes TRUE as 0xFF and FALSE as 0x00, in one content octet.
        node->m_inline[0] = value ? 0xFF : 0x00;
        node->m_length = 1;
    }
    return node;
}

Asn1 *Asn1::newInteger(int32_t value)
{
    unsigned char bytes[5];
    uint32_t n = 0;
    // Big-endian two's complement, then drop leading octets that only repeat the sign.
    uint32_t u = static_cast<uint32_t>(value);
    for (int i = 3; i >= 0; --i)
        bytes[n++] = static_cast<unsigned char>(u >> (8 * i));
    // For 128 the octets are 00 00 00 80; start moves past the two 00 octets whose next octet has
    // a clear top bit and stops before 80, giving 00 80. For -1 all four are FF and start reaches
    // 3, leaving FF; the start < 3 bound always keeps one octet.
    uint32_t start = 0;
    while (start < 3 && ((bytes[start] == 0x00 && (bytes[start + 1] & 0x80) == 0) ||
                         (bytes[start] == 0xFF && (bytes[start + 1] & 0x80) != 0)))
        ++start;
    return newIntegerRaw(bytes + start, n - start);
}

Asn1 *Asn1::newIntegerRaw(const unsigned char *bytes, uint32_t n)
{
    // Empty or null input yields no node, since an INTEGER needs at least one content octet.
    if (bytes == nullptr || n == 0)
        return nullptr;
    Asn1 *node = newNode(kUniversal, true, 2);
    if (node != nullptr && !node->setContent(bytes, n)) {
        node->decRefCount();
        return nullptr;
    }
    return node;
}

Asn1 *Asn1::newUnsignedInteger(const unsigned char *bytes, uint32_t n)
{
    if (bytes == nullptr || n == 0)
        return nullptr;
    // A set top bit would read as negative, so a 00 octet goes in front: 80 becomes 00 80. Leading
    // zeros already present are not stripped.
    if (bytes[0] < 0x80)
        return newIntegerRaw(bytes, n);
    DataBuffer padded;
    padded.setSecure(true);
    if (!padded.appendByte(0) || !padded.append(bytes, n))
        return nullptr;
    return newIntegerRaw(padded.getData(), padded.getSize());
}

Asn1 *Asn1::newMpInteger(const mp_int &value)
{
    DataBuffer bytes;
    bytes.setSecure(true);
    // The magnitude's big-endian bytes are encoded as a non-negative INTEGER.
    if (!mp_int::toBigEndianBytes(value, bytes))
        return nullptr;
    return newUnsignedInteger(bytes.getData(), bytes.getSize());
}

Asn1 *Asn1::newOctets(const unsigned char *bytes, uint32_t n)
{
    Asn1 *node = newNode(kUniversal, true, 4);
    // With n of 0 the node stays an OCTET STRING with empty content.
    if (node != nullptr && n > 0 && !node->setContent(bytes, n)) {
        node->decRefCount();
        return nullptr;
    }
    return node;
}

Asn1 *Asn1::newBitString(const unsigned char *bytes, uint32_t n)
{
    Asn1 *node = newNode(kUniversal, true, 3);
    if (node == nullptr || n == 0)
        return node;
    DataBuffer content;
    content.setSecure(true);
    // The content starts with a 00 octet, the count of unused bits in the last octet, so every
    // whole octet of bytes is used.
    if (!content.appendByte(0) || !content.append(bytes, n) || !node->setContent(content.getData(), content.getSize())) {
        node->decRefCount();
        return nullptr;
    }
    return node;
}

Asn1 *Asn1::newString(uint32_t universalTag, const char *text)
{
    Asn1 *node = newNode(kUniversal, true, universalTag);
    // A null text is treated as empty; the terminator is not stored.
    uint32_t n = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
    if (node != nullptr && n > 0 && !node->setContent(reinterpret_cast<const unsigned char *>(text), n)) {
        node->decRefCount();
        return nullptr;
    }
    return node;
}

Asn1 *Asn1::newOid(const char *dotted)
{
    Asn1 *node = newNode(kUniversal, true, 6);
    if (node != nullptr && !node->setOid(dotted)) {
        node->decRefCount();
        return nullptr;
    }
    return node;
}

Asn1 *Asn1::newUtcTimeNow()
{
    VorlaneSysTime now;
    now.setCurrentGmt();
    // UTCTime text is YYMMDDHHMMSSZ: the year is cut to two digits and each field is written as
    // two digits, so minute 7 becomes "07".
    const uint32_t fields[6] = {static_cast<uint32_t>(now.m_year % 100), now.m_month, now.m_day,
                                now.m_hour, now.m_minute, now.m_second};
    char text[14];
    for (int i = 0; i < 6; ++i) {
        text[2 * i] = static_cast<char>('0' + (fields[i] / 10) % 10);
        text[2 * i + 1] = static_cast<char>('0' + fields[i] % 10);
    }
    text[12] = 'Z';
    text[13] = '\0';
    // 23 is the universal tag for UTCTime.
    return newString(23, text);
}

// ---- tree access ----------------------------------------------------------------------------

int32_t Asn1::numParts()
{
    CritSecExitor guard(this);
    // Primitive nodes have no children array and report zero parts.
    return m_children != nullptr ? m_children->getSize() : 0;
}

Asn1 *Asn1::getPart(int32_t index)
{
    CritSecExitor guard(this);
    if (m_children == nullptr)
        return nullptr;
    auto *owner = static_cast<RefCountedObjectOwner *>(m_children->elementAt(index));
    // No incRefCount is called here; callers in this file do not release the parts they get.
    return owner != nullptr ? static_cast<Asn1 *>(owner->get()) : nullptr;
}

bool Asn1::appendPart(Asn1 *child)
{
    CritSecExitor guard(this);
    // Primitive nodes cannot take children.
    if (child == nullptr || m_primitive || !ensureChildren())
        return false;
    RefCountedObjectOwner *owner = RefCountedObjectOwner::createFor(child);
    if (owner == nullptr)
        return false;
    // If appending fails, the owner is emptied before deletion and the child is not attached.
    if (!m_children->appendObject(owner)) {
        owner->set(nullptr);
        delete owner;
        return false;
    }
    return true;
}

bool Asn1::removePart(int32_t index)
{
    CritSecExitor guard(this);
    if (m_children == nullptr || index < 0 || index >= m_children->getSize())
        return false;
    // The owner taken out of the array is deleted, which drops its hold on the child as in the
    // destructor.
    VorlaneObject::deleteObject(m_children->removeAt(index));
    return true;
}

void Asn1::setTag(uint8_t tagClass, bool primitive, uint32_t tag)
{
    CritSecExitor guard(this);
    // Only the two class bits are kept.
    m_class = tagClass & 3;
    m_primitive = primitive;
    m_tag = tag;
}

bool Asn1::getContent(DataBuffer &out)
{
    CritSecExitor guard(this);
    const unsigned char *bytes = contentBytes();
    // Empty content appends nothing and still counts as success.
    if (m_length == 0 || bytes == nullptr)
        return true;
    return out.append(bytes, m_length);
}

bool Asn1::getBitString(DataBuffer &out)
{
    CritSecExitor guard(this);
    out.clear();
    // Only a BIT STRING qualifies; the first content octet, the unused-bit count, is skipped, and
    // content of that octet alone gives empty output with success.
    if (m_tag != 3)
        return false;
    const unsigned char *bytes = contentBytes();
    if (m_length > 1 && bytes != nullptr)
        return out.append(bytes + 1, m_length - 1);
    return true;
}

bool Asn1::getIntegerBytes(DataBuffer &out)
{
    // getContent appends, so clearing first leaves only this INTEGER's octets, sign octet
    // included.
    out.clear();
    return getContent(out);
}

bool Asn1::getMpInt(mp_int &out)
{
    CritSecExitor guard(this);
    const unsigned char *bytes = contentBytes();
    // Empty content is a failure here, unlike in getContent.
    if (m_length == 0 || bytes == nullptr)
        return false;
    return out.setFromBigEndianBytes(bytes, m_length);
}

bool Asn1::getInt(uint32_t &out)
{
    CritSecExitor guard(this);
    out = 0;
    const unsigned char *bytes = contentBytes();
    if (m_length == 0 || bytes == nullptr)
        return false;
    // The low 32 bits of the unsigned big-endian value are its last four octets.
    uint32_t start = m_length > 4 ? m_length - 4 : 0;
    // For the nine-octet serial 00 A1 B2 C3 D4 E5 F6 07 18, start is 5 and out becomes 0xE5F60718.
    for (uint32_t i = start; i < m_length; ++i)
        out = (out << 8) | bytes[i];
    return true;
}

uint32_t Asn1::getIntLocked()
{
    // A failure and a true value of zero both give 0.
    uint32_t value = 0;
    return getInt(value) ? value : 0;
}

bool Asn1::getPartInt(int32_t index, uint32_t &out)
{
    // out is zeroed first, so a missing part leaves 0 and returns false.
    out = 0;
    Asn1 *part = getPart(index);
    return part != nullptr && part->getInt(out);
}

bool Asn1::getMpIntFromContent(mp_int &out, LogBase &log)
{
    CritSecExitor guard(this);
    const unsigned char *bytes = contentBytes();
    // The two empty cases log different messages: a length with no buffer, and no content at all.
    if (m_length > 0 && bytes == nullptr) {
        log.logError("Failed to get octet string from ASN.1");
        return false;
    }
    if (m_length == 0) {
        log.logError("ASN.1 is empty.");
        return false;
    }
    return out.setFromBigEndianBytes(bytes, m_length);
}

bool Asn1::getMpIntFromBitString(mp_int &out, LogBase &log)
{
    DataBuffer value;
    value.setSecure(true);
    if (!getBitString(value)) {
        log.logError("Failed to get bit string from ASN.1");
        return false;
    }
    if (value.getSize() == 0) {
        log.logError("ASN.1 is empty.");
        return false;
    }
    uint32_t consumed = 0;
    // The bit string's payload is itself DER, decoded into a temporary tree whose reference is
    // released after the number is read.
    Asn1 *inner = DecodeToAsn(value.getData(), value.getSize(), consumed, log);
    if (inner == nullptr)
        return false;
    bool ok = inner->getMpInt(out);
    inner->decRefCount();
    return ok;
}

// ---- object identifiers ---------------------------------------------------------------------

bool Asn1::getOidStr(StringBuffer &out)
{
    CritSecExitor guard(this);
    out.clear();
    if (m_tag != 6)
        return false;
    const unsigned char *bytes = contentBytes();
    if (bytes == nullptr)
        return false;
    // Each arc is base-128 with the high bit marking continuation; 0x86 0x48 gives (6 << 7) | 0x48
    // = 840.
    uint64_t value = 0;
    bool first = true;
    for (uint32_t i = 0; i < m_length; ++i) {
        value = (value << 7) | (bytes[i] & 0x7F);
        if (bytes[i] & 0x80)
            continue;
        if (first) {
            // The first subidentifier packs two arcs as 40 * first + second: 42 gives "1.2", and
            // from 80 up the first arc is 2 and the rest is the second arc.
            uint64_t arc1 = value < 40 ? 0 : value < 80 ? 1 : 2;
            out.appendUint64(arc1);
            out.appendChar('.');
            out.appendUint64(value - 40 * arc1);
            first = false;
        } else {
            out.appendChar('.');
            out.appendUint64(value);
        }
        value = 0;
    }
    // Empty content gives an empty string and false.
    return out.getSize() > 0;
}

namespace {

// Cap, in octets, on the encoded content that setOid builds.
constexpr uint32_t kMaxOidContent = 511;

void skipBlanks(const char *&p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
}

// Blanks, tabs and a "+" may precede the digits; at least one digit is required.
bool readArc(const char *&p, uint64_t &arc)
{
    skipBlanks(p);
    if (*p == '+')
        ++p;
    skipBlanks(p);
    // After the optional sign a digit must follow.
    if (*p < '0' || *p > '9')
        return false;
    arc = 0;
    while (*p >= '0' && *p <= '9') {
        arc = arc * 10 + static_cast<uint64_t>(*p - '0');
        if (arc > 0xFFFFFFFFull)
            return false; // an arc wider than 32 bits would wrap silently
        ++p;
    }
    return true;
}

// Emits value as base-128 groups, most significant first, each but the last with its high bit set,
// so 840 becomes 0x86 0x48. It fails without writing when the groups would pass kMaxOidContent.
bool appendBase128(uint64_t value, unsigned char *out, uint32_t &n)
{
    unsigned char groups[10];
    uint32_t count = 0;
    do {
        groups[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    if (n + count > kMaxOidContent)
        return false;
    while (count > 0) {
        --count;
        out[n++] = static_cast<unsigned char>(groups[count] | (count > 0 ? 0x80 : 0x00));
    }
    return true;
}

} // namespace

bool Asn1::setOid(const char *dotted)
{
    CritSecExitor guard(this);
    // The node becomes a universal primitive OID and loses its old content before parsing, so a
    // failed parse leaves an empty OID node.
    m_class = kUniversal;
    m_primitive = true;
    m_tag = 6;
    releaseContent();
    if (dotted == nullptr)
        return false;
    StringBuffer text;
    text.append(dotted);
    text.trimWhitespace();
    const char *p = text.getString();

    unsigned char content[kMaxOidContent];
    uint32_t n = 0;
    uint64_t first = 0;
    uint64_t second = 0;
    if (!readArc(p, first))
        return false;
    skipBlanks(p);
    if (*p != '.')
        return false;
    ++p;
    // The first two arcs share one subidentifier: "1.2.840" writes 42, then 0x86 0x48.
    if (!readArc(p, second) || !appendBase128(40 * first + second, content, n))
        return false;
    for (;;) {
        skipBlanks(p);
        // After the whitespace trim, anything other than dot-separated arcs up to the end fails
        // the parse.
        if (*p == '\0')
            break;
        if (*p != '.')
            return false;
        ++p;
        uint64_t arc = 0;
        if (!readArc(p, arc) || !appendBase128(arc, content, n))
            return false;
    }
    return setContent(content, n);
}

// ---- RSASSA-PSS parameters ------------------------------------------------------------------

bool Asn1::parseRsaSsaPssParams(int &hashId, int &mgfHashId, int &saltLength, LogBase &log)
{
    LogContextExitor ctx(log, "parseRsaSsaPssParams");
    // Outputs are zeroed first, so every failure leaves them at 0.
    hashId = 0;
    mgfHashId = 0;
    saltLength = 0;

    StringBuffer oid;
    // This node is read as an AlgorithmIdentifier: part 0 is the algorithm OID and part 1 the
    // parameters SEQUENCE.
    Asn1 *algorithm = getPart(0);
    if (algorithm != nullptr)
        algorithm->getOidStr(oid);
    if (!oid.equals("1.2.840.113549.1.1.10")) {
        log.logError("Expected OID of 1.2.840.113549.1.1.10");
        log.logDataSb("oid", oid);
        return false;
    }
    Asn1 *params = getPart(1);
    if (params == nullptr)
        return false;

    // Returns -1 for a missing or non-OID node, which makes the caller fail; an OID the lookup
    // maps to 0 gives 1 instead.
    auto mapHash = [](Asn1 *oidNode, StringBuffer &text) -> int {
        if (oidNode == nullptr || !oidNode->getOidStr(text))
            return -1;
        int id = _voHash::hashIdFromOid(text);
        return id != 0 ? id : 1;
    };

    // Children by position, as the structure is laid out: [0] hash, [1] MGF, [2] salt length.
    Asn1 *hashOid = nullptr;
    // Explicit [0] wraps an AlgorithmIdentifier whose first part is the hash OID.
    if (Asn1 *explicitHash = params->getPart(0))
        if (Asn1 *alg = explicitHash->getPart(0))
            hashOid = alg->getPart(0);
    StringBuffer hashText;
    hashId = mapHash(hashOid, hashText);
    if (hashId < 0) {
        hashId = 0;
        return false;
    }
    log.logDataSb("rsaSsaPssHashAlgOid", hashText);

    Asn1 *mgfHashOid = nullptr;
    // Explicit [1] wraps the MGF AlgorithmIdentifier; its part 1 is the hash AlgorithmIdentifier,
    // whose part 0 is the OID.
    if (Asn1 *explicitMgf = params->getPart(1))
        if (Asn1 *mgf = explicitMgf->getPart(0))
            if (Asn1 *mgfHash = mgf->getPart(1))
                mgfHashOid = mgfHash->getPart(0);
    StringBuffer mgfText;
    mgfHashId = mapHash(mgfHashOid, mgfText);
    if (mgfHashId < 0) {
        mgfHashId = 0;
        return false;
    }
    log.logDataSb("rsaSsaPssMaskGenAlgOid", mgfText);

    // Without an explicit [2] the salt length is 32; if [2] holds a node getInt cannot read, the
    // value is 0.
    saltLength = 32;
    if (Asn1 *explicitSalt = params->getPart(2))
        if (Asn1 *salt = explicitSalt->getPart(0)) {
            uint32_t value = 0;
            salt->getInt(value);
            saltLength = static_cast<int>(value);
        }
    log.logDataInt("saltLen", saltLength);
    return true;
}

// ---- DER encoding ---------------------------------------------------------------------------

bool Asn1::appendIdentifier(DataBuffer &out) const
{
    // The class goes in the top two bits and 0x20 marks constructed.
    unsigned char lead = static_cast<unsigned char>((m_class & 3) << 6);
    if (!m_primitive)
        lead |= 0x20;
    // Tags up to 30 fit in the low five bits.
    if (m_tag <= 30)
        return out.appendByte(static_cast<unsigned char>(lead | m_tag));
    // Larger tags set the low bits to 0x1F and follow with base-128 groups, so tag 200 writes 0x1F
    // 0x81 0x48.
    unsigned char groups[5];
    uint32_t count = 0;
    uint32_t v = m_tag;
    do {
        groups[count++] = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    if (!out.appendByte(static_cast<unsigned char>(lead | 0x1F)))
        return false;
    while (count > 0) {
        --count;
        if (!out.appendByte(static_cast<unsigned char>(groups[count] | (count > 0 ? 0x80 : 0x00))))
            return false;
    }
    return true;
}

bool Asn1::appendLength(DataBuffer &out, uint32_t length) const
{
    if (length < 128) {
        // A decoded long-form length stays long so signed octets come back unchanged.
        if (m_longFormLength && !out.appendByte(0x81))
            return false;
        return out.appendByte(static_cast<unsigned char>(length));
    }
    // Long form is 0x80 plus the count of significant big-endian octets, then those octets, so 300
    // becomes 0x82 0x01 0x2C.
    unsigned char bytes[4];
    uint32_t count = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned char b = static_cast<unsigned char>(length >> shift);
        if (count == 0 && b == 0)
            continue;
        bytes[count++] = b;
    }
    return out.appendByte(static_cast<unsigned char>(0x80 | count)) && out.append(bytes, count);
}

bool Asn1::encodeToDer(DataBuffer &out, bool keepIndefinite, LogBase &log)
{
    CritSecExitor guard(this);
    if (!appendIdentifier(out))
        return false;
    if (m_primitive) {
        // Content over four octets must be in m_content, and that buffer's size must equal
        // m_length.
        if (m_length > 4 && m_content == nullptr) {
            log.logError("No content for primitive!");
            return false;
        }
        if (m_content != nullptr && m_content->getSize() != m_length) {
            log.logError("Length disagreement");
            return false;
        }
        return appendLength(out, m_length) && (m_length == 0 || out.append(contentBytes(), m_length));
    }
    // A constructed node with a pending buffer writes it verbatim as its content, and its children
    // are not encoded.
    if (m_pending != nullptr)
        return appendLength(out, m_pending->getSize()) && out.appendDb(*m_pending);

    // Children are encoded into a scratch buffer first because the definite length must come
    // before them.
    DataBuffer content;
    content.setSecure(true);
    int32_t count = m_children != nullptr ? m_children->getSize() : 0;
    for (int32_t i = 0; i < count; ++i) {
        auto *owner = static_cast<RefCountedObjectOwner *>(m_children->elementAt(i));
        Asn1 *child = owner != nullptr ? static_cast<Asn1 *>(owner->get()) : nullptr;
        // A missing child or a child's failure stops the whole encoding.
        if (child == nullptr || !child->encodeToDer(content, keepIndefinite, log))
            return false;
    }
    // Indefinite form is kept only when asked: 0x80 as the length, the children, then two zero
    // octets that end the contents; otherwise a definite length is written.
    if (m_indefinite && keepIndefinite)
        return out.appendByte(0x80) && out.appendDb(content) && out.appendTwoBytes(0, 0);
    return appendLength(out, content.getSize()) && out.appendDb(content);
}



} // namespace vorlane
