// The host's window services table.

#include <cstdio>

#include "platform/host/HostState.h"
#include "platform/host/TableBase.h"

namespace {

class Win : public TableBase<WinTable> {
public:
    using TableBase::TableBase;
    // Returns the host program's window system when one is set. Otherwise it builds a headless one
    // on first use and keeps it in the shared state, so later calls get the same object. That
    // object's messages go to the alert sink when one is set, else to standard error.
    hostwin::WindowSystem *WinAppGetWindowSystem() override {
        if (m_s.windows)
            return m_s.windows;
        if (!m_s.headlessWindows)
            m_s.headlessWindows = std::make_unique<hostwin::HeadlessWindowSystem>([this](const std::string &text) {
                if (m_s.alertSink)
                    m_s.alertSink(text);
                else
                    std::fprintf(stderr, "%s\n", text.c_str());
            });
        return m_s.headlessWindows.get();
    }
};

} // namespace

std::unique_ptr<HostTable> MakeWinTable(HostApplication::State &s) { return std::make_unique<Win>(s, "Win"); }
