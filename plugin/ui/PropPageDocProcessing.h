// The second settings page: how documents are pre-processed (as they are, or split into files of
// N pages), the page-count and size safeguards, annotation removal and the attachment's name.
#pragma once

#include "plugin/ui/PropertySheet.h"

class CMailDocumentCommand;

class CPropPageDocProcessing : public ui::PropertyPageModel {
public:
    enum : int {
        IDD = 4020,
        kAsIs = 4067,
        kSplit = 4068,
        kPagesPerFile = 4070,
        kCollate = 4095,
        kHelp = 4013,
        kCheckPages = 4071,
        kMinPages = 4072,
        kMaxPages = 4073,
        kCheckSize = 4074,
        kMaxSize = 4075,
        kDeleteAnnots = 4087,
        kAttachmentName = 4088,
    };

    CPropPageDocProcessing();
    void SetConfiguration(CMailDocumentCommand *config) { m_config = config; }
    void UpdateControls();

protected:
    void OnInitDialog() override;
    bool OnKillActive() override;
    void OnOK() override;

private:
    CMailDocumentCommand *m_config = nullptr;
    // The four numbers as last read from their edits.
    int m_pagesPerFile = 1, m_minPages = 1, m_maxPages = 1, m_maxSize = 1;
};
