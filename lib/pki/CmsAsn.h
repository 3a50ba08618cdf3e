// Small ASN.1 steps that CMS creation and loading share: attribute names, chunked OCTET
// STRINGs, string values and OCTET STRING contents read from the XML form of ASN.1.
#pragma once

#include "lib/text/ClsXml.h"

#include <cstdint>

namespace vorlane {

class Asn1;
class ClsXml;
class DataBuffer;
class ExtPtrArray;
class LogBase;
class StringBuffer;

// The name of a CMS attribute type; any other OID gives its own dotted text (appended).
void cmsAttributeName(const char *oid, StringBuffer &out);
// True when the OID is one the attribute table names.
bool cmsAttributeHasName(const char *oid);

// [0] { constructed OCTET STRING { OCTET STRING chunks of at most 1,000 bytes } }.
Asn1 *buildConstructedOctets(const unsigned char *bytes, uint32_t n);

// The text of the current node's first "utf8", "printable", "t61" or "ia5" child.
bool getAsnStringContent(ClsXml &xml, StringBuffer &out, LogBase &log);

// Appends the bytes of an "octets" node: base64 text, or an entry of the external list when the
// node says so. With takeOver the entry's storage moves into an empty target.
bool getOctetsFromXml(ClsXml &octets, ExtPtrArray *external, bool takeOver, DataBuffer &out, LogBase &log);

// Drops the one reference an XML lookup handed out, at scope end.
struct XmlHold {
    explicit XmlHold(ClsXml *x) : p(x) {}
    ~XmlHold()
    {
        if (p != nullptr)
            p->decRefCount();
    }
    XmlHold(const XmlHold &) = delete;
    XmlHold &operator=(const XmlHold &) = delete;
    ClsXml *p;
};

// The text a path of the XML form leads to (content with a final "*"); empty and false when
// the path leads nowhere. The object does not move.
bool xmlPathText(ClsXml &xml, const char *path, StringBuffer &out);
// A new XML object on the node a path ending in "$" leads to; null when it leads nowhere.
ClsXml *xmlNodeAt(ClsXml &xml, const char *path);

} // namespace vorlane
