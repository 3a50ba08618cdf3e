/*
 * Implements the property values and the property bag every messaging object inherits. Properties
 * are stored by property id alone, so a value can be read back under a tag of another type when
 * convertTo can convert it. Streams opened on a property write their whole buffer back to the
 * owner after each write. Named properties map to ids from a process-wide table. An RTF stream
 * wrapper stores RTF text in a container with a 16-byte header, and ReadCompressedRtf reads it
 * back.
 */
#include "platform/mapi/MapiProp.h"

#include <cstring>

#include "platform/framework/CodePageConvert.h"

SPropValue SPropValue::Long(uint32_t tag, int32_t value) {
    SPropValue v;
    v.ulPropTag = tag;
    v.l = value;
    return v;
}

SPropValue SPropValue::Bool(uint32_t tag, bool value) { return Long(tag, value ? 1 : 0); }

SPropValue SPropValue::String8(uint32_t tag, const std::string &value) {
    SPropValue v;
    v.ulPropTag = tag;
    v.lpszA = value;
    return v;
}

SPropValue SPropValue::Unicode(uint32_t tag, const std::u16string &value) {
    SPropValue v;
    v.ulPropTag = tag;
    v.lpszW = value;
    return v;
}

SPropValue SPropValue::Binary(uint32_t tag, const std::vector<uint8_t> &value) {
    SPropValue v;
    v.ulPropTag = tag;
    v.bin = value;
    return v;
}

// Returns the first match. The pointer is only valid while the row is unchanged.
const SPropValue *FindProp(const SRow &row, uint32_t tag) {
    for (const SPropValue &v : row)
        if (v.ulPropTag == tag)
            return &v;
    return nullptr;
}

namespace {

// A value converted to the type the tag asks for; false when the types do not meet.
bool convertTo(const SPropValue &held, uint32_t tag, SPropValue &out) {
    out = held;
    out.ulPropTag = tag;
    // Only string-to-string conversions between PT_STRING8 and PT_UNICODE are made. Any other type
    // mismatch is treated as not found.
    const uint32_t have = PROP_TYPE(held.ulPropTag), want = PROP_TYPE(tag);
    if (have == want)
        return true;
    if (have == PT_STRING8 && want == PT_UNICODE) {
        out.lpszW = framework::BytesToWide(held.lpszA);
        out.lpszA.clear();
        return true;
    }
    if (have == PT_UNICODE && want == PT_STRING8) {
        out.lpszA = framework::WideToBytes(held.lpszW);
        out.lpszW.clear();
        return true;
    }
    return false;
}

std::mutex gNamesLock;
// Maps a GUID plus kind and id key to an id handed out from 0x8000 up, shared by all objects.
std::map<std::string, uint32_t> gNames;

} // namespace

// Each requested tag yields one value, in order. A missing or unconvertible value becomes a
// PT_ERROR value with MAPI_E_NOT_FOUND, and the call then returns MAPI_W_ERRORS_RETURNED instead
// of failing.
HRESULT IMAPIProp::GetProps(const std::vector<uint32_t> &tags, std::vector<SPropValue> &values) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    values.clear();
    bool missing = false;
    for (uint32_t tag : tags) {
        SPropValue v;
        auto it = m_props.find(PROP_ID(tag));
        if (it == m_props.end() || !convertTo(it->second, tag, v)) {
            v = SPropValue::Long(PROP_TAG(PT_ERROR, PROP_ID(tag)), MAPI_E_NOT_FOUND);
            missing = true;
        }
        values.push_back(v);
    }
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// All values are checked before any is stored, so one bad tag changes nothing. Boolean values are
// normalised to 0 or 1.
HRESULT IMAPIProp::SetProps(const std::vector<SPropValue> &values) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const SPropValue &v : values) {
        if (PROP_TYPE(v.ulPropTag) == PT_ERROR || PROP_ID(v.ulPropTag) == 0)
            return MAPI_E_INVALID_PARAMETER;
    }
    for (SPropValue v : values) {
        if (PROP_TYPE(v.ulPropTag) == PT_BOOLEAN)
            v.l = v.l != 0 ? 1 : 0;
        m_props[PROP_ID(v.ulPropTag)] = v;
    }
    return S_OK;
}

HRESULT IMAPIProp::OpenProperty(uint32_t tag, const void *, uint32_t, uint32_t flags, std::shared_ptr<IStream> &stream) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    stream.reset();
    const uint32_t type = PROP_TYPE(tag);
    if (type != PT_BINARY && type != PT_STRING8 && type != PT_UNICODE)
        return MAPI_E_NO_SUPPORT;
    std::vector<uint8_t> initial;
    // With MAPI_CREATE an empty value is stored first, so the property exists even before anything
    // is written.
    if ((flags & MAPI_CREATE) != 0) {
        storeBytes(tag, initial);
    } else {
        if (!Find(tag))
            return MAPI_E_NOT_FOUND;
        initial = bytesOf(tag);
    }
    // The stream holds its owner through shared_from_this, so this object must be owned by a
    // shared_ptr.
    stream = std::make_shared<IStream>(shared_from_this(), tag, std::move(initial));
    return S_OK;
}

HRESULT IMAPIProp::SaveChanges(uint32_t) { return S_OK; }

// The same GUID, kind and id always return the same id. New ids are handed out in order of first
// creation: 0x8000, then 0x8001, and so on. Creation stops once 0x7FFE names exist, so the highest
// id is 0xFFFD.
HRESULT IMAPIProp::GetIDsFromNames(const MAPINAMEID &name, uint32_t flags, uint32_t &propId) {
    std::string key(reinterpret_cast<const char *>(name.guid), sizeof name.guid);
    key += std::to_string(name.kind) + ":" + std::to_string(name.id);
    std::lock_guard<std::mutex> lock(gNamesLock);
    auto it = gNames.find(key);
    if (it == gNames.end()) {
        if ((flags & MAPI_CREATE) == 0 || gNames.size() >= 0x7FFE) {
            propId = 0;
            return MAPI_E_NOT_FOUND;
        }
        it = gNames.emplace(key, static_cast<uint32_t>(0x8000 + gNames.size())).first;
    }
    propId = it->second;
    return S_OK;
}

// The lock is recursive because TextUtf8, storeBytes and bytesOf call this while already holding
// it.
const SPropValue *IMAPIProp::Find(uint32_t tag) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_props.find(PROP_ID(tag));
    return it == m_props.end() ? nullptr : &it->second;
}

// An 8-bit string is read as bytes in the platform code page and converted to UTF-8 through wide
// text. A value of any other type, or a missing one, gives an empty string.
std::string IMAPIProp::TextUtf8(uint32_t tag) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const SPropValue *v = Find(tag);
    if (!v)
        return std::string();
    if (PROP_TYPE(v->ulPropTag) == PT_UNICODE)
        return framework::WideToUtf8(v->lpszW);
    if (PROP_TYPE(v->ulPropTag) == PT_STRING8)
        return framework::WideToUtf8(framework::BytesToWide(v->lpszA));
    return std::string();
}

void IMAPIProp::storeBytes(uint32_t tag, const std::vector<uint8_t> &bytes) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    SPropValue v;
    v.ulPropTag = tag;
    switch (PROP_TYPE(tag)) {
    case PT_STRING8: {
        // A text written with its terminating NUL ends there.
        std::string text(bytes.begin(), bytes.end());
        const size_t nul = text.find('\0');
        v.lpszA = nul == std::string::npos ? text : text.substr(0, nul);
        break;
    }
    // Pairs of bytes are read little-endian until a zero unit is found, and an odd last byte is
    // dropped. For example, the bytes 41 00 42 00 00 00 give "AB".
    case PT_UNICODE: {
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
            if (c == 0)
                break;
            text += c;
        }
        v.lpszW = text;
        break;
    }
    default:
        v.bin = bytes;
    }
    m_props[PROP_ID(tag)] = v;
}

// The inverse of storeBytes. UTF-16 comes out little-endian without a terminator.
std::vector<uint8_t> IMAPIProp::bytesOf(uint32_t tag) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const SPropValue *v = Find(tag);
    if (!v)
        return {};
    switch (PROP_TYPE(v->ulPropTag)) {
    case PT_STRING8:
        return std::vector<uint8_t>(v->lpszA.begin(), v->lpszA.end());
    case PT_UNICODE: {
        std::vector<uint8_t> out;
        for (char16_t c : v->lpszW) {
            out.push_back(static_cast<uint8_t>(c & 0xFF));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        return out;
    }
    default:
        return v->bin;
    }
}

HRESULT IStream::Read(void *buffer, uint32_t size, uint32_t *read) {
    // The read is clipped to what is left after the position, so reading at the end returns zero
    // bytes with S_OK.
    const size_t n = std::min<size_t>(size, m_bytes.size() - m_position);
    if (n != 0)
        std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    if (read)
        *read = static_cast<uint32_t>(n);
    return S_OK;
}

HRESULT IStream::Write(const void *data, uint32_t size, uint32_t *written) {
    if (data == nullptr && size != 0)
        return MAPI_E_INVALID_PARAMETER;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Writing past the end grows the buffer, and any gap is filled with zeros by resize.
    if (m_position + size > m_bytes.size())
        m_bytes.resize(m_position + size);
    if (size != 0)
        std::memcpy(m_bytes.data() + m_position, p, size);
    m_position += size;
    // The owner's property is replaced with the whole buffer after every write, so no Commit is
    // needed.
    if (m_owner)
        m_owner->storeBytes(m_tag, m_bytes);
    if (written)
        *written = size;
    return S_OK;
}

HRESULT IStream::Commit(uint32_t) { return S_OK; }

namespace {

// The container's "MELA" kind holds the RTF text as it stands.
constexpr uint32_t kRtfUncompressed = 0x414C454D;

void putLe32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t getLe32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Collects the written RTF text and writes it to the inner stream, framed, only when Commit is
// called. Reading is not supported.
class RtfContainerStream : public IStream {
public:
    explicit RtfContainerStream(std::shared_ptr<IStream> inner) : m_inner(std::move(inner)) {}
    HRESULT Read(void *, uint32_t, uint32_t *read) override {
        if (read)
            *read = 0;
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT Write(const void *data, uint32_t size, uint32_t *written) override {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        m_text.insert(m_text.end(), p, p + size);
        if (written)
            *written = size;
        return S_OK;
    }
    HRESULT Commit(uint32_t flags) override {
        std::vector<uint8_t> container;
        // Header fields: the text size plus 12, the text size, the kind, then zero. For example, 5
        // bytes of text give 17, 5, the kind and 0, followed by the text, for 21 bytes in all.
        putLe32(container, static_cast<uint32_t>(m_text.size() + 12));
        putLe32(container, static_cast<uint32_t>(m_text.size()));
        putLe32(container, kRtfUncompressed);
        putLe32(container, 0);
        container.insert(container.end(), m_text.begin(), m_text.end());
        HRESULT hr = m_inner->Write(container.data(), static_cast<uint32_t>(container.size()), nullptr);
        return HR_FAILED(hr) ? hr : m_inner->Commit(flags);
    }

private:
    std::shared_ptr<IStream> m_inner;
    std::vector<uint8_t> m_text;
};

} // namespace

HRESULT WrapCompressedRTFStream(std::shared_ptr<IStream> inner, uint32_t, std::shared_ptr<IStream> &wrapped) {
    wrapped.reset();
    if (!inner)
        return MAPI_E_INVALID_PARAMETER;
    wrapped = std::make_shared<RtfContainerStream>(std::move(inner));
    return S_OK;
}

// Accepts only the uncompressed kind whose first field equals the size plus 12 and whose text fits
// in the buffer. Bytes after the declared size are ignored.
bool ReadCompressedRtf(const std::vector<uint8_t> &container, std::string &rtf) {
    rtf.clear();
    if (container.size() < 16 || getLe32(container.data() + 8) != kRtfUncompressed)
        return false;
    const uint32_t rawSize = getLe32(container.data() + 4);
    if (getLe32(container.data()) != rawSize + 12 || container.size() - 16 < rawSize)
        return false;
    rtf.assign(container.begin() + 16, container.begin() + 16 + rawSize);
    return true;
}
