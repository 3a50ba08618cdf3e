// Numbers and names of the binary-to-text encodings (1 "base64", 2 "qp", 3 "hex" ...). The
// charset registry reads code pages 1 to 99 (other than 37) as these numbers.
#pragma once

#include <cstdint>

namespace vorlane {

// The name of an encoding number; "base64" for numbers without a name.
const char *encodingIdToName(uint32_t id);
// 1 for a null name, 0 for a name not recognised.
uint32_t encodingNameToId(const char *name);
// As encodingNameToId, with the two options of the "unicodeescape" names: escape style
// (1 curly, 2 plus, 3 htmlhex, 4 htmldec, 5 angle, else 0) and the upper-case flag.
uint32_t parseEncodingName(const char *name, int32_t *escapeStyle, bool *upperCase);

} // namespace vorlane
