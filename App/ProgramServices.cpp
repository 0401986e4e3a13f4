/*
 * Sets the reports' version text, installs the report client and registers it as a worker that the
 * app stops and joins at the end of the run, then hooks in the update check.
 */
#include "App/ProgramServices.h"

#include "App/BrenmoorApp.h"
#include "App/ProgramVersion.h"
#include "App/UpdateCheck.h"
#include "Base/ReportClient.h"

void SetUpProgramServices(CBrenmoorApp& app) {
    SetReportVersionText(kProgramVersion);
    ReportClient& reports = InstallReportClient();
    app.AddWorker({"reports", [&reports] { reports.requestStop(); },
                   [&reports](std::chrono::steady_clock::time_point deadline) { return reports.joinUntil(deadline); }});
    app.checkUpdate = [](std::stop_token stop) { CheckUpdate(stop); };
}
