/*
 * Turns archive entry names into relative paths that stay inside the target folder, and joins
 * those paths onto that folder. zipSafeRelativePath works on the text alone. zipPathCrossesLink
 * then walks the real folders on disk, one element at a time, looking for symbolic links.
 * zipRemoveCreatedDirs undoes folder creation after an entry fails.
 */
#include "lib/archive/ZipPaths.h"

#include "lib/core/ExtPtrArray.h"
#include "lib/core/StringBuffer.h"
#include "lib/runtime/FileSystem.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace vorlane {

bool zipSafeRelativePath(const std::string &name, bool lastElementOnly, std::string &relOut, std::string &reasonOut)
{
    relOut.clear();
    // These checks run on the raw name before splitting. Without them, a leading separator would
    // be dropped as an empty element instead of being refused.
    if (name.find('\0') != std::string::npos) {
        reasonOut = "The entry name holds a NUL byte.";
        return false;
    }
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
        reasonOut = "The entry name is an absolute path.";
        return false;
    }
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        reasonOut = "The entry name begins with a drive letter.";
        return false;
    }
    std::vector<std::string> parts;
    std::string cur;
    // flush closes one element. Only exactly ".." is refused; names such as "..." or "a.." are
    // kept as ordinary elements.
    auto flush = [&]() -> bool {
        if (cur == "..") {
            reasonOut = "The entry name holds a \"..\" element.";
            return false;
        }
        if (!cur.empty() && cur != ".")
            parts.push_back(cur);
        cur.clear();
        return true;
    };
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!flush())
                return false;
        } else if (c == ':') {
            // Example: "dir/./b:c//d" becomes "dir/b_COLON_c/d". A letter followed by a colon at
            // the start was already refused above.
            cur += "_COLON_";
        } else {
            cur += c;
        }
    }
    if (!flush())
        return false;
    if (parts.empty()) {
        reasonOut = "The entry name is empty.";
        return false;
    }
    if (lastElementOnly) {
        relOut = parts.back();
        return true;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            relOut += '/';
        relOut += parts[i];
    }
    return true;
}

std::string zipJoinPath(const std::string &base, const std::string &rel)
{
    if (base.empty())
        return rel;
    if (base.back() == '/' || base.back() == '\\')
        return base + rel;
    return base + "/" + rel;
}

bool zipPathCrossesLink(const std::string &base, const std::string &rel, bool includeLast, std::string &linkOut)
{
    StringBuffer sys;
    FileSys::toSystemPath(base.empty() ? "." : base.c_str(), sys);
    std::string path = sys.getString();
    // The base itself is not tested; only the elements of rel are tested, each one as it is joined
    // on.
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        const bool last = slash == std::string::npos;
        // With includeLast false, the loop stops before the final element, so only the folders
        // above it are tested.
        if (last && !includeLast)
            break;
        const std::string element = rel.substr(start, last ? std::string::npos : slash - start);
        path = zipJoinPath(path, element);
        std::error_code ec;
        // symlink_status does not follow links, so a link is reported as a link even when its
        // target is missing.
        const auto st = std::filesystem::symlink_status(path, ec);
        if (!ec && std::filesystem::is_symlink(st)) {
            linkOut = path;
            return true;
        }
        if (ec || !std::filesystem::exists(st))
            return false; // nothing further down exists yet
        if (last)
            break;
        start = slash + 1;
    }
    return false;
}

void zipRemoveCreatedDirs(const ExtPtrArray &created)
{
    // The loop walks from the last record to the first, so inner folders are removed before the
    // folders that hold them.
    for (int32_t i = created.getSize() - 1; i >= 0; --i) {
        const auto *record = static_cast<const StringBuffer *>(created.elementAt(i));
        if (record == nullptr || record->getSize() < 2)
            continue;
        // Each record is the folder's path followed by the letter "D".
        std::string path(record->getString(), record->getSize() - 1);
        StringBuffer sys;
        FileSys::toSystemPath(path.c_str(), sys);
        std::error_code ec;
        std::filesystem::remove(sys.getString(), ec); // fails, harmlessly, on a folder not empty
    }
}

} // namespace vorlane
