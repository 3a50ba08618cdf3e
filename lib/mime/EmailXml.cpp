// The XML form of an e-mail: one "mime_message" element per part, holding its header fields
// (addresses broken out, attribute lists as attributes) and its body. E-mail bundles store
// messages in this form.
#include "lib/core/ContentCoding.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/Email2.h"
#include "lib/mime/EmailAddress.h"
#include "lib/mime/MimeField.h"
#include "lib/mime/MimeHeader.h"
#include "lib/runtime/ClsBase.h"
#include "lib/text/ClsXml.h"

namespace vorlane {

namespace {

// A new child element, released when the holder goes.
ClsXml *addElement(ClsXml &parent, const char *tag, const char *content, _clsBaseHolder &holder)
{
    // The pointer returned here is usable only while the holder passed in is alive, so each caller
    // uses the child within the scope that owns that holder.
    ClsXml *child = parent.newChild(tag, content);
    holder.takeClsBase(child);
    return child;
}

// Null entries are skipped. Each address appends its own "address" element to node, so a list of
// three gives three sibling "address" children.
void addressListToXml(const ExtPtrArray &list, ClsXml &node)
{
    for (int32_t i = 0; i < list.getSize(); ++i) {
        auto *a = static_cast<_voEmailAddress *>(list.elementAt(i));
        if (a != nullptr)
            a->toXml(node);
    }
}

bool isOneOf(const StringBuffer &text, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (text.equals(n))
            return true;
    return false;
}

} // namespace

// Builds an "address" element with "addr" and "name" children from the UTF-8 forms of both parts.
// The && stops at the first child that fails, so a failed "addr" leaves out "name", and the empty
// "address" element stays in the tree.
bool _voEmailAddress::toXml(ClsXml &node)
{
    _clsBaseHolder holder;
    ClsXml *address = addElement(node, "address", "", holder);
    if (address == nullptr)
        return false;
    return address->newChild2("addr", m_addr.getUtf8()) && address->newChild2("name", m_name.getUtf8());
}

// A value without ';' becomes the node's content as it is. Otherwise the first piece, trimmed,
// becomes the content and each later piece holding '=' becomes an attribute. For example,
// "text/plain; charset=utf-8" gives content "text/plain" and the attribute charset with the value
// "utf-8". Later pieces without '=' are dropped.
bool MimeField::attributesToXml(ClsXml &node) const
{
    if (!m_value.containsChar(';'))
        return node.put_Content(m_value.getString());
    ExtPtrArraySb parts;
    parts.setOwnsObjects(true);
    m_value.split(parts, ';', true, false);
    bool first = true;
    for (int32_t i = 0; i < parts.getSize(); ++i) {
        StringBuffer *part = parts.sbAt(i);
        if (part == nullptr)
            continue;
        if (first) {
            part->trimWhitespace();
            node.put_Content(part->getString());
            first = false;
            continue;
        }
        if (!part->containsChar('='))
            continue;
        StringBuffer name, value;
        part->splitNameValue(name, value, true);
        if (!name.isEmpty())
            node.addAttribute(name.getString(), value.getString());
    }
    return true;
}

// The element tag is the lowercased field name, which is why the lists below are written in lower
// case: "Reply-To" becomes "reply-to". Returns true once the element exists, whatever its children
// do.
bool mimeFieldToXml(MimeField &field, ClsXml &node, int32_t codePage, const MimeControl &control, LogBase &log)
{
    StringBuffer tag;
    tag.setFromSb(field.m_mfName);
    tag.toLowerCase();
    _clsBaseHolder holder;
    ClsXml *element = addElement(node, tag.getString(), "", holder);
    if (element == nullptr)
        return false;
    const char *value = field.m_value.getString();
    if (isOneOf(tag, {"return-path", "vox-bounce-address", "from", "sender", "reply-to"})) {
        _voEmailAddress address;
        if (address.loadSingleEmailAddr(value, 0, log))
            address.toXml(*element);
    } else if (isOneOf(tag, {"to", "cc", "bcc", "x-rcpt-to"})) {
        ExtPtrArray list;
        list.setOwnsObjects(true);
        _voEmailAddress::parseEmailAddressList(value, list, 0, log);
        if (list.getSize() == 0)
            element->newChild2("description", value);
        else
            addressListToXml(list, *element);
    } else if (isOneOf(tag, {"content-type", "content-disposition"})) {
        field.attributesToXml(*element);
    } else {
        // Every other field is stored in the form it would take in the header, so non-ASCII text
        // shows up here already in its encoded form.
        StringBuffer rendered;
        field.emitMfEncodedValue(rendered, codePage, control, log);
        element->put_Content(rendered.getString());
    }
    return true;
}

// A code page of 0 means the header's own code page. The extra Bcc list is written after all
// header fields as a separate "bcc" element, and only when it has entries.
bool MimeHeader::mimeHeaderToXml(ClsXml &node, int32_t codePage, const ExtPtrArray *bcc, LogBase &log)
{
    _clsBaseHolder holder;
    ClsXml *header = addElement(node, "header", "", holder);
    if (header == nullptr)
        return false;
    const int32_t cp = codePage != 0 ? codePage : m_codePage;
    for (int32_t i = 0; i < numFields(); ++i) {
        MimeField *field = getFieldAt(i);
        if (field != nullptr)
            mimeFieldToXml(*field, *header, cp, m_control, log);
    }
    if (bcc != nullptr && bcc->getSize() != 0) {
        _clsBaseHolder bccHolder;
        ClsXml *bccElement = addElement(*header, "bcc", "", bccHolder);
        if (bccElement != nullptr)
            addressListToXml(*bcc, *bccElement);
    }
    return true;
}

// Recursive: header first, then a "body" element holding one subpart/mime_message pair per child
// part, then this part's own bytes. Failures in child parts are ignored. Bodies that are neither
// base64 nor quoted-printable are marked CDATA even when empty. Data that holds a zero byte is
// still base64-encoded inside that CDATA.
bool getEmailXml(Email2 &node, ClsXml &xml, LogBase &log)
{
    if (!node.isValidEmail())
        return false;
    LogContextExitor ctx(log, "getEmailXml");
    if (!node.m_header.mimeHeaderToXml(xml, node.messageCodePage(), &node.m_bcc, log))
        return false;
    _clsBaseHolder bodyHolder;
    ClsXml *body = addElement(xml, "body", "", bodyHolder);
    if (body == nullptr)
        return false;
    for (int32_t i = 0; i < node.getNumParts(); ++i) {
        Email2 *part = node.getPart(i);
        if (part == nullptr)
            continue;
        _clsBaseHolder subHolder, messageHolder;
        ClsXml *sub = addElement(*body, "subpart", "", subHolder);
        ClsXml *message = sub != nullptr ? addElement(*sub, "mime_message", "", messageHolder) : nullptr;
        if (message != nullptr)
            getEmailXml(*part, *message, log);
    }
    const DataBuffer &bytes = node.m_body;
    const bool base64 = node.m_transferEncoding.equalsIgnoreCase("base64");
    const bool qp = node.m_transferEncoding.equalsIgnoreCase("quoted-printable");
    if (!base64 && !qp)
        body->put_Cdata(true);
    if (bytes.getSize() == 0)
        return true;
    ContentCoding cc;
    StringBuffer text;
    if (qp)
        cc.encodeQuotedPrintable(bytes.getData(), bytes.getSize(), text);
    else if (base64 || bytes.containsByte(0))
        cc.encodeBase64(bytes.getData(), bytes.getSize(), text);
    else
        text.appendN(reinterpret_cast<const char *>(bytes.getData()), bytes.getSize());
    body->put_Content(text.getString());
    return true;
}

// fixEncodingsForSending runs first and changes this e-mail, so the transfer encodings read by
// getEmailXml are the sending ones. The result of getEmailXml is ignored: once the XML object
// exists, this returns true.
bool Email2::getEmailAsXmlText(bool withDeclaration, StringBuffer &out, LogBase &log)
{
    if (!isValidEmail())
        return false;
    ClsXml *xml = ClsXml::createNewCls();
    if (xml == nullptr)
        return false;
    _clsBaseHolder holder;
    holder.takeClsBase(xml);
    xml->put_Tag("mime_message");
    fixEncodingsForSending(log);
    getEmailXml(*this, *xml, log);
    xml->put_EmitXmlDecl(withDeclaration);
    xml->getXmlSb(false, out);
    return true;
}

bool ClsEmail::getEmailAsXml(bool withDeclaration, StringBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "getEmailAsXml");
    Email2 *root = getEmailImpl();
    if (root == nullptr) {
        log.logError("No internal email object.");
        return false;
    }
    return root->getEmailAsXmlText(withDeclaration, out, log);
}

} // namespace vorlane
