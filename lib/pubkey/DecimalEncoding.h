// Decimal text of big numbers for the named encodings ("decimal", number 19): the text module
// cannot reach big-number arithmetic, so this module installs it there.
#pragma once

namespace vorlane {

// Installs the converter (idempotent, thread-safe). Call once at start-up, before encoding 19
// is used; the plug-in's initialisation does.
void registerDecimalEncoding();

} // namespace vorlane
