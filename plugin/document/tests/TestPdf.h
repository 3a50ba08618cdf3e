// Small PDF files written byte by byte for tests: pages with content streams in Helvetica,
// rotations, annotations, page labels and info entries, with a correct cross-reference table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/PdfFile.h"

struct TestPdfPage {
    std::string content;           // the page's content stream
    int rotate = 0;
    std::vector<std::string> annots; // annotation dictionaries
    std::string mediaBox = "[0 0 612 792]";
    std::string resources; // further resource entries ("/XObject << /Fm1 4 0 R >>")
    std::string extra;     // further page entries ("/Trans << /S /Wipe >>")
};

struct TestPdf {
    std::vector<TestPdfPage> pages;
    std::string info;       // an info dictionary, or empty
    std::string pageLabels; // a PageLabels number tree, or empty
    std::vector<std::string> objects; // shared objects, numbered from 4 in order

    std::string bytes() const {
        std::vector<std::string> objects; // object i+1
        objects.push_back(""); // catalog, filled below
        objects.push_back(""); // pages
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        for (const std::string &o : this->objects)
            objects.push_back(o);
        std::string kids;
        for (const TestPdfPage &p : pages) {
            std::string annots;
            for (const std::string &a : p.annots) {
                objects.push_back(a);
                annots += std::to_string(objects.size()) + " 0 R ";
            }
            objects.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream");
            int contents = int(objects.size());
            objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + p.mediaBox + " /Rotate " + std::to_string(p.rotate) +
                              " /Resources << /Font << /F1 3 0 R >> " + p.resources + " >> /Contents " + std::to_string(contents) + " 0 R " + p.extra +
                              (annots.empty() ? "" : " /Annots [" + annots + "]") + " >>");
            kids += std::to_string(objects.size()) + " 0 R ";
        }
        objects[0] = "<< /Type /Catalog /Pages 2 0 R" + (pageLabels.empty() ? "" : " /PageLabels " + pageLabels) + " >>";
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
        if (!info.empty())
            objects.push_back(info);
        const std::string infoEntry = info.empty() ? "" : " /Info " + std::to_string(objects.size()) + " 0 R";
        return vorlane::testsupport::PdfFile(objects, infoEntry);
    }
};

using vorlane::testsupport::StreamObject;

// A line of Helvetica text at (x, y).
inline std::string TextAt(double x, double y, double size, const std::string &text) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "BT /F1 %g Tf %g %g Td (", size, x, y);
    return buf + text + ") Tj ET\n";
}

// A document whose page tree first holds a node that claims `missing` pages but has none, then
// one page with the text: each claimed page fails to load. Filler objects give the file an object
// for every page claimed, so the tree's count is taken as it stands.
inline std::string PdfWithMissingPages(int missing, const std::string &text) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count " + std::to_string(missing + 1) + " >>",
        vorlane::testsupport::kPdfHelvetica,
        "<< /Type /Pages /Parent 2 0 R /Kids [] /Count " + std::to_string(missing) + " >>",
        vorlane::testsupport::PdfTextPage("6 0 R"),
        vorlane::testsupport::PdfTextContent(text)};
    objects.resize(objects.size() + size_t(missing), "null");
    return vorlane::testsupport::PdfFile(objects);
}
