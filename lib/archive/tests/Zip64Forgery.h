// Forged copies of an archive that has ZIP64 end records: a value put into the ZIP64 end record
// (with its 32-bit field in the end record marked to defer to it), or an entry's size or offset
// moved into its central ZIP64 field, the records after it moved to keep the archive whole
// otherwise.
#pragma once

#include "lib/archive/tests/ZipFixtures.h"
#include "testsupport/HeldRef.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ziptest {

inline uint64_t getLe(const std::string &s, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(s[at + size_t(i)]);
    return v;
}

inline void setLe(std::string &s, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Where the end records of an archive lie; ok only when it has a locator and a ZIP64 record.
struct Zip64Layout {
    bool ok = false;
    size_t endRecord = 0, locator = 0, record = 0;
    uint64_t cdOffset = 0, cdSize = 0, count = 0;
};

inline Zip64Layout zip64Layout(const std::string &zip)
{
    Zip64Layout l;
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end < 20 || zip.compare(end - 20, 4, "PK\x06\x07", 4) != 0)
        return l;
    l.endRecord = end;
    l.locator = end - 20;
    l.record = size_t(getLe(zip, l.locator + 8, 8));
    if (l.record + 56 > l.locator || zip.compare(l.record, 4, "PK\x06\x06", 4) != 0)
        return l;
    l.count = getLe(zip, l.record + 32, 8);
    l.cdSize = getLe(zip, l.record + 40, 8);
    l.cdOffset = getLe(zip, l.record + 48, 8);
    l.ok = true;
    return l;
}

// The ZIP64 end record's fields and the end-record fields that defer to them.
enum class Zip64EndField { Count, CdSize, CdOffset };

inline std::string forgeEndRecord(std::string zip, Zip64EndField field, uint64_t value)
{
    const Zip64Layout l = zip64Layout(zip);
    if (!l.ok)
        return {};
    switch (field) {
    case Zip64EndField::Count:
        setLe(zip, l.endRecord + 8, 0xFFFF, 2);
        setLe(zip, l.endRecord + 10, 0xFFFF, 2);
        setLe(zip, l.record + 24, value, 8);
        setLe(zip, l.record + 32, value, 8);
        break;
    case Zip64EndField::CdSize:
        setLe(zip, l.endRecord + 12, 0xFFFFFFFF, 4);
        setLe(zip, l.record + 40, value, 8);
        break;
    case Zip64EndField::CdOffset:
        setLe(zip, l.endRecord + 16, 0xFFFFFFFF, 4);
        setLe(zip, l.record + 48, value, 8);
        break;
    }
    return zip;
}

inline std::string forgeLocator(std::string zip, uint64_t recordOffset)
{
    const Zip64Layout l = zip64Layout(zip);
    if (!l.ok)
        return {};
    setLe(zip, l.locator + 8, recordOffset, 8);
    return zip;
}

// The three values a central ZIP64 field can carry, in the order it carries them, with the
// offsets of their 32-bit fields in the central header.
enum class EntryField { Uncompressed = 0, Compressed = 1, Offset = 2 };

inline std::string forgeEntry(const std::string &zip, size_t index, EntryField field, uint64_t value)
{
    const Zip64Layout l = zip64Layout(zip);
    if (!l.ok)
        return {};
    static const size_t rawAt[3] = {24, 20, 42};
    std::string cd;
    size_t p = size_t(l.cdOffset);
    for (uint64_t i = 0; i < l.count; ++i) {
        if (zip.compare(p, 4, "PK\x01\x02", 4) != 0)
            return {};
        const size_t nameLen = getLe(zip, p + 28, 2), extraLen = getLe(zip, p + 30, 2),
                     commentLen = getLe(zip, p + 32, 2);
        std::string header = zip.substr(p, 46);
        const std::string name = zip.substr(p + 46, nameLen);
        const std::string extra = zip.substr(p + 46 + nameLen, extraLen);
        const std::string comment = zip.substr(p + 46 + nameLen + extraLen, commentLen);
        p += 46 + nameLen + extraLen + commentLen;
        if (i != index) {
            cd += header + name + extra + comment;
            continue;
        }
        // The values as they stand: the 32-bit field, or the ZIP64 field's for a marked one.
        uint64_t values[3];
        bool marked[3];
        std::string others, zip64;
        for (size_t x = 0; x + 4 <= extra.size();) {
            const size_t id = getLe(extra, x, 2), size = getLe(extra, x + 2, 2);
            (id == 1 ? zip64 : others) += extra.substr(x, 4 + size);
            x += 4 + size;
        }
        size_t at = 4;
        for (int k = 0; k < 3; ++k) {
            values[k] = getLe(header, rawAt[k], 4);
            marked[k] = values[k] == 0xFFFFFFFF;
            if (marked[k] && at + 8 <= zip64.size()) {
                values[k] = getLe(zip64, at, 8);
                at += 8;
            }
        }
        values[int(field)] = value;
        marked[int(field)] = true;
        std::string field64;
        for (int k = 0; k < 3; ++k) {
            if (!marked[k])
                continue;
            setLe(header, rawAt[k], 0xFFFFFFFF, 4);
            le(field64, values[k], 8);
        }
        std::string newExtra;
        le(newExtra, 1, 2);
        le(newExtra, field64.size(), 2);
        newExtra += field64 + others;
        setLe(header, 30, newExtra.size(), 2);
        cd += header + name + newExtra + comment;
    }
    // The central directory changed length: the records after it move with it.
    std::string out = zip.substr(0, size_t(l.cdOffset)) + cd + zip.substr(size_t(l.cdOffset + l.cdSize));
    auto moved = [&](size_t pos) { return pos + cd.size() - size_t(l.cdSize); };
    setLe(out, moved(l.record) + 40, cd.size(), 8);
    setLe(out, moved(l.locator) + 8, moved(l.record), 8);
    if (getLe(out, moved(l.endRecord) + 12, 4) != 0xFFFFFFFF)
        setLe(out, moved(l.endRecord) + 12, cd.size(), 4);
    return out;
}

// An archive of these entries written here with ZIP64 records forced; empty on failure.
inline std::string writtenWithZip64(const std::vector<std::pair<std::string, std::string>> &entries)
{
    vorlane::testsupport::HeldRef<vorlane::ClsZip> z(vorlane::ClsZip::create(), false);
    z->put_UncommonOptions("ForceZip64");
    bool ok = true;
    for (const auto &[name, bytes] : entries)
        ok = ok && addData(*z.p, name, bytes);
    vorlane::DataBuffer written;
    ok = ok && z->WriteToMemory(written, nullptr);
    return ok ? dbString(written) : std::string();
}

// One forged copy and what reading it must say: the error text, or null when the archive still
// opens and reads as the original.
struct Zip64Forgery {
    std::string label;
    std::string bytes;
    const char *error;
};

// Values near 2^63 and 2^64 in every ZIP64 field the reader takes an offset or size from. The
// archive needs ZIP64 end records and at least one entry.
inline std::vector<Zip64Forgery> zip64Forgeries(const std::string &zip)
{
    const uint64_t top = ~uint64_t(0), half = uint64_t(1) << 63;
    const Zip64Layout l = zip64Layout(zip);
    const char *badDirectory = "The central directory does not fit in the archive.";
    const char *badEntry = "Entries of the archive overlap or run into the central directory.";
    return {
        {"directory offset near 2^64", forgeEndRecord(zip, Zip64EndField::CdOffset, top - 15), badDirectory},
        {"directory offset 2^63", forgeEndRecord(zip, Zip64EndField::CdOffset, half), badDirectory},
        {"directory offset and size whose sum wraps",
         forgeEndRecord(forgeEndRecord(zip, Zip64EndField::CdOffset, half + l.cdOffset), Zip64EndField::CdSize, half),
         badDirectory},
        {"directory size near 2^64", forgeEndRecord(zip, Zip64EndField::CdSize, top), badDirectory},
        {"directory size 2^63", forgeEndRecord(zip, Zip64EndField::CdSize, half), badDirectory},
        {"entry count near 2^64", forgeEndRecord(zip, Zip64EndField::Count, top), badDirectory},
        // The record still lies right before the locator, where data in front would move it.
        {"locator offset near 2^64", forgeLocator(zip, top - 7), nullptr},
        {"entry offset near 2^64", forgeEntry(zip, 0, EntryField::Offset, top - 15), badEntry},
        {"entry offset 2^63", forgeEntry(zip, 0, EntryField::Offset, half), badEntry},
        {"entry offset near 2^64 behind data in front",
         std::string(100, 'x') + forgeEntry(zip, 0, EntryField::Offset, top - 15), badEntry},
        {"compressed size near 2^64", forgeEntry(zip, 0, EntryField::Compressed, top), badEntry},
        {"compressed size 2^63", forgeEntry(zip, 0, EntryField::Compressed, half), badEntry},
    };
}

} // namespace ziptest
