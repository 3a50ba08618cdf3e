// What the tests of the settings dialogs share: a host with a settings folder of the test's own,
// recording window services, and a configuration with the values of a new one.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "plugin/ui/RecordingWindowSystem.h"
#include "plugin/ui/SettingsSheet.h"

class SettingsTest : public MailjobFixture {
protected:
    void SetUp() override {
        MailjobFixture::SetUp();
        config.SetDefaults();
    }
    // Runs the sheet on the configuration with the script; the sheet's result (true: OK).
    bool runSheet(const std::function<void(CSettingsSheet &)> &script) {
        windows.onModal(CSettingsSheet::IDD, [script](ui::DialogModel &d) { script(static_cast<CSettingsSheet &>(d)); });
        return RunSettingsSheet(&config);
    }
    // The messages (message boxes and host alerts of the window services) shown so far.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const std::string &line : windows.calls)
            if (line.rfind("messageBox: ", 0) == 0 || line.rfind("alertNote: ", 0) == 0)
                out.push_back(line.substr(line.find(": ") + 2));
        return out;
    }

    ui::RecordingWindowSystem windows;
    CMailDocumentCommand config;
};

// The item a list or drop-down control of the dialog has selected, or "<none>".
inline std::string selected(const ui::DialogModel &d, int id) {
    const auto &c = d.control(id);
    return c.selection < 0 ? "<none>" : c.items[size_t(c.selection)];
}
