// A small public object over its implementation object, used by the tests to drive the
// whole call pattern: wrapper checks, XString conversion, the method header, nested
// contexts, "Success."/"Failed." and the ring of result strings.
#pragma once

#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/XString.h"
#include "lib/runtime/ClsBase.h"
#include "lib/runtime/PublicWrappers.h"

#include <new>

namespace vorlane::test {

class ClsSample : public ClsBase {
public:
    static ClsSample *createNew() { return new (std::nothrow) ClsSample(); }

    // Greets a name; an empty name fails.
    bool Greet(XString &name, const XString &password, XString &out)
    {
        CritSecExitor lock(this);
        LogContextExitor ctx(*this, "Greet");
        m_log.logDataXs("name", name);
        m_log.logDataSecret("password", const_cast<XString &>(password).getUtf8());
        if (name.isEmpty()) {
            m_log.logError("No name given.");
            logSuccessFailure(false);
            return false;
        }
        bool ok = buildGreeting(name, out, m_log);
        logSuccessFailure(ok);
        return ok;
    }

    // A method without a result: its flag is set to true before the call.
    void Touch()
    {
        CritSecExitor lock(this);
        LogContextExitor ctx(*this, "Touch");
    }

    int32_t lastArgBytes = 0;
    // Simulates an object that was destroyed or is foreign.
    void setValidityWord(uint32_t word) { m_clsValidity = word; }

private:
    bool buildGreeting(XString &name, XString &out, LogBase &log)
    {
        LogContextExitor ctx(log, "buildGreeting");
        lastArgBytes = static_cast<int32_t>(name.sizeUtf8());
        out.setFromUtf8("Hello, ");
        out.appendXs(name);
        log.logDataXs("greeting", out);
        // A value with markup characters: CDATA in the tagged form, entities in HTML.
        log.logData("note", "<a & b>");
        // An inner operation that records nothing leaves no trace.
        {
            LogContextExitor quiet(log, "checkNothing");
        }
        return true;
    }
};

class VoSample : public VoMultiByteBase {
public:
    VoSample()
    {
        ClsSample *impl = ClsSample::createNew();
        setImpl(impl, impl);
    }
    // A wrapper whose implementation could not be created.
    struct NoImpl {};
    explicit VoSample(NoImpl) {}

    // Returns the greeting in a ring slot, or null on failure.
    const char *greet(const char *name, const char *password)
    {
        VoString *slot = takeResultSlot();
        ClsBase *base = beginCall();
        if (base == nullptr || slot == nullptr)
            return nullptr;
        XString xsName;
        xsName.setFromUtf8OrAnsi(name, m_utf8);
        XString xsPassword;
        xsPassword.setSecure(true);
        xsPassword.setFromUtf8OrAnsi(password, m_utf8);
        bool ok = impl()->Greet(xsName, xsPassword, *slot->getXs());
        base->put_LastMethodSuccess(ok);
        return ok ? resultText(slot) : nullptr;
    }

    bool touch()
    {
        ClsBase *base = beginCall();
        if (base == nullptr)
            return false;
        base->put_LastMethodSuccess(true);
        impl()->Touch();
        return true;
    }

    ClsSample *impl() { return static_cast<ClsSample *>(getImpl()); }
    ClsBase *base() { return m_base; }
    // Simulates a wrapper that was destroyed or overwritten.
    void breakWrapperWord() { m_wrapperValidity = 0; }
    void restoreWrapperWord() { m_wrapperValidity = kValidity; }
};

} // namespace vorlane::test
