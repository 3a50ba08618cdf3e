/*
 * Registers every group of dialog layouts once; the static flag makes later calls return at once.
 */
#include "platform/ui/Views.h"

#include "platform/ui/SettingsViews.h"
#include "platform/ui/TableEditorViews.h"

namespace platformui {

void RegisterAllViews() {
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterMainCommandViews();
    RegisterReviewViews();
    RegisterTableEditorViews();
    RegisterSettingsViews();
}

} // namespace platformui
