/*
 * Chooses how an input document is split before sending and adapts the run's progress monitor to
 * the splitting steps' progress interface.
 */
#include "plugin/mailjob/SplitSeam.h"

#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/mailjob/SplitBeforeSending.h"

namespace {

// The splitting steps report to the run's progress monitor.
class MonitorProgress final : public CSplitProgress {
public:
    // Forwards each call unchanged to the monitor, which must outlive this object.
    explicit MonitorProgress(CCustomMonitor &monitor) : m_monitor(monitor) {}
    void SetRange(int range) override { m_monitor.SetRange(range); }
    void SetProgress(int value) override { m_monitor.SetProgress(value); }
    void SetDetailText(const char *text) override { m_monitor.SetDetailText(text); }
    bool IsCancelled() override { return m_monitor.IsCancelled(); }

private:
    CCustomMonitor &m_monitor;
};

} // namespace

void SplitInputForSending(CMailDocumentCommand &config, const CStringW &input, CStringArrayW &work,
                          CStringArrayW &report, CCustomMonitor &monitor) {
    // Recipient splitting reports no progress; both splits' return values are dropped, so failures
    // show only through the report texts.
    if (config.CollateWhileSplitting) {
        SplitByRecipient(config, input, work, report);
        return;
    }
    MonitorProgress progress(monitor);
    SplitIntoParts(config, input, work, report, &progress);
}
