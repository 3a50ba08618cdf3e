// The windows of the configuration manager, the settings sheet and its six pages, the password
// prompt and the two account dialogs.
#pragma once

namespace platformui {

void RegisterSettingsViews();

} // namespace platformui
