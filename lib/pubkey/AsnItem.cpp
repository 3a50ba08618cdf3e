/*
 * Builds the single-owner AsnItem tree and writes it as DER. Builders reset an item, give it a
 * universal tag and content, and append children into a list that owns and deletes them. Before
 * anything is written, derContentSize and encodedSize compute sizes so a SEQUENCE's length octets
 * can precede its body; encodeToDer then walks the tree. Non-universal items, and constructed
 * items other than a universal SEQUENCE or SET with a list, are written as nothing. A SET goes
 * through Der::encodeSetOf, which encodes its members into a scratch buffer, splits them by their
 * headers, sorts them with Der::compare and writes them in that order. Bit strings are held as one
 * octet per bit, OIDs as arcs and UTF8String as UTF-16 units, and they are packed only at write
 * time.
 */
#include "lib/pubkey/AsnItem.h"

#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/MpInt.h"

#include <new>

namespace vorlane {

namespace {

// Sizing fails above this value, so a length field needs at most 0x83 plus three octets, e.g. for
// 16,777,215.
constexpr uint64_t kMaxDerContent = (1u << 24) - 1; // lengths are written in at most three octets
// oidContentSize rejects OID contents above 65535 octets.
constexpr uint64_t kMaxItemOidContent = 65535;

// Octets in a DER length field: one in short form below 128, otherwise one count octet plus one to
// three value octets.
uint32_t lengthOctets(uint64_t length) { return length < 128 ? 1 : length < 256 ? 2 : length < 65536 ? 3 : 4; }

// Writes the definite length: 300 gives lengthOctets 3 and count 2, so 0x82 0x01 0x2C; 100 gives
// the single octet 0x64.
bool appendDerLength(DataBuffer &out, uint64_t length)
{
    if (length < 128)
        return out.appendByte(static_cast<uint8_t>(length));
    uint32_t count = lengthOctets(length) - 1;
    if (!out.appendByte(static_cast<uint8_t>(0x80 | count)))
        return false;
    for (int32_t shift = 8 * (static_cast<int32_t>(count) - 1); shift >= 0; shift -= 8)
        if (!out.appendByte(static_cast<uint8_t>(length >> shift)))
            return false;
    return true;
}

// Base-128 digits needed for v: 127 needs 1, 128 needs 2, 840 needs 2.
uint32_t base128Octets(uint64_t v)
{
    uint32_t n = 1;
    while (v >= 128) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Big-endian base-128 with the high bit set on every octet but the last: 840 = 6*128 + 72 gives
// 0x86 0x48.
void appendItemBase128(DataBuffer &out, uint64_t v)
{
    uint32_t n = base128Octets(v);
    for (uint32_t i = n; i > 0; --i)
        out.appendByte(static_cast<uint8_t>(((v >> (7 * (i - 1))) & 0x7F) | (i > 1 ? 0x80 : 0)));
}

// OBJECT IDENTIFIER content size; false for fewer than two arcs or a first arc out of range.
bool oidContentSize(const std::vector<uint32_t> &arcs, uint64_t &size)
{
    // First arcs 0 and 1 allow second arcs 0 to 39 only; the first two arcs share one
    // subidentifier, 40*first+second, so 1.2 gives 42 in one octet and 2.999 gives 1079 in two.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40))
        return false;
    size = base128Octets(40ull * arcs[0] + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i)
        size += base128Octets(arcs[i]);
    return size <= kMaxItemOidContent;
}

// Must agree with appendUnitsAsUtf8: a high surrogate followed by a low one counts 4 octets, and
// any other unit counts 1, 2 or 3 by value, so an unpaired surrogate counts 3.
uint32_t utf8Size(const std::vector<char16_t> &units)
{
    uint32_t size = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            size += 4;
            ++i;
        } else {
            size += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
    }
    return size;
}

} // namespace

// Shared with the XML writer: UTF-16 units (surrogate pairs joined) as UTF-8.
void appendUnitsAsUtf8(const std::vector<char16_t> &units, DataBuffer &out)
{
    // A valid surrogate pair becomes one four-octet sequence, e.g. D83D DE00 is code point 0x1F600
    // and gives F0 9F 98 80; an unpaired surrogate is written as three octets, like any unit from
    // 0x800 up.
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
            out.appendByte(static_cast<uint8_t>(0xF0 | (c >> 18)));
            out.appendByte(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
            out.appendByte(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            out.appendByte(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        } else if (c < 0x80) {
            out.appendByte(static_cast<uint8_t>(c));
        } else if (c < 0x800) {
            out.appendByte(static_cast<uint8_t>(0xC0 | (c >> 6)));
            out.appendByte(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        } else {
            out.appendByte(static_cast<uint8_t>(0xE0 | (c >> 12)));
            out.appendByte(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            out.appendByte(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        }
    }
}

// ---- lifetime -------------------------------------------------------------------------------

AsnItem::AsnItem() { m_octets.setSecure(true); }

// reset frees the children, whose list owns them.
AsnItem::~AsnItem() { reset(); }

// Null when allocation fails; each builder below checks for that.
AsnItem *AsnItem::createNew() { return new (std::nothrow) AsnItem(); }

void AsnItem::reset()
{
    // Children are deleted through the owning list before the list itself; the octets are wiped,
    // not just emptied, matching the secure flag set in the constructor.
    if (m_children != nullptr) {
        m_children->removeAllObjects();
        delete m_children;
        m_children = nullptr;
    }
    m_octets.secureClear();
    m_arcs.clear();
    m_units.clear();
    m_bool = false;
    m_constructed = false;
    m_class = 0;
    m_fromConstructedOctets = false;
    m_tag = 0;
    m_length = 0;
}

// ---- builders -------------------------------------------------------------------------------

ExtPtrArray *AsnItem::initAsSequence()
{
    // Discards any previous content and makes a universal constructed SEQUENCE (tag 16) whose list
    // owns the items appended to it; when the list cannot be made it returns null and leaves an
    // item that appendPart refuses.
    reset();
    m_constructed = true;
    m_tag = 16;
    m_children = ExtPtrArray::create();
    if (m_children != nullptr)
        m_children->setOwnsObjects(true);
    return m_children;
}

bool AsnItem::appendPart(AsnItem *child)
{
    // Only a constructed item with a list takes children; on success the list owns child, and on
    // false the caller still does.
    if (child == nullptr || !m_constructed || m_children == nullptr)
        return false;
    return m_children->appendObject(child);
}

namespace {

// Takes ownership in every case: a null child fails, and a refused child is deleted here.
bool appendNew(AsnItem &parent, AsnItem *child)
{
    if (child == nullptr)
        return false;
    if (!parent.appendPart(child)) {
        delete child;
        return false;
    }
    return true;
}

} // namespace

bool AsnItem::appendNull()
{
    // An item with tag 5 and no content encodes as NULL, 05 00.
    AsnItem *child = createNew();
    if (child != nullptr)
        child->m_tag = 5;
    return appendNew(*this, child);
}

bool AsnItem::appendOctets(const unsigned char *bytes, uint32_t n)
{
    AsnItem *child = createNew();
    if (child != nullptr)
        child->setOctets(bytes, n);
    return appendNew(*this, child);
}

bool AsnItem::appendOid(const Oid &oid)
{
    // An empty OID is refused before any allocation; m_length holds the arc count, not the content
    // size.
    if (oid.m_count == 0)
        return false;
    AsnItem *child = createNew();
    if (child != nullptr) {
        child->m_tag = 6;
        child->m_arcs.assign(oid.arcs(), oid.arcs() + oid.m_count);
        child->m_length = oid.m_count;
    }
    return appendNew(*this, child);
}

bool AsnItem::appendMpInt(const mp_int &value, LogBase &log)
{
    bool ok = true;
    // A negative value is still appended, but the call then returns false.
    if (value.isNegative()) {
        log.logInfo("AsnItem: Appending negative number.");
        ok = false;
    }
    DataBuffer bytes;
    bytes.setSecure(true);
    mp_int::toBigEndianBytes(value, bytes);
    // A DER INTEGER is signed, so a zero-length or high-bit-set magnitude gets a leading 0x00:
    // 0x80 becomes 00 80, and zero becomes the single octet 00.
    if (bytes.getSize() == 0 || bytes.firstByte() >= 0x80)
        bytes.prepend("\0", 1);
    AsnItem *child = createNew();
    if (child == nullptr)
        return false;
    child->setInteger(bytes.getData(), bytes.getSize());
    return appendNew(*this, child) && ok;
}

bool AsnItem::appendMpIntForTls(const mp_int &value, LogBase &log) { return appendMpInt(value, log); }

void AsnItem::setInteger(const unsigned char *bytes, uint32_t n)
{
    reset();
    m_tag = 2;
    if (n > 0 && m_octets.append(bytes, n))
        m_length = n;
}

void AsnItem::setOctets(const unsigned char *bytes, uint32_t n)
{
    // The bytes are copied before reset, so a failed copy leaves this item unchanged.
    DataBuffer copy;
    copy.setSecure(true);
    if (n > 0 && !copy.append(bytes, n))
        return;
    reset();
    m_tag = 4;
    m_octets.takeDb(copy);
    m_octets.setSecure(true);
    m_length = n;
}

// ---- reading --------------------------------------------------------------------------------

AsnItem *AsnItem::getPart(int32_t index) const
{
    // Null for a primitive item or for one without a list.
    if (!m_constructed || m_children == nullptr)
        return nullptr;
    return static_cast<AsnItem *>(m_children->elementAt(index));
}

int32_t AsnItem::numParts() const { return m_children != nullptr ? m_children->getSize() : 0; }

bool AsnItem::getMpInt(mp_int &out) const
{
    // Empty content reads as zero; otherwise the octets are taken as an unsigned big-endian
    // magnitude, so a leading 00 added by appendMpInt drops out. Always returns true.
    if (m_octets.getSize() == 0)
        out.wipeToZero();
    else
        out.setFromBigEndianBytes(m_octets.getData(), m_octets.getSize());
    return true;
}

void AsnItem::getOidStr(StringBuffer &out) const
{
    // Only universal primitive OID (6) or RELATIVE-OID (13) items print as dotted arcs; anything
    // else appends the marker text. out is appended to, not cleared.
    if (m_class != 0 || m_constructed || (m_tag != 6 && m_tag != 13)) {
        out.append("NOT AN OID");
        return;
    }
    for (size_t i = 0; i < m_arcs.size(); ++i) {
        if (i > 0)
            out.appendChar('.');
        out.appendUint(m_arcs[i]);
    }
}

// ---- DER ------------------------------------------------------------------------------------

bool AsnItem::derContentSize(uint64_t &size) const
{
    // A constructed item's content is the sum of its parts' full encodings; a part that writes
    // nothing adds 0.
    size = 0;
    if (m_constructed) {
        for (int32_t i = 0; i < numParts(); ++i) {
            uint64_t part = 0;
            if (!getPart(i)->encodedSize(part))
                return false;
            size += part;
        }
        return size <= kMaxDerContent;
    }
    switch (m_tag) {
    case 1: size = 1; return true;
    // m_octets holds one octet per bit, so the content is one unused-bits octet plus the packed
    // octets: 10 bits give 1 + 2 = 3.
    case 3: size = 1 + (m_octets.getSize() + 7) / 8; return size <= kMaxDerContent;
    case 5: return true;
    case 6: return oidContentSize(m_arcs, size);
    case 12: size = utf8Size(m_units); return size <= kMaxDerContent;
    case 2: case 4: case 19: case 20: case 22: case 23:
        size = m_octets.getSize();
        return size <= kMaxDerContent;
    // Any other universal tag, RELATIVE-OID (13) included, cannot be sized, and encodeToDer then
    // fails for it.
    default: return false;
    }
}

bool AsnItem::encodedSize(uint64_t &size) const
{
    size = 0;
    // Must mirror encodeToDer: non-universal items, and constructed items other than a universal
    // SEQUENCE or SET with a list, are sized 0 because the writer skips them.
    bool universalConstructed = m_class == 0 && m_constructed && m_children != nullptr && (m_tag == 16 || m_tag == 17);
    if ((m_constructed && !universalConstructed) || (!m_constructed && m_class != 0))
        return true; // written as nothing
    uint64_t content = 0;
    if (!derContentSize(content))
        return false;
    // Identifier octet, length octets and content: a SEQUENCE with 300 content octets takes 1 + 3
    // + 300 = 304.
    size = 1 + lengthOctets(content) + content;
    return true;
}

bool AsnItem::encodeSequenceBody(DataBuffer &out) const
{
    for (int32_t i = 0; i < numParts(); ++i)
        if (!getPart(i)->encodeToDer(out))
            return false;
    return true;
}

bool AsnItem::encodeToDer(DataBuffer &out) const
{
    if (m_constructed) {
        // Non-universal constructed items and those without a list write nothing and count as
        // success; so do universal constructed tags other than 16 and 17.
        if (m_class != 0 || m_children == nullptr)
            return true;
        if (m_tag == 17)
            return Der::encodeSetOf(*this, out);
        if (m_tag != 16)
            return true;
        uint64_t content = 0;
        // Sizes are computed before anything is written, so the length octets can precede the
        // body, and capacity for the element is reserved up front.
        if (!derContentSize(content) || !out.ensureCapacity(out.getSize() + static_cast<uint32_t>(content) + 4))
            return false;
        return out.appendByte(0x30) && appendDerLength(out, content) && encodeSequenceBody(out);
    }
    // Non-universal primitives write nothing, as encodedSize assumes.
    if (m_class != 0)
        return true;
    uint64_t content = 0;
    if (!derContentSize(content))
        return false;
    // Every tag that passes derContentSize is below 31, so the tag number by itself is the
    // identifier octet.
    if (!out.appendByte(static_cast<uint8_t>(m_tag)) || !appendDerLength(out, content))
        return false;
    switch (m_tag) {
    case 1: return out.appendByte(m_bool ? 0xFF : 0x00);
    case 3: {
        uint32_t bits = m_octets.getSize();
        // Unused-bits octet: 10 bits give 6 and 16 bits give 0. Bits are then packed eight per
        // octet, most significant first, with any nonzero stored octet meaning 1.
        if (!out.appendByte(static_cast<uint8_t>(bits % 8 == 0 ? 0 : 8 - bits % 8)))
            return false;
        for (uint32_t i = 0; i < bits; i += 8) {
            uint8_t b = 0;
            for (uint32_t k = 0; k < 8; ++k)
                if (i + k < bits && m_octets.byteAt(i + k) != 0)
                    b |= static_cast<uint8_t>(0x80 >> k);
            if (!out.appendByte(b))
                return false;
        }
        return true;
    }
    case 5: return true;
    case 6:
        // oidContentSize has already checked the arcs, so at least two exist here.
        appendItemBase128(out, 40ull * m_arcs[0] + m_arcs[1]);
        for (size_t i = 2; i < m_arcs.size(); ++i)
            appendItemBase128(out, m_arcs[i]);
        return true;
    case 12: appendUnitsAsUtf8(m_units, out); return true;
    // INTEGER, OCTET STRING and the octet-held strings write their octets unchanged; empty content
    // writes nothing after the 00 length.
    default: return m_octets.getSize() == 0 || out.appendDb(m_octets);
    }
}

// ---- SET OF ---------------------------------------------------------------------------------

namespace {

// One member's whole encoding, pointing into the scratch body of encodeSetOf; it is valid only
// while that buffer lives.
struct SetMember : public NonRefCountedObj {
    const unsigned char *bytes = nullptr;
    uint32_t size = 0;
};

// Total size of the encoding that starts at p (one identifier octet, short or long length).
bool memberSize(const unsigned char *p, uint32_t n, uint32_t &size)
{
    // The header is the identifier octet plus the length field; a long form of 1 to 4 octets is
    // read big-endian, and a length past the end of the buffer fails. E.g. 30 82 01 2C gives 4 +
    // 300 = 304.
    if (n < 2)
        return false;
    uint32_t header = 2;
    uint32_t length = p[1];
    if (length & 0x80) {
        uint32_t count = length & 0x7F;
        if (count == 0 || count > 4 || n < 2 + count)
            return false;
        length = 0;
        for (uint32_t i = 0; i < count; ++i)
            length = (length << 8) | p[2 + i];
        header += count;
    }
    if (length > n - header)
        return false;
    size = header + length;
    return true;
}

} // namespace

int32_t Der::compare(const unsigned char *a, uint32_t na, const unsigned char *b, uint32_t nb)
{
    // Octet-wise comparison: 02 01 05 sorts before 02 01 07, and 04 00 equals 04 00 00 because the
    // missing octet counts as zero.
    uint32_t common = na < nb ? na : nb;
    for (uint32_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    // The shorter one counts as padded with zero octets.
    const unsigned char *rest = na > nb ? a : b;
    for (uint32_t i = common; i < (na > nb ? na : nb); ++i)
        if (rest[i] != 0)
            return na > nb ? 1 : -1;
    return 0;
}

// mode is ignored; a and b point at array slots that hold SetMember pointers.
int32_t Der::qsortCompare(int32_t, const void *a, const void *b)
{
    auto *x = *static_cast<SetMember *const *>(a);
    auto *y = *static_cast<SetMember *const *>(b);
    return compare(x->bytes, x->size, y->bytes, y->size);
}

bool Der::encodeSetOf(const AsnItem &set, DataBuffer &out)
{
    AsnItem *first = set.getPart(0);
    // Every member must share the first member's tag number, while class and constructed flag are
    // not compared. An empty SET passes and writes 31 00.
    if (set.numParts() > 0 && first == nullptr)
        return false;
    for (int32_t i = 1; i < set.numParts(); ++i) {
        AsnItem *member = set.getPart(i);
        if (member == nullptr || member->tagNumber() != first->tagNumber())
            return false;
    }
    DataBuffer body;
    body.setSecure(true);
    // Members are encoded into a scratch buffer and then split back by their own headers, so the
    // sort compares complete encodings.
    if (!set.encodeSequenceBody(body))
        return false;
    uint64_t content = body.getSize();
    // The content length is the body size, which sorting does not change.
    if (content > kMaxDerContent)
        return false;

    std::vector<SetMember> members;
    for (uint32_t pos = 0; pos < body.getSize();) {
        SetMember m;
        m.bytes = body.getData() + pos;
        if (!memberSize(m.bytes, body.getSize() - pos, m.size))
            return false;
        members.push_back(m);
        pos += m.size;
    }
    // The sort reorders pointers only; the members and the body buffer stay in place until the
    // sorted copy is written.
    std::vector<SetMember *> order;
    for (SetMember &m : members)
        order.push_back(&m);
    Der sorter;
    vorlaneQsort(order.data(), order.size(), sizeof(SetMember *), 1, &sorter);

    if (!out.appendByte(0x31) || !appendDerLength(out, content))
        return false;
    for (SetMember *m : order)
        if (!out.append(m->bytes, m->size))
            return false;
    return true;
}

} // namespace vorlane
