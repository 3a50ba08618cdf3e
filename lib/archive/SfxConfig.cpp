#include "lib/archive/SfxConfig.h"

#include "lib/text/ClsXml.h"

namespace vorlane {

// Builds the option document: a root tagged SfxConfig with a UTF-8 declaration and one child per
// default option, released through its reference count on destruction.
SfxConfig::SfxConfig() : m_xml(ClsXml::createNewCls())
{
    // When creation fails, the object stays empty and xml() returns null.
    if (m_xml == nullptr)
        return;
    m_xml->put_Tag("SfxConfig");
    m_xml->setDeclEncoding("utf-8");
    static const char *const kDefaults[][2] = {{"AutoTemp", "0"},     {"DeleteAfterSetup", "0"}, {"ShowFin", "0"},
                                               {"ShowMain", "1"},     {"ShowProgress", "1"},     {"WaitForSetup", "1"},
                                               {"Encryption", "0"},   {"KeyLength", "128"}};
    for (const auto &d : kDefaults)
        m_xml->newChild2(d[0], d[1]);
}

SfxConfig::~SfxConfig()
{
    if (m_xml != nullptr)
        m_xml->decRefCount();
}

} // namespace vorlane
