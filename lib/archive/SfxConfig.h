// The option set of the self-extractor, kept as an XML document with one child per option.
#pragma once

namespace vorlane {

class ClsXml;

class SfxConfig {
public:
    SfxConfig();
    ~SfxConfig();
    SfxConfig(const SfxConfig &) = delete;
    SfxConfig &operator=(const SfxConfig &) = delete;

    // None when the document could not be created.
    ClsXml *xml() const { return m_xml; }

private:
    ClsXml *m_xml = nullptr;
};

} // namespace vorlane
