// The host's settings cabinet: keys with typed values (integer, boolean, double, text, nested
// cabinet, pointer), and its file form: lines of UTF-8 text that people can read and edit,
//
//     # Dispatchery cabinet
//     "NumItems" int 2
//     "Name" text "Caf\u00e9 \"A\"\n"
//     "Sender" cabinet {
//         "Port" int 25
//     }
//
// A value of a type this version does not know is kept as it was read and written back the
// same way, so a newer file survives a round trip through an older program.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "platform/host/HostText.h"
#include "platform/host/HostTypes.h"

class HostCabinet {
public:
    struct Pointer {
        std::string type;
        void *value = nullptr;
    };
    // A value of an unknown type: its type word and the rest of its text, block lines included.
    struct Unknown {
        std::string type;
        std::string text;
    };
    using Value = std::variant<int32_t, bool, double, std::unique_ptr<HostText>, std::unique_ptr<HostCabinet>,
                               Pointer, Unknown>;

    ASCabValueType typeOf(const std::string &key) const;
    const Value *find(const std::string &key) const;
    Value *find(const std::string &key);
    void put(const std::string &key, Value value) { m_entries[key] = std::move(value); }
    void remove(const std::string &key) { m_entries.erase(key); }
    size_t size() const { return m_entries.size(); }
    const std::map<std::string, Value> &entries() const { return m_entries; }

    std::unique_ptr<HostCabinet> clone() const;
    // See ASExtraTable::ASCabMunge.
    void merge(const HostCabinet &src, int32_t action);

    // The file form; parsing raises HostError(hostErrCabinetFormat) on text it cannot read, with
    // the number of the line where it stopped in errorLine.
    std::string serialize() const;
    static std::unique_ptr<HostCabinet> parse(const std::string &text, size_t *errorLine = nullptr);

private:
    std::map<std::string, Value> m_entries;
};
