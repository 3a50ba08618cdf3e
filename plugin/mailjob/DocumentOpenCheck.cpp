/*
 * Explains a failed open by examining the file from the outside in: existence, folder,
 * openability, emptiness and the PDF header, then the host's password error, and only then damage.
 * CheckDocumentOpens tries the host open first and asks for that explanation only when the open
 * fails.
 */
#include "plugin/mailjob/DocumentOpenCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/shell/PathUtils.h"

CStringW DescribeOpenFailure(const CStringW &path, ASErrorCode hostError) {
    const std::string posix = WindowsPathToPosix(path);
    struct stat st;
    if (::stat(posix.c_str(), &st) != 0)
        return CStringW(errno == ENOENT ? u"there is no such file" : u"the file cannot be reached");
    if (S_ISDIR(st.st_mode))
        return CStringW(u"it is a folder, not a document");
    const int fd = ::open(posix.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        CStringW text(u"the file cannot be read: ");
        text += CStringW(std::strerror(errno));
        return text;
    }
    // Readers accept the PDF header anywhere in the first kilobyte.
    char head[1024];
    // One read of at most 1024 bytes, which gives fewer on a shorter file.
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n == 0)
        return CStringW(u"the file is empty");
    // A failed read gets the same words as a file without the header.
    if (n < 0 || std::string(head, size_t(n)).find("%PDF-") == std::string::npos)
        return CStringW(u"it is not a PDF document");
    if (hostError == hostErrNeedsPassword)
        return CStringW(u"the document is protected by a password that is needed to open it");
    return CStringW(u"the PDF document is damaged and cannot be opened");
}

bool CheckDocumentOpens(const CStringW &path, CStringW &reason) {
    CAcrobatDoc doc;
    if (doc.Open(path)) {
        reason.Empty();
        // A repaired document still counts as opened, with the note as its reason.
        if (doc.GetFlags() & PDDocWasRepaired)
            reason = u"The PDF document is damaged: it was repaired to be read, and what was lost could not be "
                     u"searched.";
        return true;
    }
    reason = DescribeOpenFailure(path, doc.GetOpenError());
    return false;
}
