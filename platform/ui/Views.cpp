#include "platform/ui/Views.h"

namespace platformui {

void RegisterAllViews() {
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterMainCommandViews();
    RegisterReviewViews();
}

} // namespace platformui
