// A scratch installation for the application's tests: a program folder that
// is also the data folder, the configuration tables holding a brand, an
// edition and the registry key's names, and (when asked) the key folder an
// install step would make. Everything is reset when it goes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Platform/Folders.h"

namespace testing_support {

class ScratchInstall {
public:
    explicit ScratchInstall(const std::string& brand = "DiskRecovery", bool withKey = true) {
        static int counter = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("apptest_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        platform::setProgramFolderForTests(dir_.string());
        platform::setDataFolderForTests(dir_.string());
        ResetSoftCfgForTests();
        SetCfgValue(BaseCfgTable(), "Brand:", brand);
        SetCfgValue(BaseCfgTable(), "Version:", "General");
        SetCfgValue(SoftCfgTable(), "Default-Company:", "Maker");
        SetCfgValue(SoftCfgTable(), "Default-LocalName:", "Product");
        SetCfgValue(SoftCfgTable(), "Default-Key:", "1");
        SoftCfgLoaded.store(1);
        if (withKey)
            std::filesystem::create_directories(keyFolder());
    }
    ~ScratchInstall() {
        ResetSoftCfgForTests();
        ClearLangTexts();
        platform::setProgramFolderForTests("");
        platform::setDataFolderForTests("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScratchInstall(const ScratchInstall&) = delete;
    ScratchInstall& operator=(const ScratchInstall&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path keyFolder() const { return dir_ / "Registry/SOFTWARE/Maker/Product"; }
    static void setSoftCfg(const std::string& key, const std::string& value) {
        SetCfgValue(SoftCfgTable(), "Default-" + key + ":", value);
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path dir_;
};

}  // namespace testing_support
