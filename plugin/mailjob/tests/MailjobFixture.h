// A host with the plug-in attached and a settings folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/host/Cabinet.h"
#include "plugin/mailjob/DispatcheryBatchCommand.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/tests/HostFixture.h"
#include "plugin/shell/tests/TempFolder.h"

class MailjobFixture : public HostFixture {
protected:
    void SetUp() override {
        SetBatchCommand(&DispatcheryBatchCommand); // as the plug-in does while it loads
        HostFixture::SetUp();
        theApp.SetPaths("\\opt\\Dispatchery.api", CStringA(PosixPathToWindowsA(folder.posix())));
        CurrentConfigurationName = "Default";
    }
    // The settings file as a POSIX path.
    std::string settingsFile() const { return folder.posix() + "/Tolvane/Dispatchery/Dispatchery.cfs"; }
    // A cabinet's file form, for comparing whole cabinets.
    static std::string text(ASCab cab) { return cab->serialize(); }

    TempFolder folder;
};
