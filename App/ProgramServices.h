// The application's own services beside the engine's (SetUpEngine): the
// version text of the reports, the report worker's place in the end of the
// run, and the update check of the start-up thread.
#pragma once

class CBrenmoorApp;

void SetUpProgramServices(CBrenmoorApp& app);
