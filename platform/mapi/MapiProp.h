// Objects that carry properties, and the streams that read and write one property.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mapi/MapiDefs.h"

class IStream;

class IMAPIProp : public std::enable_shared_from_this<IMAPIProp> {
public:
    virtual ~IMAPIProp() = default;

    // The values of the tags in order; a missing one comes back as a PT_ERROR value
    // (MAPI_E_NOT_FOUND) and the call then returns MAPI_W_ERRORS_RETURNED. Text properties are
    // converted between PT_STRING8 and PT_UNICODE as asked.
    HRESULT GetProps(const std::vector<uint32_t> &tags, std::vector<SPropValue> &values);
    HRESULT SetProps(const std::vector<SPropValue> &values);
    // A stream on one property. MAPI_CREATE starts it empty; without it the stream reads the
    // value held. Writes reach the property at once; Commit is accepted.
    HRESULT OpenProperty(uint32_t tag, const void *interfaceId, uint32_t interfaceOptions, uint32_t flags,
                         std::shared_ptr<IStream> &stream);
    virtual HRESULT SaveChanges(uint32_t flags);
    // The property identifier of a named property (from 0x8000 up), made when MAPI_CREATE is given.
    HRESULT GetIDsFromNames(const MAPINAMEID &name, uint32_t flags, uint32_t &propId);

    // The value held under the tag's identifier; null when none.
    const SPropValue *Find(uint32_t tag) const;
    // The value as text: PT_UNICODE and PT_STRING8 both read as UTF-8; empty when missing.
    std::string TextUtf8(uint32_t tag) const;

protected:
    friend class IStream;
    void storeBytes(uint32_t tag, const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> bytesOf(uint32_t tag) const;

    mutable std::recursive_mutex m_lock;
    std::map<uint32_t, SPropValue> m_props; // by property identifier
};

class IStream {
public:
    IStream(std::shared_ptr<IMAPIProp> owner, uint32_t tag, std::vector<uint8_t> initial)
        : m_owner(std::move(owner)), m_tag(tag), m_bytes(std::move(initial)) {}
    virtual ~IStream() = default;

    virtual HRESULT Read(void *buffer, uint32_t size, uint32_t *read);
    virtual HRESULT Write(const void *data, uint32_t size, uint32_t *written);
    virtual HRESULT Commit(uint32_t flags);

protected:
    IStream() = default;

private:
    std::shared_ptr<IMAPIProp> m_owner;
    uint32_t m_tag = 0;
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
};

// A stream that takes RTF text and writes it to the inner stream in the compressed-RTF container
// (its uncompressed form) when committed.
HRESULT WrapCompressedRTFStream(std::shared_ptr<IStream> inner, uint32_t flags, std::shared_ptr<IStream> &wrapped);
// The RTF text of a compressed-RTF container; false when the bytes are not one we can read.
bool ReadCompressedRtf(const std::vector<uint8_t> &container, std::string &rtf);
