#include "plugin/mailjob/BatchDocumentJob.h"

#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/mailjob/BatchRunUserInterface.h"
#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/DispatcheryBatchCommand.h"
#include "plugin/mailjob/DocumentOpenCheck.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/Preprocessing.h"
#include "plugin/mailjob/RunMailJob.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/WindowServices.h"

namespace {

void logDocumentStart(const CStringW &path) {
    // Given on the command line, the path may be relative: the log still names it as the terminal does.
    SetLogDocumentPath(path);
    LogWriteSeparator();
    LogWriteLine("[Auto-Email Document] command is executed via Action Wizard action");
    LogWriteNameValue("Input file", CStringA(path), 0);
}

void logResult(const BatchDocumentResult &result) {
    LogWriteNameValue("Result", result.text.c_str(), 0);
    LogWriteSeparator();
}

// A document that is not run: the reason on the terminal (the whole text once per process, as
// every later document meets the same cause) and in the log, and its result.
bool refuse(CBatchRunUserInterface &ui, const CStringW &path, const CStringW &text, const CStringW &shortReason) {
    static CStringW lastText;
    if (text != lastText)
        WriteReasonLines(std::cout, text, "  ");
    lastText = text;
    logDocumentStart(path);
    LogWriteLineW(text);
    logResult(ui.DocumentNotRun(shortReason));
    return false;
}

// Keys that nothing reads leave their settings at the defaults without a word; a mistyped key is
// told once per process, on the terminal and in the log, and the run goes on.
void warnOfUnknownKeys(const CStringA &configurationName) {
    static bool told = false;
    if (told)
        return;
    told = true;
    CStringArray unknown;
    FindUnknownSettingsKeys(configurationName, unknown);
    if (unknown.IsEmpty())
        return;
    CStringA text("The settings file has keys that nothing reads (mistyped?), which were left out:");
    for (int i = 0; i < unknown.GetSize(); ++i) {
        text += i ? ", \"" : " \"";
        text += unknown[i];
        text += "\"";
    }
    text += ". The README lists the keys.";
    std::cout << "  " << text.GetString() << '\n' << std::flush;
    LogWriteLine(text);
}

// The file's path as the user finds it: a file linked from elsewhere (the settings or the log a
// script put in place) is named where it really lies.
std::string whereItIs(const CStringA &path) {
    std::string posix = WindowsPathToPosixA(path);
    if (char *real = realpath(posix.c_str(), nullptr)) {
        posix = real;
        free(real);
    }
    return posix;
}

// The current configuration of the settings file, or null with the reason told.
std::unique_ptr<CMailDocumentCommand> currentConfiguration(CBatchRunUserInterface &ui, const CStringW &path,
                                                           bool &refused) {
    refused = true;
    const CStringW settings(whereItIs(theApp.m_settingsPath).c_str());
    CStringW reason, text;
    switch (CheckSettingsFile(reason)) {
    case SettingsFileState::Missing:
        text.Format(u"No configuration exists yet: there is no settings file %s. Make one in the desktop program "
                    u"(run dispatchery without a command) or write that file as the README shows. Nothing was sent.",
                    settings.GetString());
        refuse(ui, path, text, CStringW(u"no configuration exists (no settings file)"));
        return nullptr;
    case SettingsFileState::Unreadable:
        text.Format(u"The settings file %s cannot be read: %s Nothing was sent; correct the file or move it aside.",
                    settings.GetString(), reason.GetString());
        refuse(ui, path, text, CStringW(u"the settings file cannot be read"));
        return nullptr;
    case SettingsFileState::NoConfiguration:
        text.Format(u"No configuration exists yet: the settings file %s holds none. Make one in the desktop "
                    u"program (run dispatchery without a command) or add it to that file as the README shows. "
                    u"Nothing was sent.",
                    settings.GetString());
        refuse(ui, path, text, CStringW(u"no configuration exists (the settings file holds none)"));
        return nullptr;
    case SettingsFileState::Readable:
        break;
    }
    refused = false;
    LoadCurrentConfigurationName();
    warnOfUnknownKeys(CurrentConfigurationName);
    return std::unique_ptr<CMailDocumentCommand>(LoadConfigurationByName(CurrentConfigurationName.GetString()));
}

} // namespace

bool RunBatchDocument(PDDoc doc, ASCab params) {
    CBatchRunUserInterface &ui = BatchRunUserInterface();
    CStringW path;
    {
        CAcrobatDoc wrapper(doc, true);
        wrapper.GetFilePathW(path);
    }
    ui.BeginDocument(path);

    std::unique_ptr<CMailDocumentCommand> config;
    CStringA name;
    bool hasParams = false;
    HostGuard([&] { hasParams = params && gASExtraHFT->ASCabNumEntries(params) > 0; });
    if (hasParams) {
        auto given = std::make_unique<CMailDocumentCommand>();
        given->SetDefaults();
        const bool read = given->ReadFromCabinet(params);
        name = given->Name;
        if (read)
            config = std::move(given);
    } else {
        bool refused = false;
        config = currentConfiguration(ui, path, refused);
        if (refused)
            return false;
        name = CurrentConfigurationName;
    }
    if (!config) {
        const CStringW text(MissingConfigurationText("Cannot email documents.", name));
        return refuse(ui, path, text, text);
    }
    if (config->IsProtected()) {
        // The password prompt needs a desktop; without one the document is passed over.
        BatchPasswordPrompt prompt = GetBatchPasswordPrompt();
        if (!prompt || !Windows().interactive()) {
            const CStringW text(u"The configuration is protected by a password, which a run without a desktop cannot "
                                u"ask for; the document was not sent.");
            return refuse(ui, path, text, CStringW(u"the configuration is protected by a password"));
        }
        // Asked for every document; a prompt the user cancels passes over this one only.
        if (!prompt(config->MD5))
            return refuse(ui, path, CStringW(u"The configuration's password was not given; the document was not sent."),
                          CStringW(u"the configuration's password was not given"));
    }

    logDocumentStart(path);
    CStringArrayW files;
    files.Add(path);
    CStringArrayW report;
    RunMailJob(*config, files, report, false, ui);
    config.reset();
    const BatchDocumentResult &result = ui.EndDocument();
    logResult(result);
    return result.kind == BatchDocumentResult::Sent;
}

void RecordUnopenedDocument(const char *path, ASErrorCode hostError) {
    CBatchRunUserInterface &ui = BatchRunUserInterface();
    const CStringW wide(PosixPathToWindowsA(path ? path : ""));
    ui.BeginDocument(wide);
    const CStringW reason = DescribeOpenFailure(wide, hostError);
    logDocumentStart(wide);
    LogWriteNameValue("Problem file (error appears on the next line)", CStringA(wide), 0);
    LogWriteLineW(reason);
    logResult(ui.DocumentNotRun(reason));
}

void FinishBatchRuns() {
    const std::vector<std::string> lines = BatchRunUserInterface().SummaryLines();
    if (!lines.empty()) {
        // The same summary on the terminal and in the log: one line per document under the counts.
        for (size_t i = 0; i < lines.size(); ++i)
            std::cout << (i ? "  " : "") << lines[i] << '\n';
        std::cout << "Details are in the activity log " << whereItIs(theApp.m_logPath) << '\n' << std::flush;
        LogWriteSeparator();
        for (size_t i = 0; i < lines.size(); ++i)
            LogWriteLine(((i ? "\t" : "") + lines[i]).c_str());
        LogWriteSeparator();
    }
    DeleteTempFiles();
}
