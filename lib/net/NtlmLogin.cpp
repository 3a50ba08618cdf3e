/*
 * Wraps one reference-counted ClsNtlm. begin creates it on first use and loads the credentials.
 * type1 and type3 produce base64 messages from it, and the destructor releases the reference.
 */
#include "lib/net/NtlmLogin.h"

#include "lib/core/LogBase.h"
#include "lib/net/ClsNtlm.h"
#include "platform/posix/Sockets.h"

namespace vorlane {

NtlmLogin::~NtlmLogin()
{
    if (m_ntlm != nullptr)
        m_ntlm->decRefCount();
}

bool NtlmLogin::begin(const XString &user, XString &password, const XString &domain, bool withWorkstation)
{
    if (m_ntlm == nullptr)
        m_ntlm = ClsNtlm::createNew();
    if (m_ntlm == nullptr)
        return false;
    m_ntlm->put_UserName(user);
    m_ntlm->put_Password(password);
    m_ntlm->put_Domain(domain);
    m_ntlm->put_NtlmVersion(2);
    // Cleared on every begin, so a name from an earlier call is not reported when none is sent
    // now.
    m_computer.clear();
    if (withWorkstation && platform::computerName(m_computer) && !m_computer.empty()) {
        XString workstation;
        workstation.setFromUtf8(m_computer.c_str());
        m_ntlm->put_Workstation(workstation);
    }
    return true;
}

bool NtlmLogin::type1(XString &out, LogBase &log)
{
    out.clear();
    return m_ntlm != nullptr && m_ntlm->genType1(out, log);
}

bool NtlmLogin::type3(const char *challengeText, XString &out, LogBase &log)
{
    out.clear();
    if (m_ntlm == nullptr)
        return false;
    XString challenge;
    // A null challenge becomes an empty text; surrounding blanks are trimmed before generating
    // Type 3.
    challenge.setFromUtf8(challengeText != nullptr ? challengeText : "");
    challenge.trimWhitespace();
    return m_ntlm->genType3(challenge, out, log);
}

} // namespace vorlane
