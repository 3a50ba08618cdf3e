// Where an entry may be written: its name turned into a path relative to the target folder,
// refusing names that would leave the folder ("..", absolute names) and paths that pass
// through a symbolic link already on disk.
#pragma once

#include <string>

namespace vorlane {

class ExtPtrArray;

// Splits the name at "/" and "\", drops empty and "." elements and turns ":" into "_COLON_".
// With lastElementOnly just the last element is kept. False, with the reason, for a name that
// is empty, absolute or holds "..".
bool zipSafeRelativePath(const std::string &name, bool lastElementOnly, std::string &relOut,
                         std::string &reasonOut);
// True when base/rel, or an element of it below base, exists as a symbolic link; linkOut names it.
bool zipPathCrossesLink(const std::string &base, const std::string &rel, bool includeLast, std::string &linkOut);
// base and rel joined with "/" (base may end in a separator or be empty for the current folder).
std::string zipJoinPath(const std::string &base, const std::string &rel);
// Removes, newest first, the folders that FileSys::ensureDir recorded in created, as long as
// they are still empty: an entry that could not be written leaves no folder chain behind.
void zipRemoveCreatedDirs(const ExtPtrArray &created);

} // namespace vorlane
