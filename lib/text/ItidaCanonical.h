// The ITIDA canonical serialisation of JSON documents (named encoding 29, encoding only): it
// walks the JSON object, so it sits beside it rather than with the other byte-to-text codecs.
#pragma once

namespace vorlane {

class DataBuffer;
class LogBase;

// The ITIDA canonical text of a JSON document into out (emptied first). With the option word
// "ItidaCanonFirstDoc" among the log's options or uncommonOptions (case ignored) and a
// "documents" member, only documents[0] is serialised.
bool itidaCanonicalize(const DataBuffer &json, DataBuffer &out, LogBase &log, const char *uncommonOptions = nullptr);

} // namespace vorlane
