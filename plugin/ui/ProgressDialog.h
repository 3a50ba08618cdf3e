// The progress of long work: a modeless window with two status lines, a counter line, a bar and
// a Cancel button; and the monitor the mail job reports to. Every update lets pending window
// events run, which keeps windows painted and lets a click on Cancel through; Cancel takes the
// window away and the work learns it when it next asks.
#pragma once

#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/ui/DialogModel.h"

class CDlgProgressMonitor : public ui::DialogModel {
public:
    enum : int { kTemplate = 4010, kStatus = 1109, kDetail = 1110, kCounter = 1111, kBar = 4016 };
    CDlgProgressMonitor();
    // Line 1111 and the bar (index + 1: the item just begun counts as begun).
    void SetProcessedCount(int index);
};

// Pending window events dispatched per update, at most.
constexpr int kPumpLimit = 101;

class CDesktopMonitor : public CCustomMonitor {
public:
    CDesktopMonitor() = default;
    ~CDesktopMonitor() override;
    void Create() override;
    void Show() override;
    void Hide() override;
    void SetStatusText(const char *text) override;
    void SetDetailText(const char *text) override;
    void SetRange(int count) override;
    void SetProgress(int n) override;
    bool IsCancelled() override;

    CDlgProgressMonitor *Dialog() { return m_dialog.get(); }

private:
    bool windowExists() const;
    void update();
    std::unique_ptr<CDlgProgressMonitor> m_dialog;
};
