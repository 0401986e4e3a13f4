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

// Installs everything (again). Run it after the configuration is loaded;
// without a configuration it sets up the plain edition. The edition's
// switches (the fragment-recovery modes) are read where they are used, so a
// configuration loaded later still takes effect.
void SetUpEngine();
