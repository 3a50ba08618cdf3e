// Page content as a tree of elements (text with its runs and fonts, paths, images, forms with
// their own content, marked-content containers), read from the content stream.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/HostDocument.h"

class HostPDEFont {
public:
    ~HostPDEFont();
    std::string name;
    std::string encoding; // the encoding the font's dictionary names, or empty
    pdf_font_desc *desc = nullptr;
    // The bytes of a run in this font as Unicode.
    std::u16string toUnicode(const std::string &bytes) const;
};

class HostPDEObject {
public:
    virtual ~HostPDEObject() = default;
    int type = 0;
};

class HostPDEContent {
public:
    std::vector<std::unique_ptr<HostPDEObject>> elements;
    std::vector<std::unique_ptr<HostPDEFont>> fonts; // the fonts its text uses
};

class HostPDEText : public HostPDEObject {
public:
    struct Run {
        std::string bytes;
        HostPDEFont *font = nullptr;
    };
    std::vector<Run> runs;
};

class HostPDEForm : public HostPDEObject {
public:
    ~HostPDEForm() override;
    HostDocument *doc = nullptr;
    pdf_obj *xobject = nullptr;   // kept
    pdf_obj *resources = nullptr; // kept
    ASFixedMatrix matrix;
    std::unique_ptr<HostPDEContent> content; // read on first use
    HostPDEContent &getContent();
};

class HostPDEContainer : public HostPDEObject {
public:
    HostPDEContent content;
};

// Reads a content stream with its resources. A damaged stream gives what could be read.
std::unique_ptr<HostPDEContent> ReadContent(HostDocument &doc, pdf_obj *stream, pdf_obj *resources);
// A form made from a stream (an appearance, say), with its resources and matrix.
std::unique_ptr<HostPDEForm> MakeForm(HostDocument &doc, pdf_obj *stream, pdf_obj *resources, const ASFixedMatrix &matrix);
