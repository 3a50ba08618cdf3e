// Hash ids: the one vocabulary of digest algorithms (names, lengths, object identifiers) and
// the stateless dispatcher that computes a digest by id over every input form.
#pragma once

#include "lib/crypto/DigestInput.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;
class _voBufferSet;

class _voHash {
public:
    // Hash ids.
    static constexpr int kNone = 0;
    static constexpr int kSha1 = 1;
    static constexpr int kSha384 = 2;
    static constexpr int kSha512 = 3;
    static constexpr int kMd2 = 4;
    static constexpr int kMd5 = 5;
    static constexpr int kHaval = 6;
    static constexpr int kSha256 = 7;
    static constexpr int kMd4 = 8;
    static constexpr int kRipemd128 = 9;
    static constexpr int kRipemd160 = 10;
    static constexpr int kRipemd256 = 11;
    static constexpr int kRipemd320 = 12;
    static constexpr int kGost = 13;
    static constexpr int kSha1_96 = 15;
    static constexpr int kSha256TreeHash = 17;
    static constexpr int kSha256TreeCombine = 18;
    static constexpr int kSha3_224 = 19;
    static constexpr int kSha3_256 = 20;
    static constexpr int kSha3_384 = 21;
    static constexpr int kSha3_512 = 22;
    static constexpr int kCrc32 = 28;
    static constexpr int kCrc8 = 29;
    // What hashIdFromName gives for a name it does not know: an id without an algorithm, so
    // that hashing under it fails instead of quietly using another digest.
    static constexpr int kUnknownName = -1;

    // The largest digest of any id.
    static constexpr uint32_t kMaxDigestLength = 64;

    // Digest length of the id (16 for ids not in the table).
    static uint32_t hashLength(int id);
    // True when an algorithm stands behind the id (names-only ids answer false).
    static bool hasAlgorithm(int id);
    // Replaces out with the display name ("SHA-256", "None" ...).
    static bool hashNameFromId(int id, StringBuffer &out);
    // The display name without '-' ("SHA256").
    static bool hashNameNoDashes(int id, StringBuffer &out);
    // Logs the data entry "hashAlg" with the display name.
    static void logHashAlg(int id, LogBase &log);

    // Name to id: blanks, '-', '_' and "digest" are ignored, case does not matter. An empty or
    // null name gives SHA-1; "none" gives 0; any other unknown name gives kUnknownName.
    static int hashIdFromName(const char *name);
    // Dotted object identifier to id; 0 when none matches exactly.
    static int hashIdFromOid(const char *dottedOid);
    static int hashIdFromOid(const StringBuffer &dottedOid);
    // The arcs of the id's object identifier (at most 10); false, nothing written, for ids
    // without one.
    static bool hashOidArcs(int id, uint32_t arcs[10], uint32_t &arcCount);

    // Writes the digest (hashLength(id) bytes) to out. False, nothing written, on a null output,
    // for an id without an algorithm, or when the tree combination rejects its input. A null
    // data pointer is hashed as zero bytes.
    static bool hashToBytes(const void *data, uint32_t length, int id, unsigned char *out);
    // Appends hashLength(id) bytes to out; false, nothing appended, when no digest was made or
    // out cannot grow.
    static bool hashToBuffer(const void *data, uint32_t length, int id, DataBuffer &out);
    // The digest of the pieces joined in order (without joining them); same failures as
    // hashToBytes.
    static bool hashBufferSet(const HashPiece *pieces, uint32_t count, int id, unsigned char *out, LogBase &log);
    static bool hashBufferSet(const _voBufferSet &set, int id, unsigned char *out, LogBase &log);
    // Reads the source to its end and appends the digest to out; the copy buffer, when given,
    // receives every byte read. False, nothing appended, for ids without a streaming form, on a
    // failed read and on an abort.
    static bool hashDataSource(_voDataSource &source, int id, DataBuffer *copy, DataBuffer &out,
                               DigestProgress *progress, LogBase &log);
};

// The lower-case name of the id ("sha256", "GOST R 34.11-94"); for an id without one writes
// "sha1" and returns false.
bool hashAlgIdToName(int id, StringBuffer &out);

} // namespace vorlane
