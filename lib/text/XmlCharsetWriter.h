// Writing serialized XML (UTF-8) in the encoding its declaration names, without losing a
// character the encoding cannot hold: in text and attribute values such a character becomes a
// character reference, in a CDATA section the section is closed around the reference; in a
// name, the prolog or an end tag there is no way to write it and the save fails.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;

// xml holds the prolog (its first bodyStart bytes) and then the elements. out receives the
// encoded bytes, a byte-order mark first when withBom and the encoding has one. False (out
// emptied, reason logged) when a character cannot be written or the text is not UTF-8.
bool encodeXmlForCharset(const StringBuffer &xml, uint32_t bodyStart, StringBuffer &encoding, bool withBom,
                         DataBuffer &out, LogBase &log);

} // namespace vorlane
