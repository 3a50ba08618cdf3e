/*
 * Checks and prepares one record before it is sent. Records without a To address, without their
 * file, or outside the size and page limits are refused. When the document is to be secured,
 * renamed or stripped of annotations, a copy in the temporary folder is sent instead of the
 * original. Securing uses a password from the record, from a per-file lookup or from the global
 * settings. Every refusal sets record.Skip and adds a report text, and the record is replaced by
 * the prepared copy only on success. config.Security.Password is changed while a copy is secured
 * and is put back afterwards.
 */
#include "plugin/mailjob/Preprocessing.h"

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/shell/HostPathNames.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"

namespace {

// Marking the record skipped keeps later send steps from trying it.
void refuseRecord(CEmailDescription &record, CStringArrayW &report, const CStringW &text) {
    report.Add(text);
    record.Skip = true;
}

CStringW formatW(const char16_t *format, const CStringW &value) {
    CStringW text;
    text.Format(format, value.GetString());
    return text;
}

// The copy is secured in place; anything short of a saved, secured copy is a refusal, so that a
// document meant to leave protected never leaves as it is.
bool secureCopy(CMailDocumentCommand &config, const CStringW &path, CStringW &why) {
    CAcrobatDoc doc;
    if (!doc.Open(path)) {
        why = u"the document cannot be opened";
        return false;
    }
    if (!doc.SetStandardSecurity(config.Security)) {
        why = u"no password or permission can be applied";
        return false;
    }
    if (config.DeleteAnnotations)
        doc.RemoveTextAnnotations();
    if (!doc.SaveAs(path)) {
        why = doc.m_errors.IsEmpty() ? CStringW(u"the secured document cannot be saved") : doc.m_errors[0];
        return false;
    }
    doc.Close();
    return true;
}

} // namespace

// The folder lives under the application data folder; creating the parent folder of a stub file
// name creates the folder itself.
bool GetTempFolder(CStringA &folder) {
    if (!GetAppDataFolderA(folder))
        return false;
    folder += "\\Tolvane\\Dispatchery\\TempFiles\\";
    return AcroCreateParentFolder(folder + "stub.txt");
}

void DeleteTempFiles() {
    CStringA folder;
    if (!GetTempFolder(folder))
        return;
    CArray<CStringW> entries;
    ListFilesW(CStringW(folder), CStringW(u"*"), entries, true);
    // Deepest entries first, so that a folder is emptied before it is removed.
    for (int i = entries.GetSize() - 1; i >= 0; --i) {
        // An entry that cannot be deleted is passed over, so the remaining entries are still
        // tried.
        try {
            DeletePathW(entries[i]);
        } catch (...) {
        }
    }
}

bool CheckFileLimits(CMailDocumentCommand &config, const CStringW &path, CStringArrayW &report) {
    if (config.CheckForFileSize) {
        ASFileSysItemProps props;
        if (!GetHostFileProps(path, &props)) {
            report.Add(formatW(u"Cannot obtain file size for: %s", path));
            return false;
        }
        // Kilobytes here are 1000 bytes: a 1,500,000-byte file counts as 1500 and fails a limit of
        // 1000.
        const double kilobytes = static_cast<double>(props.fileSize) * 0.001;
        if (kilobytes > config.MaxAllowedFileSize) {
            CStringW text;
            text.Format(u"File size (%3.0f Kbytes) exceeds allowed limit (%d Kbytes): %s", kilobytes,
                        static_cast<int>(config.MaxAllowedFileSize), path.GetString());
            report.Add(text);
            return false;
        }
    }
    if (config.CheckForNumPages) {
        CAcrobatDoc doc;
        // A document that cannot be opened passes the page check.
        if (doc.Open(path)) {
            const int n = doc.GetNumPages();
            if (n < static_cast<int>(config.MinAllowedNumPages) || n > static_cast<int>(config.MaxAllowedNumPages)) {
                CStringW text;
                text.Format(u"Number of pages (%d) is outside of allowed range (min: %d, max: %d): %s", n,
                            static_cast<int>(config.MinAllowedNumPages), static_cast<int>(config.MaxAllowedNumPages),
                            path.GetString());
                report.Add(text);
                return false;
            }
            doc.Close();
        }
    }
    return true;
}

bool PreprocessEmail(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    // All changes go to this copy; record itself is changed only by a refusal or by the final
    // assignment.
    CEmailDescription work(record);
    if (JoinRecipients(record.To).IsEmpty()) {
        refuseRecord(record, report,
               formatW(u"No \"mail-to\" address is specified. Cannot email the document: %s", record.File.Path));
        return false;
    }
    if (!PathExistsW(record.File.Path)) {
        refuseRecord(record, report, formatW(u"File does not exists: %s", record.File.Path));
        return false;
    }
    if (!CheckFileLimits(config, record.File.Path, report)) {
        record.Skip = true;
        return false;
    }
    const bool secure = config.Security.PasswordProtect;
    // A copy is made whenever the file would be changed, so securing or removing annotations never
    // alters the user's original.
    if (secure || !config.DefaultAttachmentName.IsEmpty() || config.DeleteAnnotations) {
        CStringW name;
        if (!config.DefaultAttachmentName.IsEmpty()) {
            CStringA fixed = config.DefaultAttachmentName;
            // A default name is forced to the .pdf extension and used both for the copy's file
            // name and as the attachment title.
            ChangeExtensionA(fixed, "pdf");
            name = CStringW(fixed);
            work.File.Title = name;
        } else {
            name = GetFileNameW(record.File.Path);
            if (work.File.Title.IsEmpty())
                work.File.Title = name;
        }
        CStringA temp;
        GetTempFolder(temp);
        CStringW copy = CStringW(temp) + u"Copies\\" + name;
        AcroCreateParentFolderW(copy);
        // The copy gets a name not already used in the folder, so two records with the same file
        // name do not overwrite each other.
        MakeUniqueCopyNameW(copy);
        work.File.Path = copy;
        if (!ShellCopyFiles(CStringA(record.File.Path), CStringA(copy))) {
            refuseRecord(record, report, formatW(u"Cannot copy file to: %s", copy));
            return false;
        }
        // The copy is registered with the command for later removal.
        config.AddTempFile(copy);
    }
    if (work.File.Title.IsEmpty())
        work.File.Title = GetFileNameW(record.File.Path);

    if (secure) {
        // The configured password is kept untrimmed, and every path after this point restores it.
        const CStringA globalOpen = config.Security.Password;
        CStringA open = globalOpen;
        open.Trim();
        config.Security.Password = open;
        if (work.Password.IsEmpty()) {
            CStringW value;
            // Looked up by the file name of the copy, which is the default name or the original
            // name unless made unique.
            if (config.FilePasswords.Lookup(GetFileNameW(work.File.Path), value)) {
                work.Password = CStringA(value);
                work.Password.Trim();
            }
        }
        const int method = config.SecurityMethod;
        // Methods 1, 2 and 4 need a password found for this document; any other method uses the
        // global passwords and needs at least the open or the permission password.
        if (method == 1 || method == 2 || method == 4) {
            if (work.Password.IsEmpty()) {
                const char16_t *format =
                    method == 1 ? u"Cannot secure outgoing document. Document's text does not contain a \"Password: ...\" keyword: %s"
                    : method == 2 ? u"Cannot secure outgoing document. File does not have a valid \"Password\" property: %s"
                                  : u"Cannot secure outgoing document. Document's text does not contain any of the search keywords: %s";
                config.Security.Password = globalOpen;
                refuseRecord(record, report, formatW(format, record.File.Path));
                return false;
            }
            config.Security.Password = work.Password;
        } else if (config.Security.Password.IsEmpty() && config.Security.PermPassword.IsEmpty()) {
            config.Security.Password = globalOpen;
            refuseRecord(record, report,
                   CStringW(u"Cannot secure outgoing documents. \"Global\" PDF security passwords (both open and access) "
                            u"are not specified. Edit application settings and try again."));
            return false;
        }
        CStringW why;
        const bool secured = secureCopy(config, work.File.Path, why);
        // Restored before the result is checked, so a failed securing leaves the settings as they
        // were.
        config.Security.Password = globalOpen;
        if (!secured) {
            CStringW text;
            text.Format(u"Cannot secure outgoing document (%s); it was not sent: %s", why.GetString(),
                        record.File.Path.GetString());
            refuseRecord(record, report, text);
            return false;
        }
        // SourceFile keeps the original path for the sent-file log.
        work.SourceFile = CStringA(record.File.Path);
        record = work;
        return true;
    }
    if (config.DeleteAnnotations) {
        CAcrobatDoc doc;
        const CStringA path(work.File.Path);
        // Annotations are removed in place and the file is saved only if that changed it; a
        // document that cannot be opened is sent as it is.
        if (doc.OpenA(path)) {
            doc.RemoveTextAnnotations();
            if (doc.IsModified())
                doc.SaveAsSameVersionA(path);
            doc.Close();
        }
    }
    record = work;
    return true;
}

bool CopyAnnotationToPage(CAcrobatDoc &target, PDAnnot annot, int pageIndex, bool copyIndirect) {
    return HostGuard([&] {
        // The annotation's object is copied into the target document; if the page cannot be
        // acquired, the copy is not added to any page.
        CosObj copy = gCosHFT->CosObjCopy(gPDModelHFT->PDAnnotGetCosObj(annot), target.GetCosDoc(), copyIndirect);
        PDAnnot added = gPDModelHFT->PDAnnotFromCosObj(copy);
        CAcrobatPage page;
        if (target.AcquirePage(page, pageIndex))
            gPDModelHFT->PDPageAddAnnot(page.GetPage(), -2, added);
    });
}
