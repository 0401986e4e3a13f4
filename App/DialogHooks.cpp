#include "App/DialogHooks.h"

#include <QWidget>

#include "App/FileFilterSetDlg.h"
#include "App/FixFileInfoDlg.h"
#include "App/QtAppServices.h"
#include "App/SaveParamDlg.h"
#include "App/ScanSaveDlg.h"
#include "App/SupportSoftDlg.h"
#include "Base/TextUtil.h"
#include "CkCtrl/DevPlaces.h"
#include "Platform/Ui/WindowRegistry.h"

void InstallDialogHooks(QtAppServices& services) {
    services.onRunSaveParamDlg = RunSaveParamDlg;
    services.onShowRecoveryEnd = ShowRecoveryEndDlg;
    // The dialog starts empty whatever the node is called: the caller hands
    // the name to the model, which decides what it allows.
    services.onRunRenameDlg = [](std::uint32_t, std::uint32_t, std::string& newName, ViewHandle parent) {
        QObject* owner = platform::ui::WindowRegistry::instance().objectOf(parent);
        CFixFileInfoDlg dlg(qobject_cast<QWidget*>(owner));
        if (dlg.DoModal() != IDOK)
            return false;
        newName = dlg.name.toStdString();
        return true;
    };
    services.onRunFileFilterDlg = [](ViewHandle parent) {
        QObject* owner = platform::ui::WindowRegistry::instance().objectOf(parent);
        return RunFileFilterDlg(qobject_cast<QWidget*>(owner));
    };
    // The device panel's saved-scan place: the chosen entry's data file.
    SetSavedScanChooser([](const std::vector<CPartInfo>& devices, std::string& dataPath) {
        CScanSaveDlg dlg;
        dlg.devices = devices;
        if (dlg.DoModal() != IDOK || dlg.chosenEntry < 0 ||
            static_cast<std::size_t>(dlg.chosenEntry) >= dlg.Entries().size())
            return false;
        dataPath = utf16ToUtf8(dlg.Entries()[dlg.chosenEntry].dataPath);
        return true;
    });
}
