// A file sent with an e-mail and the name it is shown under.
#pragma once

#include "platform/framework/FrameworkString.h"

class CFileAttachment {
public:
    CFileAttachment() = default;
    CFileAttachment(const CStringW &path, const CStringW &title) : Path(path), Title(title) {}

    CStringW Path;
    CStringW Title;
};
