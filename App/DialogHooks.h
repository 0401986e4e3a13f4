// Puts the dialogs the engine and the results page wait for into the
// application services: save settings, end of recovery, rename and the file
// filter; and the saved-scan list into the device panel. Called once by the
// program's composition root.
#pragma once

class QtAppServices;

void InstallDialogHooks(QtAppServices& services);
