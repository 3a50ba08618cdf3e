// The about box: what the plug-in does, its version and build date.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "plugin/ui/DialogModel.h"

class CDlgAbout : public ui::DialogModel {
public:
    enum : int { kTemplate = 4000, kVersion = 1097, kGroup = 1107, kMajor = 1, kMinor = 0 };
    CDlgAbout();
    // "Version %d.%d, Build date: %s, 64 bit" with the compiler's date ("Mmm dd yyyy").
    static CStringA VersionText();

protected:
    void OnInitDialog() override;
};
