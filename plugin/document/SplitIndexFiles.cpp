// The files a split leaves beside its parts: the HTML index, the tree index with its support
// files, the text index and file list, the error log, and the script over the parts.
#include <sys/stat.h>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/SplitCommand.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/StringUtils.h"
#include "plugin/shell/TextFile.h"

#ifndef DISPATCHERY_BUILD_DATE
// When the build does not define DISPATCHERY_BUILD_DATE, the compiler's __DATE__ string is used.
#define DISPATCHERY_BUILD_DATE __DATE__
#endif

namespace {

// Seven non-breaking spaces; the flat index writes one copy per Level before a record's link.
constexpr const char *kIndent = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

// The title is HTML-escaped because it is used both as link text and inside the title attribute.
CStringW escapedTitle(const CIndexFileRecordInfo &r) {
    CStringA out;
    HtmlEscapeA(r.Title, out);
    return CStringW(out);
}

// The file name is URL-escaped because it becomes the link's href, which points at the bare name.
CStringW escapedFile(const CIndexFileRecordInfo &r) {
    CStringA out;
    UrlEscapeA(r.FileName, out);
    return CStringW(out);
}

CStringW escapedInputName(CAcrobatDoc &doc) {
    CStringW name, out;
    doc.GetFileNameW(name, true);
    HtmlEscapeW(name, out);
    return out;
}

CStringW escapedInputPath(CAcrobatDoc &doc) {
    CStringW path, out;
    doc.GetFilePathW(path);
    HtmlEscapeW(path, out);
    return out;
}

// Index files are named after the input: the folder, then the input's name from GetFileNameW, then
// the suffix. The folder is joined as it stands, so it must already end with its separator.
CStringW indexPath(const CStringW &folder, CAcrobatDoc &doc, const char16_t *suffix) {
    CStringW name;
    doc.GetFileNameW(name, true);
    return folder + name + suffix;
}

bool openIndex(CTextFileWrite &file, const CStringW &path) {
    return file.Open(path, CTextFileBase::ENCODING_UTF8, false);
}

// A value for a line of the shell script: single-quoted, so that nothing in it is run.
CStringA shellQuoted(const CStringA &text) {
    // Each single quote ends the quoting, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s'.
    CStringA out("'");
    for (char c : text.Str())
        out += c == '\'' ? CStringA("'\\''") : CStringA(c);
    return out + "'";
}

} // namespace

const char *GetSoftwareBuildDate() {
    // __DATE__ pads a one-digit day with a blank ("Dec  1 2023"); the log shows "Dec 1 2023".
    static char date[16] = {};
    // Built once into the static buffer. A blank is copied only when the last copied character is
    // not a blank, and the loop stops while there is still room for the final NUL.
    if (!date[0]) {
        const char *in = DISPATCHERY_BUILD_DATE;
        size_t j = 0;
        for (size_t i = 0; in[i] && j + 1 < sizeof date; ++i)
            if (!(in[i] == ' ' && j > 0 && date[j - 1] == ' '))
                date[j++] = in[i];
    }
    return date;
}

// Writes the input's name plus _index.htm: a flat list of links, one per record in order, indented
// by Level. Returns false only when no document is open. If the file cannot be opened, nothing is
// written and the method still returns true.
bool CSplitCommand::WriteIndexHtml(CAcrobatDoc &doc, const CArray<CIndexFileRecordInfo> &records) {
    if (!doc.GetDoc())
        return false;
    CTextFileWrite file;
    if (!openIndex(file, indexPath(m_filenameSettings.OutPutFolder, doc, u"_index.htm")))
        return true;
    file.Write(u"<html>\n<head>\n");
    file.Write(u"<title>" + escapedInputName(doc) + u"</title>\n");
    // The stylesheet and script are referenced from ../css and ../common; nothing here writes
    // them.
    file.Write(u"<link href=\"../css/index.css\" rel=\"stylesheet\" type=\"text/css\">\n");
    file.Write(u"<script language=\"JavaScript\" type=\"text/javascript\" src=\"../common/index.js\"></script>");
    file.Write(u"</head>\n<body onload=\"try{index_onload()}catch(er){}\">\n");
    CStringW line;
    line.Format(u"<h2>Input document: %s</h2>\n", escapedInputPath(doc).GetString());
    file.Write(line);
    file.Write(u"<h2>Output documents:</h2>\n");
    for (int i = 0; i < records.GetSize(); ++i) {
        for (int l = 0; l < records[i].Level; ++l)
            file.Write(CStringW(kIndent));
        CStringW title = escapedTitle(records[i]);
        line.Format(u"<a title=\"%s\" href=\"%s\">%s</a><br />\n", title.GetString(), escapedFile(records[i]).GetString(),
                    title.GetString());
        file.Write(line);
    }
    file.Write(u"</body>\n");
    file.Write(u"</html>\n");
    file.Close();
    return true;
}

// Writes the input's name plus _treeindex.htm as nested lists. It then copies the stylesheet, the
// script and two images from the plug-in folder into the output folder. Each file is copied only
// when it exists there, and copy errors are not reported.
bool CSplitCommand::WriteTreeIndexHtml(CAcrobatDoc &doc, const CArray<CIndexFileRecordInfo> &records) {
    if (!doc.GetDoc())
        return false;
    const CStringW &folder = m_filenameSettings.OutPutFolder;
    CTextFileWrite file;
    if (openIndex(file, indexPath(folder, doc, u"_treeindex.htm"))) {
        file.Write(u"<html>\n<head>\n<title>" + escapedInputName(doc) + u"</title>\n");
        file.Write(u"<link href=\"partivore.css\" rel=\"stylesheet\" type=\"text/css\">\n<script src=\"partivore.js\"></script>\n");
        file.Write(u"</head>\n<body onLoad=\"outlineInit()\">\n");
        CStringW line;
        line.Format(u"<h2>Input document: %s</h2>\n", escapedInputPath(doc).GetString());
        file.Write(line);
        file.Write(u"<h2>Output documents:</h2>\n");
        file.Write(u"<a class=\"navigation\" onclick=\"toggleAll(true)\">Expand All</a> | <a class=\"navigation\" "
                   u"onclick=\"toggleAll(false)\">Collapse All</a>\n");
        file.Write(u"<ul class=\"outline\">\n");
        int current = 0;
        for (int i = 0; i < records.GetSize(); ++i) {
            // d is the step from the previous record's level. A positive step opens that many
            // lists and a negative one closes that many. Levels 0, 2, 1 write two <ul> before the
            // second record and one </ul> before the third.
            int d = records[i].Level - current;
            for (; d > 0; --d)
                file.Write(u"<ul>\n");
            for (; d < 0; ++d)
                file.Write(u"</ul>\n");
            if (i > 0)
                file.Write(u"</li>\n");
            CStringW title = escapedTitle(records[i]);
            line.Format(u"\n<li title=\"%s\"><a href=\"%s\">%s</a>", title.GetString(), escapedFile(records[i]).GetString(),
                        title.GetString());
            file.Write(line);
            current = records[i].Level;
        }
        // Closes the lists still open at the last record's level; with no records, none were
        // opened.
        if (records.GetSize() > 0)
            for (int l = 0; l < current; ++l)
                file.Write(u"</ul>\n");
        file.Write(u"</ul></body>\n</html>\n");
        file.Close();
    }
    CStringA pluginFolder;
    if (GetPluginFolderA(pluginFolder)) {
        AddTrailingBackslashA(pluginFolder);
        for (const char *name : {"partivore.css", "partivore.js", "oopen.png", "oclose.png"}) {
            CStringW from = CStringW(pluginFolder) + CStringW(name);
            DWORD error = 0;
            if (PathExistsW(from))
                CopyFileLongPath(from, folder + CStringW(name), error);
        }
    }
    return true;
}

// Writes two files. The input's name plus _index.txt gets one tab-separated line per record:
// escaped title, level counted from 1, escaped file name. The input's name plus _filelist.txt gets
// each raw file name on its own line. With no records neither file is written, and a file that
// fails to open is skipped.
bool CSplitCommand::WriteIndexText(CAcrobatDoc &doc, const CArray<CIndexFileRecordInfo> &records) {
    if (!doc.GetDoc())
        return false;
    if (records.IsEmpty())
        return true;
    const CStringW &folder = m_filenameSettings.OutPutFolder;
    CTextFileWrite index;
    if (openIndex(index, indexPath(folder, doc, u"_index.txt"))) {
        for (int i = 0; i < records.GetSize(); ++i) {
            CStringW line;
            line.Format(u"%s\t%d\t%s\n", escapedTitle(records[i]).GetString(), records[i].Level + 1,
                        escapedFile(records[i]).GetString());
            index.Write(line);
        }
        index.Close();
    }
    CTextFileWrite list;
    if (openIndex(list, indexPath(folder, doc, u"_filelist.txt"))) {
        for (int i = 0; i < records.GetSize(); ++i)
            list.Write(CStringW(records[i].FileName) + u"\n");
        list.Close();
    }
    return true;
}

// Writes _batch.sh into m_batchFolder, or the documents folder when that is empty. It defines
// NUMFILES, OUTPUTFOLDER and INPUTDOCUMENT, then OUTPUTFILE_n and FILENAME_n for n from 1 to the
// record count, and ends with the command text itself. A null command returns false; an empty one
// returns true and writes no file.
bool CSplitCommand::RunBatchFile(const char *command, CAcrobatDoc &doc, const CArray<CIndexFileRecordInfo> &records) {
    // Cleared first, so any early return leaves no path behind from an earlier run.
    m_batchFilePath.Empty();
    if (!command)
        return false;
    if (!*command)
        return true;
    CStringA folder = m_batchFolder;
    if (folder.IsEmpty() && !GetDocumentsFolder(folder))
        return false;
    AddTrailingBackslashA(folder);
    // The commands come from settings and the names from the parts: the system never starts them
    // by itself. The user gets a shell script with the same variables to run when they choose.
    CStringA path = folder + "_batch.sh";
    MakeUniqueFileNameA(path);
    CStringA outputFolder(m_filenameSettings.OutPutFolder), input;
    doc.GetFilePathA(input);
    CStringA text;
    text.Format("#!/bin/sh\n# Written by the document splitter; run it yourself when you have checked it.\n"
                "NUMFILES=%d\n",
                records.GetSize());
    // Paths are converted to POSIX form before quoting; FILENAME_n values are bare names and are
    // only quoted.
    text += "OUTPUTFOLDER=" + shellQuoted(CStringA(WindowsPathToPosixA(outputFolder).c_str())) + "\n";
    text += "INPUTDOCUMENT=" + shellQuoted(CStringA(WindowsPathToPosixA(input).c_str())) + "\n";
    for (int n = 1; n <= records.GetSize(); ++n) {
        CStringA line;
        line.Format("OUTPUTFILE_%d=", n);
        text += line + shellQuoted(CStringA(WindowsPathToPosixA(outputFolder + records[n - 1].FileName).c_str())) + "\n";
    }
    for (int n = 1; n <= records.GetSize(); ++n) {
        CStringA line;
        line.Format("FILENAME_%d=", n);
        text += line + shellQuoted(records[n - 1].FileName) + "\n";
    }
    text += command;
    text += "\n";
    std::string posix = WindowsPathToPosixA(path);
    FILE *f = std::fopen(posix.c_str(), "wb");
    if (!f)
        return false;
    // Both a short write and a failed close count as failure, and m_batchFilePath stays empty.
    bool written = std::fwrite(text.GetString(), 1, size_t(text.GetLength()), f) == size_t(text.GetLength());
    written = std::fclose(f) == 0 && written;
    if (!written)
        return false;
    ::chmod(posix.c_str(), 0600); // not executable: the user runs it with sh after reading it
    m_batchFilePath = path;
    return true;
}

// Writes the output folder plus the input's name plus _split_errors.txt. The file has a header
// with the build date, viewer version and host name, then each recorded error numbered from 1.
// Returns false when no document is open or there are no errors; m_errorLogPath then keeps its
// earlier value.
bool CSplitCommand::WriteErrorLog(CAcrobatDoc &doc) {
    if (!doc.GetDoc() || doc.m_errors.IsEmpty())
        return false;
    CStringA folder(m_filenameSettings.OutPutFolder);
    // An empty output folder gets no separator, so the log path is just the file name.
    if (!folder.IsEmpty())
        AddTrailingBackslashA(folder);
    CStringA name;
    doc.GetFileNameA(name, false);
    m_errorLogPath.Format("%s%s_split_errors.txt", folder.GetString(), name.GetString());
    CTextFileWrite file;
    if (!file.Open(CStringW(m_errorLogPath), CTextFileBase::ENCODING_UTF8, false))
        return false;
    ASInt16 major = 0, minor = 0;
    const char *host = "";
    HostGuard([&] {
        gAcroViewHFT->AVAppGetVersion(&major, &minor);
        host = gCoreHFT->ASAtomGetString(gAcroViewHFT->AVAppGetName());
    });
    CStringW line;
    file.Write(u"Partivore Plug-in Error Log\n");
    line.Format(u"Software build date: %s, Adobe Acrobat version: %d.%d \n", CStringW(GetSoftwareBuildDate()).GetString(),
                int(major), int(minor));
    file.Write(line);
    // A null host name prints as an empty string.
    line.Format(u"Acrobat viewer host application: %s\n\n", CStringW(host ? host : "").GetString());
    file.Write(line);
    for (int i = 0; i < doc.m_errors.GetSize(); ++i) {
        line.Format(u"Error %d: %s\n", i + 1, doc.m_errors[i].GetString());
        file.Write(line);
    }
    file.Close();
    return true;
}
