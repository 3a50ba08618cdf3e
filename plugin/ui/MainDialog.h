// The first window of the main command: the PDF documents to e-mail and the configuration to use;
// and the small dialog that asks what to do with chosen documents the host cannot open.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/ui/DialogModel.h"
#include "plugin/ui/HyperLink.h"

class CDlgSelectInput : public ui::DialogModel {
public:
    enum : int {
        kTemplate = 4005,
        kFiles = 4001,
        kAddFiles = 4002,
        kRemove = 4004,
        kRemoveAll = 4005,
        kSettings = 4006,
        kLearnMore = 4013,
        kViewLog = 4015,
        kConfiguration = 4104,
        kHelp = 4131,
        kTutorials = 4154,
        kResultGuide = 9,
    };
    CDlgSelectInput();

    CStringA ConfigurationName = "Default";
    CArray<CStringW> InputFiles;

    // Adds a row unless the path is listed (ignoring case); "?" for a count of 0 or less.
    void AddFile(const CStringW &path, int pageCount);
    void UpdateButtons();
    void FillConfigurations();

    static const char kTutorialsAddress[];

protected:
    void OnInitDialog() override;

private:
    void OnAddFiles();
    void OnRemove();
    void OnRemoveAll();
    void OnNext();
    void OnLearnMore();
    void OnSettings();
    void OnViewLog();
    void OnHelp();
    void OnSelchangeConfiguration();

    CHyperLink m_tutorials;
};

class CDlgConfirmFiles : public ui::DialogModel {
public:
    enum : int { kTemplate = 4038, kList = 4116 };
    CDlgConfirmFiles();
    CArray<CStringW> Files;

protected:
    void OnInitDialog() override;
};
