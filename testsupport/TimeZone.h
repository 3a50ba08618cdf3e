// A time zone for one test: TZ set (and the C run-time told) for the scope's duration, then the
// previous value restored. CTest runs every test in its own process, so this touches no other.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace vorlane::testsupport {

class TzScope {
public:
    explicit TzScope(const char *tz)
    {
        const char *old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TzScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TzScope(const TzScope &) = delete;
    TzScope &operator=(const TzScope &) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace vorlane::testsupport
