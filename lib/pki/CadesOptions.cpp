#include "lib/pki/CadesOptions.h"

#include "lib/core/LogBase.h"
#include "lib/core/RefCountedObject.h"
#include "lib/text/ClsJson.h"

namespace vorlane {

_clsCades::_clsCades()
{
    m_ocspResponses.setOwnsObjects(true);
    m_crls.setOwnsObjects(true);
    m_signedAttributeSwitches.setFromUtf8("{ \"contentType\": 1, \"signingTime\": 1, \"messageDigest\": 1 }");
}

_clsCades::~_clsCades()
{
    if (m_tsaHttp != nullptr)
        m_tsaHttp->decRefCount();
    if (m_cmsOptions != nullptr)
        m_cmsOptions->decRefCount();
    m_tsaHttp = nullptr;
    m_cmsOptions = nullptr;
}

void _clsCades::setCmsOptions(ClsJsonObject *options)
{
    if (m_cmsOptions != nullptr)
        m_cmsOptions->decRefCount();
    m_cmsOptions = options;
}

bool _clsCades::cmsOption(const char *member)
{
    if (m_cmsOptions == nullptr)
        return false;
    LogNull quiet;
    return m_cmsOptions->boolOf(member, quiet);
}

bool _clsCades::useConstructedOctets() { return cmsOption("ConstructedOctets"); }
bool _clsCades::digestDataContent() { return cmsOption("DigestData"); }
bool _clsCades::validateTimestampTokens() { return cmsOption("ValidateTimestampTokens"); }

bool _clsCades::includeNullParams(LogBase &log)
{
    if (log.hasOption("OmitAlgorithmIdNull"))
        return false;
    return m_cmsOptions == nullptr || !cmsOption("OmitAlgorithmIdNull");
}

bool _clsCades::isIcpBrasil()
{
    return m_signedAttributeSwitches.getUtf8Sb().containsSubstring("icpbrasil");
}

bool _clsCades::hasLegacyPolicy() const
{
    return m_legacyPolicy && !m_legacyPolicyUri.isEmpty() && !m_legacyPolicyOid.isEmpty();
}

} // namespace vorlane
