// The fifth settings page: what to look for in each document, which pages to search, and the
// tables of blocked addresses, file-name and keyword mappings.
#pragma once

#include "plugin/ui/PropertySheet.h"

class CMailDocumentCommand;

class CPropPageEmailExtraction : public ui::PropertyPageModel {
public:
    enum : int {
        IDD = 4013,
        kMailto = 4143,
        kCC = 4025,
        kBCC = 4026,
        kSubject = 4027,
        kFilename = 4125,
        kGreeting = 4126,
        kPages = 4028,
        kFirstPage = 4029,
        kLastPage = 4030,
        kSearchAnnots = 4031,
        kNoCCInMailTo = 4049,
        kMailToProperty = 4050,
        kSubjectProperty = 4051,
        kBlocked = 4052,
        kBlockedCount = 4053,
        kHelp = 4013,
        kUseMapping = 4095,
        kMapFilenames = 4086,
        kMappingCount = 4054,
        kUseDictionary = 4134,
        kMapKeywords = 4087,
        kKeywordCount = 4055,
    };
    // Page choices as the list stores them.
    enum : int { kAllPages = 0, kFirstPageOnly = 1, kPageRange = 2 };

    CPropPageEmailExtraction();
    void SetConfiguration(CMailDocumentCommand *config) { m_config = config; }
    void UpdateControls();
    void UpdateCounts();

protected:
    void OnInitDialog() override;
    bool OnKillActive() override;
    void OnOK() override;

private:
    void editBlocked();
    void editFilenames();
    void editKeywords();

    CMailDocumentCommand *m_config = nullptr;
    int m_firstPage = 1; // as shown: counted from 1
    int m_lastPage = 1;
};
