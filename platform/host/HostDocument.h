// Documents, pages, annotations and Cos objects of the host, over the PDF library.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/HostFileSystem.h"
#include "platform/host/HostSaveTypes.h"
#include "platform/host/MupdfContext.h"

class HostCosObject {
public:
    explicit HostCosObject(pdf_obj *o);
    ~HostCosObject();
    HostCosObject(const HostCosObject &) = delete;
    HostCosObject &operator=(const HostCosObject &) = delete;
    pdf_obj *obj;
};

class HostDocument {
public:
    HostDocument(pdf_document *doc, std::string path);
    ~HostDocument();
    HostDocument(const HostDocument &) = delete;
    HostDocument &operator=(const HostDocument &) = delete;

    // Opens a file; raises for a file that cannot be read or repaired and for one that needs a
    // password to be opened.
    static std::unique_ptr<HostDocument> open(const std::string &path);
    static std::unique_ptr<HostDocument> create();

    // A handle on the object that lives as long as the document.
    CosObj wrap(pdf_obj *obj);

    // The pages the document holds: never more than its page tree really reaches, whatever
    // count the tree claims.
    int pageCount();
    ASInt32 getInfo(const char *key, char *buffer, ASInt32 size);
    void setInfo(const char *key, const char *value, ASInt32 length);
    // The page's label; empty when the document has none for it.
    std::u16string pageLabel(int pageNum);
    int findPageByLabel(const std::u16string &label);
    void insertPages(int afterPage, HostDocument &src, int start, int count);
    // A copy of another document's object in this one (a new reference): every object it reaches
    // is copied, except pages (a copied page becomes its copy, any other stays null until a later
    // copy brings it) and the page tree and catalog (null).
    pdf_obj *copyFrom(HostDocument &src, pdf_obj *obj);
    // Annotation handles made from objects of this document, living as long as it does.
    std::vector<std::unique_ptr<HostAnnotation>> looseAnnotations;
    void deletePages(int first, int last);
    // Writes the document (version 0: its own PDF version; otherwise major * 10 + minor),
    // encrypted when security data is pending.
    void save(ASUns16 flags, const std::string &path, int version = 0);

    // What earlier page copies from one source left behind: which of its pages this document
    // holds (source object number to ours), and references to source pages that were not
    // copied yet (set to null, filled in when a later copy brings the page).
    struct PendingPageRef {
        pdf_obj *container = nullptr; // kept; an array or a dictionary of this document
        int index = -1;               // array element, or -1 for the dictionary key
        pdf_obj *key = nullptr;       // the dictionary key (a name)
        int sourcePage = 0;           // the source page's object number
    };
    struct PageCopies {
        std::unordered_map<int, int> pages;
        std::vector<PendingPageRef> pending;
    };

    pdf_document *doc;
    std::string path;
    const uint64_t serial; // tells documents apart even when one takes a closed one's address
    std::unique_ptr<HostFile> file;
    bool changed = false;
    bool repaired = false; // the file was damaged and rebuilt while it was opened
    // The standard security the next save puts on the document.
    std::unique_ptr<StdSecurityDataRec> newSecurity;

private:
    // Copies the annotations of the source pages onto the pages just inserted.
    void copyAnnotations(HostDocument &src, const std::vector<int> &sourcePages, int firstTarget);
    std::vector<std::unique_ptr<HostCosObject>> m_objects;
    std::map<uint64_t, PageCopies> m_copies; // by the source's serial
    // The page tree's claimed count when it was last checked, and the pages found for it.
    int m_pageCountClaim = -1;
    int m_pageCount = 0;
};

class HostPage;
class HostPDEContent;

class HostAnnotation {
public:
    HostAnnotation(HostDocument *d, HostPage *p, pdf_obj *o) : document(d), page(p), obj(o) {}
    HostDocument *document;
    HostPage *page; // null until the annotation is on a page
    pdf_obj *obj; // the annotation's dictionary, held by the page's annotation list
};

class HostPage {
public:
    HostPage(HostDocument *d, int n);
    ~HostPage();
    HostPage(const HostPage &) = delete;
    HostPage &operator=(const HostPage &) = delete;

    fz_rect mediaBox();
    fz_rect cropBox();
    int rotation();
    void setRotation(int degrees);
    int annotCount();
    PDAnnot annot(int index);
    void removeAnnot(int index);
    // Puts an annotation of this page's document on the page, after the one at the index (-2:
    // after the last); it names the page as its own.
    void addAnnot(int after, HostAnnotation &annot);
    void draw(const ASFixedMatrix &matrix, HostBitmap &bitmap);
    // From the library's page space (y down, rotated) back to PDF page space.
    fz_matrix toPdfSpace();

    HostDocument *document;
    int number;
    pdf_page *page = nullptr;
    std::unique_ptr<HostPDEContent> content; // while acquired
    int contentUsers = 0;

private:
    pdf_obj *annotArray();
    std::vector<std::unique_ptr<HostAnnotation>> m_annots;
};
