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
    // New elements of a page's content, drawn before or after what the page had.
    std::vector<std::unique_ptr<HostPDEObject>> before, after;
};

// Elements made by the writing calls.
class HostPDEExtGState {
public:
    double fillOpacity = 1, strokeOpacity = 1;
};

struct HostNewTextRun {
    std::string bytes;
    std::string baseFont;
    double fill[3] = {0, 0, 0}, stroke[3] = {0, 0, 0};
    bool rgb = false;
    double lineWidth = 1, miterLimit = 10, flatness = 1;
    bool hasExtGState = false;
    double fillOpacity = 1, strokeOpacity = 1;
    int renderMode = 0;
    double charSpacing = 0, wordSpacing = 0, horizontalScale = 100, textRise = 0;
    fz_matrix matrix = fz_identity;
};

class HostPDENewText : public HostPDEObject {
public:
    std::vector<HostNewTextRun> runs;
};

class HostPDENewContainer : public HostPDEObject {
public:
    std::string tag;
    std::vector<std::unique_ptr<HostPDEObject>> elements;
};

// A deep copy of a new element (text or container).
std::unique_ptr<HostPDEObject> CloneNewElement(const HostPDEObject &element);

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
