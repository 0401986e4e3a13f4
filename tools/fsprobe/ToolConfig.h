// fsprobe's configuration: the program's own, read the way the program
// reads it, so that what fsprobe shows and writes (the lost-files folder,
// the recycle-bin names) carries the program's texts.
#pragma once

#include <string>

namespace fsprobe {

// Reads Base.dat and Recovery.dat from the program folder (the folder of
// the executable) with InitSoftCfg. When either file is missing, the
// built-in English names stand in (and the tool says so on stderr): that is
// the only fallback. Returns false when the package is there but could not
// be read; `error` then says why.
bool LoadToolConfig(std::string& error);

// The English names fsprobe uses without a configuration package.
void UseBuiltInEnglishTexts();

}  // namespace fsprobe
