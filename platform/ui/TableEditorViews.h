// The layouts of the table editors: blocked addresses, default attachments, file names to
// addresses, keywords, file names to passwords.
#pragma once

namespace platformui {

void RegisterTableEditorViews();

} // namespace platformui
