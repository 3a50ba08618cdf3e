/*
 * Splits an input PDF into temporary part documents that become the work for sending.
 * SplitByRecipient gathers field hits, groups each mail-to address's pages into page blocks and
 * runs a group split, marking every part for that address only. SplitIntoParts copies fixed-size
 * blocks of pages into new documents, keeping comment annotations and the e-mail document-info
 * keys. Both add every written path to the work list and register it as a temporary file of the
 * configuration.
 */
#include "plugin/mailjob/SplitBeforeSending.h"

#include "plugin/mailjob/Preprocessing.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/RegularExpression.h"
#include "plugin/document/SplitCommand.h"
#include "plugin/document/TextSearchRule.h"
#include "plugin/mailjob/AddressTexts.h"
#include "plugin/mailjob/FieldExtraction.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"

namespace {

constexpr const char *kOnlyToProperty = "DISPATCHERY_EMAIL_ONLY_TO";

int blockSize(const CMailDocumentCommand &config) {
    // Values below 1 become 1 and values above INT_MAX are clamped, so the divisions and
    // remainders by this size never see zero.
    return config.SplitNumPagesPerFile < 1 ? 1 : int(std::min<unsigned>(config.SplitNumPagesPerFile, INT_MAX));
}

CStringW formatPath(const char16_t *format, const CStringW &path) {
    CStringW text;
    text.Format(format, path.GetString());
    return text;
}

// Keeps only the annotations a part of a split document carries: attachments, ink, notes and
// free text.
void keepCommentAnnotations(CAcrobatDoc &part, int page) {
    CAcrobatPage p;
    if (!part.AcquirePage(p, page))
        return;
    HostGuard([&] {
        const ASAtom kept[] = {gCoreHFT->ASAtomFromString("FileAttachment"), gCoreHFT->ASAtomFromString("Ink"),
                               gCoreHFT->ASAtomFromString("Text"), gCoreHFT->ASAtomFromString("FreeText")};
        // Walks backwards so removing annotation i leaves the indexes still to be visited
        // unchanged.
        for (int i = p.GetNumAnnots() - 1; i >= 0; --i) {
            PDAnnot annot = p.GetAnnot(i);
            bool keep = false;
            if (annot && gPDModelHFT->PDAnnotIsValid(annot)) {
                ASAtom subtype = gPDModelHFT->PDAnnotGetSubtype(annot);
                for (ASAtom k : kept)
                    keep = keep || subtype == k;
            }
            if (!keep)
                p.RemoveAnnot(i);
        }
    });
}

} // namespace

bool SplitByRecipient(CMailDocumentCommand &config, const CStringW &inputPath, CStringArrayW &workList,
                      CStringArrayW &report) {
    CArray<CFindTextEntryW> hits;
    CollectFieldHits(config, inputPath, 0, -1, hits);
    // Addresses in the order they were first found, with their pages in hit order.
    std::vector<std::string> order;
    std::map<std::string, std::vector<int>> recipients;
    std::set<std::string> copied;
    for (int i = 0; i < hits.GetSize(); ++i) {
        // Trimmed and lowercased so the same address found with different case or spacing groups
        // into one recipient.
        CStringA address(hits[i].text);
        address.TrimRight();
        address.TrimLeft();
        address.MakeLower();
        if (IsBlockedAddress(config, address))
            continue;
        // The hit's user data holds its field number: 0 makes a mail-to hit, 1 or 2 puts the
        // address in the copied set.
        intptr_t field = reinterpret_cast<intptr_t>(hits[i].userData);
        std::string key(address.GetString());
        if (field == 0) {
            if (!recipients.count(key))
                order.push_back(key);
            recipients[key].push_back(hits[i].page);
        } else if (field == 1 || field == 2) {
            copied.insert(key);
        }
    }
    // An address also found in field 1 or 2 gets no part of its own, even when it was found as
    // mail-to.
    for (const std::string &c : copied)
        recipients.erase(c);
    CSplitCommand run;
    run.SplitMode = kSplitByGroups;
    CSplitFilenameSettings &names = run.m_filenameSettings;
    // Parts go to the temp folder, are named by number and never overwrite existing files.
    names.FileAutoPrefix = 1;
    names.OverwriteExistingFiles = false;
    CStringA folder;
    GetTempFolder(folder);
    names.OutPutFolder = CStringW(folder);
    names.CreateFolders = true;
    CFileNamePart number;
    number.FileConstructionMode = kNameNumber;
    names.NameParts.Add(number);
    CSplitOutputSettings &out = run.m_outputSettings;
    out.CreateHTMLIndex = false;
    out.CreateCoverPage = false;
    out.OpenOutputDocumentsInViewer = false;
    out.Linearize = true;
    out.PreserveFileVersion = true;
    const int n = blockSize(config);
    for (const std::string &address : order) {
        auto found = recipients.find(address);
        if (found == recipients.end())
            continue;
        CGroupOfPageRanges group;
        group.SetProperty(kOnlyToProperty, address.c_str());
        group.SetProperty("docprops:copy", "yes");
        for (int page : found->second) {
            // Each hit page widens to the block of n pages holding it: with n = 3, a hit on page 7
            // adds a range starting at 6; a second hit in that block adds nothing.
            int start = page - page % n;
            bool present = false;
            for (int r = 0; r < group.GetSize(); ++r)
                present = present || group[r].StartPage == start;
            if (present)
                continue;
            CRangeOfPages range;
            range.StartPage = start;
            range.NumPages = n;
            range.Options = 3;
            range.UpdateActualPages();
            group.AddRange(range);
        }
        run.m_outputDocuments.Add(group);
    }
    // No usable mail-to address is reported but counts as success, leaving the work list
    // unchanged.
    if (run.m_outputDocuments.IsEmpty()) {
        report.Add(formatPath(u"Input document %s does not contain \"mail-to\" email addresses that can be used to "
                              u"combine documents for each recipient.",
                              inputPath));
        return true;
    }
    CAcrobatDoc input;
    if (!input.Open(inputPath)) {
        report.Add(formatPath(u"Cannot split the document: %s", inputPath));
        return false;
    }
    if (!run.Run(input)) {
        report.Add(formatPath(u"Error splitting document: %s", inputPath));
        input.Close();
        return false;
    }
    // Each group's Filename is read after the run and becomes both a work item and a temporary
    // file of the configuration.
    input.Close();
    for (int i = 0; i < run.m_outputDocuments.GetSize(); ++i) {
        const CStringW &path = run.m_outputDocuments[i].Filename;
        workList.Add(path);
        config.AddTempFile(path);
    }
    return true;
}

bool SplitIntoParts(CMailDocumentCommand &config, const CStringW &inputPath, CStringArrayW &workList,
                    CStringArrayW &report, CSplitProgress *progress) {
    CAcrobatDoc input;
    if (!input.Open(inputPath)) {
        report.Add(formatPath(u"Cannot split the document: %s", inputPath));
        return false;
    }
    const int pages = input.GetNumPages(), n = blockSize(config);
    // Pages divided by n, rounded up: 10 pages with n = 4 give 3 parts of 4, 4 and 2 pages.
    const int parts = pages / n + (pages % n != 0 ? 1 : 0);
    if (progress)
        progress->SetRange(parts);
    // An empty document yields no parts and still counts as success.
    if (pages < 1)
        return true;
    CStringA folder;
    GetTempFolder(folder);
    bool allSaved = true;
    // k numbers the parts from 1 and s is each part's first zero-based page; s steps by n but
    // stops at pages, ending the loop after the last partial block.
    for (int k = 1, s = 0; s < pages; ++k, s = n > pages - s ? pages : s + n) {
        if (progress) {
            progress->SetProgress(k);
            CStringA detail;
            detail.Format("Splitting document (%d out of %d)...", k, parts);
            progress->SetDetailText(detail);
            // Cancelling returns false at once; parts already written stay in the work list.
            if (progress->IsCancelled()) {
                report.Add(CStringW(u"Processing has been canceled by user."));
                return false;
            }
        }
        // Each part is the input's file name in the temp folder with its extension replaced by
        // "PageK.pdf".
        CStringW path = CStringW(folder) + ::GetFileNameW(inputPath);
        CStringW extension;
        extension.Format(u"Page%d.pdf", k);
        ChangeExtensionW(path, extension);
        CAcrobatDoc part;
        part.CreateNew();
        // The last part takes only the remaining pages.
        int count = std::min(n, pages - s);
        if (!input.CopyPagesTo(part, s, count, 3, nullptr)) {
            CStringW text;
            text.Format(u"Cannot extract pages from %s(page %d).", inputPath.GetString(), s + 1);
            report.Add(text);
            return false;
        }
        // Page 0 is the blank page the copy started the part with.
        for (int i = 1; i <= count; ++i)
            keepCommentAnnotations(part, i);
        part.CopyDocumentProperties(input);
        // Non-empty values of these document-info keys are set on the part after the general
        // property copy.
        for (const char *key : {"Password", "CC", "MailTo", "BCC", "Subject", "Message"}) {
            CStringA value;
            if (input.GetDocInfoA(key, value) && !value.IsEmpty())
                part.SetDocInfo(key, value);
        }
        // The starter blank page is deleted before saving; if either step fails, this part stays
        // out of the work list and the result becomes false.
        if (!part.DeletePages(0, 0) || !part.SaveAs(path)) {
            // Told, so the pages are not silently missing from the e-mails; the later parts are
            // still written and sent.
            CStringW text;
            text.Format(u"Cannot save pages %d to %d of %s as %s.", s + 1, s + count, inputPath.GetString(),
                        path.GetString());
            report.Add(text);
            report.Append(part.m_errors);
            allSaved = false;
            continue;
        }
        part.Close();
        workList.Add(path);
        config.AddTempFile(path);
    }
    return allSaved;
}

