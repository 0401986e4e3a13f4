// The engine's services as the program runs with them: the one place that
// installs the report client, the machine identifier, the crash watcher,
// the found-files services, the file-system probe, the type tables, the
// file filter and every scan hook and handler. The program calls it at
// start-up once its configuration is loaded; tools/fsprobe, the benchmarks
// and the tests call the same function, so no hook is in force in one of
// them and missing from the others.
//
// Call it while no scan or worker runs: the hooks are read without a lock.
#pragma once

#include <memory>

class QCoreApplication;

// Installs everything (again). Run it after the configuration is loaded;
// without a configuration it sets up the plain edition. The edition's
// switches (the fragment-recovery modes) are read where they are used, so a
// configuration loaded later still takes effect.
//
// Qt ties its plugins (the picture readers among them) to the thread that
// makes the first Qt object. Called on the main thread as it must be, this
// makes that thread Qt's, so a preview worker that reads a picture before
// anything else touched Qt cannot take the plugins with it when it ends (a
// use after free as the process exits).
void SetUpEngine();

// The Qt application object of a program that shows no window (fsprobe, the
// benchmarks), made on the main thread before anything else touches Qt, as
// the program makes its QApplication first. A core application: the engine
// draws no text and needs no display. Null when the process has one already.
// `argc` and `argv` must outlive it; the caller includes <QCoreApplication>.
[[nodiscard]] std::unique_ptr<QCoreApplication> MakeToolApplication(int& argc, char** argv);
