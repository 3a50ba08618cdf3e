// What every table implementation shares: its name, the host state, the checks on handles.
#pragma once

#include <string>

#include "platform/host/HostState.h"

template <class Interface> class TableBase : public Interface {
public:
    TableBase(HostApplication::State &s, std::string name) : m_s(s), m_name(std::move(name)) {}
    ASUns32 Version() const override {
        auto it = m_s.tableVersions.find(m_name);
        return it == m_s.tableVersions.end() ? 0 : it->second;
    }

protected:
    // A handle the host gave out and has not taken back; anything else is a bad parameter.
    template <class T> static T *check(const std::set<T *> &live, T *handle) {
        if (!handle || !live.count(handle))
            throw HostError(hostErrBadParameter, "not a live host object");
        return handle;
    }
    static const char *needKey(const char *key) {
        if (!key)
            throw HostError(hostErrBadParameter, "no key");
        return key;
    }
    HostApplication::State &m_s;
    std::string m_name;
};
