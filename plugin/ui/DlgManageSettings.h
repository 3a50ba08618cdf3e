// "Manage Settings": the list of named configurations, with New, Edit, Copy, Delete, Export and
// Import. It loads every configuration when it opens and writes the whole list back when it
// closes, whichever way it is closed.
#pragma once

#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/ui/DialogModel.h"

class CDlgManageSettings : public ui::DialogModel {
public:
    enum : int {
        IDD = 4035,
        kList = 4035,
        kNew = 4100,
        kCopy = 4105,
        kEdit = 4101,
        kDelete = 4102,
        kExport = 4136,
        kImport = 4137,
        kHelp = 4013,
    };
    static constexpr const char *kFilter = "Dispatchery Settings (*.dispatchery)|*.dispatchery|All Files (*.*)|*.*||";

    CDlgManageSettings();
    ~CDlgManageSettings() override;

    void RefreshList();
    int GetSelectedIndex() const;
    // The name made unique among the other configurations (not `named` itself), ignoring case.
    CStringA MakeUniqueName(const CStringA &name, const CMailDocumentCommand *named) const;
    void OnNew();
    void OnEdit();
    void OnCopy();
    void OnDelete();
    void OnExport();
    void OnImport();
    // Writes the list and the current name to the settings file and lets the configurations go.
    void OnDestroy();

    const CConfigurationArray &configurations() const { return m_configs; }

    CStringA CurrentName;

protected:
    void OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void updateButtons();
    // The selected configuration when the user may touch it (its password given when it has one).
    CMailDocumentCommand *unlockedSelection();

    CConfigurationArray m_configs;
    bool m_loaded = false;
};
