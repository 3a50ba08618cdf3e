// Host path names made from the plug-in's paths, and the host's view of files. The host speaks
// POSIX paths: the plug-in's path form is converted here, at the boundary.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"

// A host path name in the default file system (null when the path cannot be named); the
// caller releases it.
ASPathName MakeHostPathName(const CStringW &path);
ASPathName MakeHostPathNameByVersion(const CStringW &path, ASFileSys &fs);
ASFileSys GetHostFileSysForPaths();
bool HostPathToStringW(ASPathName path, CStringW &text);
bool GetHostFileProps(const CStringW &path, ASFileSysItemProps *props);

// PDF string and name objects as text (blank-controls: bytes or units below 32 and 127 become
// blanks).
bool CosStringToStringA(CosObj obj, CStringA &text, bool translate, bool blankControls);
bool CosObjToStringW(CosObj obj, CStringW &text, bool blankControls);
