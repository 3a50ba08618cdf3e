// The byte permutation with which the library keeps a few of its own literals scrambled, and
// the operations that restore such literals. They live here, not with the strings in core,
// because the permutation is keyed by an MD5 digest.
#pragma once

namespace vorlane {

class LogBase;
class StringBuffer;
class XString;

// Reorders the bytes by a permutation keyed from their length and byte sum.
void permuteBytes(StringBuffer &sb);
// permuteBytes, then base64 decoding: restores a literal kept scrambled.
bool unscrambleInPlace(StringBuffer &sb);
// Appends the restored form of a scrambled literal.
bool appendUnscrambled(StringBuffer &sb, const char *literal);
void unscrambleInPlace(XString &xs);
// Restores a scrambled literal and records it as an error.
bool logScrambledText(LogBase &log, const char *scrambled);

} // namespace vorlane
