// Dialogs that report results: the final report of a mail job (summary and messages, saved as a
// text report on request), the problem documents found before sending (go on without the failed
// ones, or stop; their files can be copied to a folder), and a long error text.
#pragma once

#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/ui/DialogModel.h"

class CShowErrorsDialog : public CDlgShowErrors, public ui::DialogModel {
public:
    enum : int { kTemplate = 4012, kSummary = 1080, kMessages = 1081, kSave = 1126 };
    CShowErrorsDialog();
    int DoModal() override { return ui::DialogModel::DoModal(); }
    // Writes the report file; false when it cannot be created.
    bool SaveReport(const CStringW &path) const;

protected:
    void OnInitDialog() override;

private:
    void OnSave();
};

class CShowProblemDocsDialog : public CDlgShowProblemDocs, public ui::DialogModel {
public:
    // kDetail: the selected problem's file and whole description, wrapped.
    enum : int { kTemplate = 4019, kList = 1081, kCopy = 4105, kDetail = 4106 };
    CShowProblemDocsDialog();
    int DoModal() override { return ui::DialogModel::DoModal(); }
    void CopyFilesToFolder();

protected:
    void OnInitDialog() override;

private:
    void ShowDetail();
};

class CDlgErrorReportText : public ui::DialogModel {
public:
    enum : int { kTemplate = 4055, kText = 4133 };
    CDlgErrorReportText();
    CStringA ReportText;

protected:
    void OnInitDialog() override;
};
