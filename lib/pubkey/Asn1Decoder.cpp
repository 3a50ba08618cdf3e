// The BER decoder of the Asn1 tree.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/pubkey/Asn1.h"

#include <vector>

namespace vorlane {

// Decodes BER octets into Asn1 nodes, writing the node fields directly. With m_deep false, the
// content of a definite-length constructed value is copied into m_pending and decoded later. With
// m_deep true it becomes child nodes at once. Indefinite-length content is decoded in both modes,
// since its end is only found by reading it.
class AsnDecoder {
public:
    // Failed ends one level (an enclosing definite-length content logs it and goes on);
    // TooDeep ends the whole decode.
    enum class Result { Ok, Failed, TooDeep };

    AsnDecoder(bool deep, LogBase &log) : m_deep(deep), m_log(log) {}

    // Decodes up to maxElements elements (0: all) from the range into out, each node with one
    // reference. sawEnd is set when an end-of-contents marker ended the level.
    Result decode(const unsigned char *p, uint32_t n, uint32_t maxElements, int32_t depth, std::vector<Asn1 *> &out,
                  uint32_t &consumed, bool &sawEnd);

    // Drops the one reference each node was created with and empties the vector. It is used when a
    // level is abandoned.
    static void release(std::vector<Asn1 *> &nodes)
    {
        for (Asn1 *node : nodes)
            node->decRefCount();
        nodes.clear();
    }

    // Hands the nodes to parent as children (references pass over).
    static void adopt(Asn1 &parent, std::vector<Asn1 *> &nodes)
    {
        // When the child list cannot be made, every node's reference is dropped, so no reference
        // is left in the vector after this call.
        if (parent.ensureChildren()) {
            for (Asn1 *node : nodes) {
                RefCountedObjectOwner *owner = RefCountedObjectOwner::createFor(node);
                // A node whose owner cannot be made or appended is not attached. Its owner is
                // emptied before it is deleted, and the node's reference is dropped here instead.
                if (owner == nullptr || !parent.m_children->appendObject(owner)) {
                    if (owner != nullptr) {
                        owner->set(nullptr);
                        delete owner;
                    }
                    node->decRefCount();
                }
            }
        } else {
            for (Asn1 *node : nodes)
                node->decRefCount();
        }
        nodes.clear();
    }

private:
    // Returns false so that readHeader can end with a single `return fail(...)`.
    bool fail(const char *message)
    {
        m_log.logError(message);
        return false;
    }
    // Reads one identifier and length; false (logged) when the header is malformed.
    bool readHeader(const unsigned char *p, uint32_t n, Asn1 &node, uint32_t &headerLength, uint32_t &length);
    Result nested(const unsigned char *p, uint32_t n, int32_t depth, Asn1 &node, uint32_t &consumed, bool &sawEnd);

    bool m_deep;
    LogBase &m_log;
};

// Precondition: pos < n, since bytes[pos] is read unchecked (decode guarantees at least two
// octets). Example: 1F 81 00 gives tag 1 after the first group, then (1 << 7) | 0 = 128, and pos
// ends three octets further on.
const char *readAsnTagNumber(const unsigned char *bytes, uint32_t n, uint32_t &pos, uint32_t &tag)
{
    tag = bytes[pos++] & 0x1F;
    if (tag != 31)
        return nullptr;
    if (pos >= n)
        return "premature end of BER encoding (A)";
    tag = 0;
    for (uint32_t count = 1;; ++count) {
        if (pos >= n)
            return "premature end of BER encoding (B)";
        const unsigned char b = bytes[pos++];
        // 0x80 as the first group would contribute nothing but a zero and a continuation bit.
        if (count == 1 && b == 0x80)
            return "BER tag number has a leading zero group";
        tag = (tag << 7) | (b & 0x7F);
        if ((b & 0x80) == 0)
            break;
        // The check comes after the continuation test, so four groups are accepted and a tag
        // number fits in 28 bits.
        if (count == 4)
            return "cannot parse BER tag > 4 octets";
    }
    // Example: 1F 1E decodes to 30, which the one-octet form 1E already encodes, so it is refused.
    if (tag < 31)
        return "BER tag number below 31 in the high-tag-number form";
    return nullptr;
}

// The top two bits of the identifier give the class and bit 0x20 marks a constructed value. Length
// octet 0x80 means indefinite (length stays 0), below 0x80 it is the length itself, and 0x82 01 00
// is long form giving 256. headerLength counts identifier plus length octets.
bool AsnDecoder::readHeader(const unsigned char *p, uint32_t n, Asn1 &node, uint32_t &headerLength,
                            uint32_t &length)
{
    uint32_t i = 0;
    const unsigned char id = p[0];
    node.m_class = static_cast<uint8_t>(id >> 6);
    node.m_primitive = (id & 0x20) == 0;
    uint32_t tag = 0;
    if (const char *error = readAsnTagNumber(p, n, i, tag))
        return fail(error);
    node.m_tag = tag;

    if (i >= n)
        return fail("premature end of BER encoding (C)");
    unsigned char first = p[i++];
    length = 0;
    if (first == 0x80) {
        node.m_indefinite = true;
    } else if (first < 0x80) {
        length = first;
    } else {
        uint32_t count = first & 0x7F;
        if (count == 0)
            return fail("Invalid length. Definite long-form is 0.");
        if (count > 4) {
            m_log.logError("ASN.1 length cannot be more than 4 bytes in definite long-form.");
            m_log.logError("This error typically occurs when trying to decode data that is not ASN.1");
            m_log.logError("A common cause is when decrypting ASN.1 data with an invalid password,");
            m_log.logError("which results in garbage data. An attempt is made to decode the garbage bytes");
            m_log.logError("as ASN.1, and this error occurs...");
            return false;
        }
        // i <= n holds here because i < n was checked before the first length octet was read.
        if (n - i < count)
            return fail("premature end of BER encoding (D)");
        for (uint32_t k = 0; k < count; ++k)
            length = (length << 8) | p[i++];
        // Recorded so that encoding can repeat the long form the input used.
        node.m_longFormLength = true;
    }
    headerLength = i;
    return true;
}

// Decodes the whole content range as children one level deeper. Only TooDeep discards them; after
// Failed the children read before the error are still adopted.
AsnDecoder::Result AsnDecoder::nested(const unsigned char *p, uint32_t n, int32_t depth, Asn1 &node,
                                      uint32_t &consumed, bool &sawEnd)
{
    std::vector<Asn1 *> children;
    Result r = decode(p, n, 0, depth + 1, children, consumed, sawEnd);
    if (r == Result::TooDeep) {
        release(children);
        return r;
    }
    adopt(node, children);
    return r;
}

// consumed is added to, never reset, so callers start it at 0. For an indefinite value it includes
// the two end-of-contents octets.
AsnDecoder::Result AsnDecoder::decode(const unsigned char *p, uint32_t n, uint32_t maxElements, int32_t depth,
                                      std::vector<Asn1 *> &out, uint32_t &consumed, bool &sawEnd)
{
    sawEnd = false;
    if (p == nullptr) {
        m_log.logError("null reference passed to BER decoder");
        return Result::Failed;
    }
    if (n < 2) {
        m_log.logError("invalid length passed to BER decoder");
        return Result::Failed;
    }
    if (depth > kMaxAsnDepth) {
        m_log.logError("ASN.1 nesting is too deep.");
        m_log.logDataInt("maxDepth", kMaxAsnDepth);
        return Result::TooDeep;
    }

    uint32_t pos = 0;
    // The loop runs while a two-octet header could still fit.
    while (n - pos >= 2) {
        const unsigned char *q = p + pos;
        uint32_t left = n - pos;
        // 00 00 closes the current level and is counted in consumed. sawEnd lets an
        // indefinite-length parent know its marker was found.
        if (q[0] == 0x00) {
            if (q[1] != 0x00) {
                m_log.logError("error in BER encoding: tag is zero but length is not.");
                return Result::Failed;
            }
            consumed += 2;
            sawEnd = true;
            return Result::Ok;
        }

        // This is a placeholder header that readHeader overwrites.
        Asn1 *node = Asn1::newNode(Asn1::kUniversal, true, 0);
        if (node == nullptr)
            return Result::Failed;
        uint32_t headerLength = 0;
        uint32_t length = 0;
        if (!readHeader(q, left, *node, headerLength, length)) {
            node->decRefCount();
            return Result::Failed;
        }

        // A header that ends exactly at the end of the input is accepted only for an empty
        // definite value. A constructed one gets an empty child list so it reads as having zero
        // parts.
        if (headerLength == left) {
            if (node->m_indefinite || length != 0) {
                node->decRefCount();
                m_log.logError("premature end of BER encoding (E)");
                return Result::Failed;
            }
            if (!node->m_primitive)
                node->ensureChildren();
            out.push_back(node);
            consumed += headerLength;
            return Result::Ok;
        }

        const unsigned char *content = q + headerLength;
        uint32_t available = left - headerLength;
        uint32_t taken = 0;
        // taken comes back from nested and covers the children and the marker, so pos moves past
        // the whole value. m_length stays 0.
        if (node->m_indefinite) {
            // The content runs to its end-of-contents marker; without one the input ends
            // inside an open structure.
            bool ended = false;
            Result r = nested(content, available, depth, *node, taken, ended);
            if (r != Result::Ok || !ended) {
                node->decRefCount();
                if (r == Result::TooDeep)
                    return r;
                m_log.logError("premature end of BER encoding (no end-of-contents marker)");
                return Result::Failed;
            }
        } else {
            // This is the only bound between a declared definite length and the octets actually
            // present, and it keeps every later read inside the input.
            if (length > available) {
                node->decRefCount();
                m_log.logError("premature end of BER encoding (F2)");
                m_log.logDataUInt32("length", length);
                m_log.logDataUInt32("numBytesLeft", available);
                return Result::Failed;
            }
            taken = length;
            if (node->m_primitive) {
                if (!node->setContent(content, length)) {
                    node->decRefCount();
                    return Result::Failed;
                }
            } else if (!m_deep) {
                if (length > 0) {
                    node->m_pending = DataBuffer::create();
                    if (node->m_pending == nullptr) {
                        node->decRefCount();
                        return Result::Failed;
                    }
                    node->m_pending->setSecure(true);
                    node->m_pending->append(content, length);
                }
                node->m_length = length;
            } else {
                // taken is the declared length whatever nested consumed, so the next sibling
                // starts at the declared end even after an inner failure.
                node->m_length = length;
                if (length > 0) {
                    uint32_t inner = 0;
                    bool ended = false;
                    // A malformed inner content is only logged: the children read before it stay.
                    if (nested(content, length, depth, *node, inner, ended) == Result::TooDeep) {
                        node->decRefCount();
                        return Result::TooDeep;
                    }
                }
            }
        }
        out.push_back(node);
        pos += headerLength + taken;
        consumed += headerLength + taken;
        // decodeFirst passes 1, so decoding stops after the first top-level value; consumed then
        // tells the caller where the trailing octets begin.
        if (maxElements != 0 && out.size() >= maxElements)
            break;
    }
    return Result::Ok;
}

namespace {

// Nesting depth starts at 1. The first node is returned with its single reference, and on any
// failure every decoded node is released.
Asn1 *decodeFirst(const unsigned char *bytes, uint32_t n, bool deep, uint32_t &consumed, LogBase &log)
{
    LogContextExitor ctx(log, "DecodeToAsn");
    consumed = 0;
    std::vector<Asn1 *> nodes;
    bool sawEnd = false;
    AsnDecoder decoder(deep, log);
    // nodes is empty when the input begins with 00 00, which returns Ok without a node.
    if (decoder.decode(bytes, n, 1, 1, nodes, consumed, sawEnd) != AsnDecoder::Result::Ok || nodes.empty()) {
        AsnDecoder::release(nodes);
        return nullptr;
    }
    return nodes.front();
}

} // namespace

Asn1 *DecodeToAsn(const unsigned char *bytes, uint32_t n, uint32_t &consumed, LogBase &log)
{
    return decodeFirst(bytes, n, true, consumed, log);
}

Asn1 *DecodeToAsnShallow(const unsigned char *bytes, uint32_t n, LogBase &log)
{
    uint32_t consumed = 0;
    return decodeFirst(bytes, n, false, consumed, log);
}

// Runs under this node's lock. Depth restarts at 1, so the limit counts from this node and not
// from the tree's root. Nodes decoded before a failure are still adopted. The pending buffer is
// deleted in every case, so a later call returns true without decoding again.
bool Asn1::decodePendingContent(bool deep, LogBase &log)
{
    CritSecExitor guard(this);
    if (m_pending == nullptr)
        return true;
    std::vector<Asn1 *> nodes;
    uint32_t consumed = 0;
    bool sawEnd = false;
    AsnDecoder decoder(deep, log);
    AsnDecoder::Result r = decoder.decode(m_pending->getData(), m_pending->getSize(), 0, 1, nodes, consumed, sawEnd);
    AsnDecoder::adopt(*this, nodes);
    m_pending->setSecure(true);
    delete m_pending;
    m_pending = nullptr;
    return r == AsnDecoder::Result::Ok;
}

} // namespace vorlane
