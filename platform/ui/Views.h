// Registers the view builders of every dialog (static libraries drop self-registering files, so
// the list is explicit). Called once by the desktop's window services.
#pragma once

namespace platformui {

void RegisterAllViews();
void RegisterMainCommandViews();
void RegisterReviewViews();

} // namespace platformui
