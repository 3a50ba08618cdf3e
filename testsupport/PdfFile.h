// PDF files written byte by byte for tests: numbered objects with a correct cross-reference
// table, so that a reader takes the file as it stands rather than repairing it; pages of text,
// and embedded JBIG2 data of a page of any size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vorlane::testsupport {

// The objects numbered from 1 (the first is the catalog), with the trailer's further entries
// (" /Info 7 0 R").
inline std::string PdfFile(const std::vector<std::string> &objects, const std::string &trailerEntries = "",
                           const std::string &version = "1.6")
{
    std::string out = "%PDF-" + version + "\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailerEntries +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// A stream object with its dictionary entries.
inline std::string StreamObject(const std::string &entries, const std::string &data)
{
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The font the text pages name /F1, kept as object 3.
inline const char kPdfHelvetica[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A page of the page tree at object 2, in Letter size, with its content stream at the reference
// ("5 0 R").
inline std::string PdfTextPage(const std::string &contents)
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
           contents + " >>";
}

// A content stream that shows one line of text in /F1.
inline std::string PdfTextContent(const std::string &text)
{
    return StreamObject("", "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET");
}

// A document of one page whose content stream is the given object, under a page tree that claims
// the given count of pages.
inline std::string OnePagePdf(const std::string &contentStream, const std::string &claimedCount = "1")
{
    return PdfFile({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count " + claimedCount + " >>",
                    kPdfHelvetica, PdfTextPage("5 0 R"), contentStream});
}

// Embedded JBIG2 data (for /JBIG2Decode) whose page information declares a page of width by
// height pixels, with a small generic region on it: a decoder needs width * height / 8 bytes for
// the page alone.
inline std::string Jbig2Page(uint32_t width, uint32_t height)
{
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // A segment of page 1 that refers to no other segment.
    auto segment = [&](uint32_t number, char type, const std::string &data) {
        return be32(number) + type + '\0' + '\1' + be32(uint32_t(data.size())) + data;
    };
    const std::string pageInformation = be32(width) + be32(height) + be32(0) + be32(0) +
                                        std::string(3, '\0'); // flags, no striping
    const std::string regionInformation = be32(100) + be32(100) + be32(0) + be32(0) + '\0';
    // Arithmetic coding with template 0 and its nominal adaptive pixels, then the coded bytes.
    const std::string genericRegion =
        regionInformation + '\0' + std::string("\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 8) + std::string(4, '\0');
    return segment(0, 48, pageInformation) + segment(1, 38, genericRegion);
}

} // namespace vorlane::testsupport
