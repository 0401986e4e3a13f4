// fsprobe: lists and extracts what the engine finds on a disk image.
//   fsprobe list IMAGE [--start LBA] [--mode N] [--place PATH] [--base KEY=V]
//   fsprobe cat IMAGE [--start LBA] [--base KEY=V] --node ID --out FILE   (several --node: --out FOLDER)
//   fsprobe parts IMAGE [--scan] [--min SECTORS]
//   fsprobe devices [--virtual]   (--virtual: ram and zram disks too)
//   fsprobe image SRC [--start LBA --count N] [--stop-after CHUNKS] --out FILE
// list without --start lists every partition of the image's table that starts
// inside the image, each after a line "# partition LBA FS".
// list prints a header, then one tab-separated line per node: id, parent id,
// kind (file, folder, deleted-file, deleted-folder), size in bytes, start
// LBA, creation time, modification time ("YYYY-MM-DD HH:MM:SS"), full path.
// With --mode (the recovery mode) or --place (a folder as the scan place: a
// path from the volume's root, or an absolute path on a mounted volume) the
// volume is picked as after a scan, and each record follows a line
// "# record PICKSTATE". list, model and recover take these and --base; cat
// takes --base (Base.dat values such as NoParseLsn=1).
// The program's configuration package and language texts are read from the
// program folder as the program reads them (English names stand in when they
// are missing), so the lost-files folder and the recycle bin carry its texts.
// Exit 0 on success; non-zero with a message on stderr otherwise.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FileModel/EngineSetup.h"
#include "tools/fsprobe/Commands.h"
#include "tools/fsprobe/ToolConfig.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: fsprobe list IMAGE [--start LBA] [--mode N] [--place PATH] [--base KEY=V]\n"
                 "       fsprobe cat IMAGE [--start LBA] [--base KEY=V] --node ID [--node ID ...] --out FILE-or-FOLDER\n"
                 "       fsprobe parts IMAGE [--scan] [--min SECTORS]\n"
                 "       fsprobe devices [--virtual]\n"
                 "       fsprobe image SRC [--start LBA --count N] [--stop-after CHUNKS] --out FILE\n"
                 "       fsprobe model IMAGE [--start LBA] --view path|type|ctime|mtime [--mode N] [--place PATH]\n"
                 "             [--base KEY=V] [options]\n"
                 "       fsprobe recover IMAGE [--start LBA] --out DIR [--node ID ...] [--on-read-error N]\n"
                 "             [--mode N] [--place PATH] [--base KEY=V]\n"
                 "       fsprobe thumb IMAGE [--start LBA] --node ID [--node ID ...] --out FILE-or-FOLDER\n"
                 "       fsprobe preview IMAGE [--start LBA] --node ID [--node ID ...] [--out FILE-or-FOLDER]\n"
                 "       fsprobe carve IMAGE [--out DIR] [--start LBA] [--range LBA:COUNT] [--priority LBA:COUNT] [--untick TYPEID]... [--mode 1|2|5] [--option NAME=V] [--base KEY=V] [--records] [--folders]\n"
                 "             [--files] [--live] [--max-chunks N] [--state-dir DIR] [--save | --pause-after N] [--resume FILE] [--infos]\n"
                 "       fsprobe load FILE | fsprobe load --index DIR\n"
                 "       fsprobe video IMAGE [--start LBA] [--out DIR] [--cfg KEY=V] [--option NAME=V] [--trace]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 && !(argc == 2 && std::string(argv[1]) == "devices"))
        return usage();
    // Made first, on this thread, as the program makes its QApplication.
    const auto qtApp = MakeToolApplication(argc, argv);
    fsprobe::Options opt;
    opt.command = argv[1];
    opt.image = argc > 2 ? argv[2] : "";
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--start" && (v = next()))
            opt.startLba = std::strtoull(v, nullptr, 0);
        else if (a == "--node" && (v = next()))
            opt.nodeIds.push_back(static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0)));
        else if (a == "--out" && (v = next()))
            opt.out = v;
        else
            opt.extra.push_back(a);
    }
    std::string error;
    if (!fsprobe::LoadToolConfig(error)) {
        std::fprintf(stderr, "fsprobe: %s\n", error.c_str());
        return 1;
    }
    SetUpEngine();  // the program's services, hooks and handlers
    return fsprobe::run(opt);
}
