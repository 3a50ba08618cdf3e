// The host's implementation of the content-writing services; the PDFEditRead table derives
// from it.
#pragma once

#include "platform/host/ContentWriteTables.h"
#include "platform/host/TableBase.h"

// Implements the content-writing table's methods. Its only member data is a reference to the host
// state, so every instance built over the same State works on the same shared objects.
class PDEWriting : public PDFEditWriteTable {
public:
    // Only a reference is kept, so the State passed here must outlive the table.
    explicit PDEWriting(HostApplication::State &s) : m_state(s) {}
    PDEFont PDEFontCreateStandard(const char *baseFont, const char *fontType) override;
    void PDEFontRelease(PDEFont font) override;
    PDEExtGState PDEExtGStateCreate(PDDoc doc) override;
    void PDEExtGStateSetOpacityFill(PDEExtGState state, ASFixed opacity) override;
    void PDEExtGStateSetOpacityStroke(PDEExtGState state, ASFixed opacity) override;
    void PDEExtGStateRelease(PDEExtGState state) override;
    PDEText PDETextCreate() override;
    void PDETextAdd(PDEText text, const char *bytes, ASInt32 length, PDEFont font, const PDEGraphicState *gstate,
                    const PDETextState *tstate, const ASFixedMatrix *matrix) override;
    void PDEElementGetBBox(PDEElement element, ASFixedRect *box) override;
    PDEContent PDEContentCreate() override;
    void PDEContentRelease(PDEContent content) override;
    void PDEContentAddElem(PDEContent content, ASInt32 index, PDEElement element) override;
    PDEContainer PDEContainerCreate(ASAtom tag, PDEContent content) override;
    void PDPageSetPDEContent(PDPage page, ExtensionID extension) override;
    void PDPageNotifyContentsDidChange(PDPage page) override;

private:
    // This is a reference and not a copy, so whatever these methods create or change lands in the
    // application's shared state and is seen by the other tables.
    HostApplication::State &m_state;
};

// True for the names of the fourteen standard fonts.
bool IsStandardFontName(const std::string &name);
