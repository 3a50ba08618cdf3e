#include "platform/ui/Views.h"

#include "platform/ui/SettingsViews.h"

namespace platformui {

void RegisterAllViews() {
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterSettingsViews();
}

} // namespace platformui
