// The thumb and preview commands: the parsed volume goes into the
// found-files model as the scan's record, the program's preview worker is
// started, and each node is asked for as the views ask: a content check
// through QueueContentCheck, a preview through QueuePreview with the
// payload taken where the preview window would take it.
#include "tools/fsprobe/PreviewCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/TextUtil.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeMarks.h"
#include "FileModel/NodeTable.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "FileModel/Preview/PreviewWorker.h"

namespace fsprobe {
namespace {

// The longest any wait on the preview worker lasts: both the wait for a preview payload and the
// polling of a queued content check give up after it.
constexpr auto kWaitForWorker = std::chrono::seconds(120);

// Where the preview window would be: takes each WM_PREVIEW_READY payload.
class PreviewTaker final : public HeadlessAppServices {
public:
    // The scan state is set to finished and this object is installed as the app's services, so the
    // worker's messages come here. The destructor uninstalls it, which is why runPreviewCommand
    // creates the taker before starting the worker and keeps it alive until the worker is stopped.
    PreviewTaker() {
        scanState_ = platform::kStatusFinished;
        setAppServices(this);
    }
    ~PreviewTaker() override { setAppServices(nullptr); }

    // Only WM_PREVIEW_READY is taken. Its payload is pulled out by wParam under the lock and any
    // waiter is woken; the answer is 1 when taken and 0 for any other message. A second payload
    // that arrives before wait() replaces the first.
    std::intptr_t SendPreviewMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) override {
        if (message != WM_PREVIEW_READY)
            return 0;
        std::lock_guard lock(mutex_);
        payload_ = TakePreviewPayload(wParam);
        arrived_.notify_all();
        return 1;
    }
    // Waits up to kWaitForWorker and hands over the payload, leaving the slot empty for the next
    // node; on timeout the result is null. The predicate also catches a payload that arrived
    // before the wait began.
    std::unique_ptr<PreviewPayload> wait() {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, kWaitForWorker, [&] { return payload_ != nullptr; });
        return std::move(payload_);
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::unique_ptr<PreviewPayload> payload_;
};

// A node as the parsed volume names it: the names from the root down, and
// its own extent, which tells a deleted file from a live one of its name.
struct NodeWanted {
    // Folder names from just below the root down to the node's parent.
    std::vector<std::u16string> folders;
    std::u16string name;
    std::uint64_t startLba = 0;
    std::uint64_t size = 0;
};

// Null for a missing node, a folder or the root. The loop climbs parent ids, inserting each name
// at the front so the list ends root-first: a chain 40 -> 12 -> root gives {name(12), name(40)}.
// It gives up past 257 ancestors or at a node that is its own parent, so a looped chain cannot
// spin forever.
std::optional<NodeWanted> wantedOf(CPartInfo& part, std::uint32_t id) {
    CFileNode* node = GetFileNode(part, id);
    if (!node || node->isFolder() || id == kRootNodeId)
        return std::nullopt;
    NodeWanted w{{}, std::u16string(NodeName(*node)), node->startLba, node->size};
    std::uint32_t parent = node->parentId;
    for (int depth = 0; parent != kRootNodeId; ++depth) {
        CFileNode* p = GetFileNode(part, parent);
        if (!p || depth > 256 || p->parentId == p->id)
            return std::nullopt;
        w.folders.insert(w.folders.begin(), std::u16string(NodeName(*p)));
        parent = p->parentId;
    }
    return w;
}

// The node's id in the model's record (the model may renumber the nodes
// when it takes the volume's table).
std::optional<std::uint32_t> modelIdOf(CFoundFileModel& model, PartId index, const NodeWanted& w) {
    // Descends by name one folder at a time, taking the first child whose name matches; any step
    // with no match gives null.
    std::uint32_t folder = kRootNodeId;
    std::vector<std::uint32_t> kids;
    for (const std::u16string& name : w.folders) {
        kids.clear();
        model.GetChildIds(index, folder, kids, true);
        bool found = false;
        for (std::uint32_t k : kids) {
            auto n = model.GetNode(index, k);
            if (n && n->name == name) {
                folder = k;
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    // Among the last folder's children, a match must agree on name, startLba and size. A deleted
    // file and a live one with the same name in one folder are therefore told apart.
    kids.clear();
    model.GetChildIds(index, folder, kids, false);
    for (std::uint32_t k : kids) {
        auto n = model.GetNode(index, k);
        if (n && !n->isFolder() && n->name == w.name && n->startLba == w.startLba && n->size == w.size)
            return k;
    }
    return std::nullopt;
}

// Creates or truncates the file; true only if the stream is still good after the whole write. An
// empty span still leaves an empty file.
bool writeFile(const std::string& path, std::span<const std::byte> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A view over the string's own bytes, so it is valid only while `text` lives.
std::span<const std::byte> bytesOf(const std::string& text) { return std::as_bytes(std::span(text)); }

// Prints the text line by line, each led by `lead` (empty for none).
void printText(const std::string& lead, const std::string& text) {
    // With no lead the text goes out whole, and a newline is added if it lacks one; empty text
    // prints nothing.
    if (lead.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (!text.empty() && text.back() != '\n')
            std::fputc('\n', stdout);
        return;
    }
    // Each line gets the lead, and a final newline adds no extra line: "a\n\nb" prints three led
    // lines, the middle one empty.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::printf("%s%.*s\n", lead.c_str(), static_cast<int>(end - start), text.data() + start);
        start = end + 1;
    }
}

// Polls every 2 ms while the node stays kContentQueued, up to kWaitForWorker, then returns its
// state (still queued on timeout). It returns kContentUnknown if the node is gone.
ContentState waitForCheck(CFoundFileModel& model, PartId index, std::uint32_t id) {
    const auto until = std::chrono::steady_clock::now() + kWaitForWorker;
    for (;;) {
        auto n = model.GetNode(index, id);
        if (!n)
            return kContentUnknown;
        if (n->contentState() != kContentQueued || std::chrono::steady_clock::now() > until)
            return n->contentState();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// When the first QueueContentCheck answers false and the waited state is kContentCached, a second
// call is made to get the payload. In any other case only the first call's payload, if any, is
// used.
int thumbOne(CFoundFileModel& model, PartId index, std::uint32_t id, const std::string& out, const std::string& lead) {
    PreviewPayloadPtr payload;
    if (!QueueContentCheck(index, id, &payload) && waitForCheck(model, index, id) == kContentCached)
        QueueContentCheck(index, id, &payload);
    auto n = model.GetNode(index, id);
    // 0 stands for the state when the node can no longer be found.
    const int state = n ? n->contentState() : 0;
    std::size_t written = 0;
    if (payload) {
        // `text` is declared out here so the span taken by bytesOf stays valid through writeFile.
        const std::string text = utf16ToUtf8(payload->text());
        const std::span<const std::byte> bytes =
            payload->kind() == kPayloadText ? bytesOf(text) : payload->binary();
        if (!writeFile(out, bytes)) {
            std::fprintf(stderr, "fsprobe: cannot write %s\n", out.c_str());
            return 1;
        }
        written = bytes.size();
    }
    // state, kind (0 with no payload) and the bytes written; the file is left untouched when there
    // is no payload.
    std::printf("%s%d\t%u\t%zu\n", lead.c_str(), state, payload ? payload->kind() : 0u, written);
    // A file marked damaged, as the views mark it (known before any read of
    // it, or found by this check's): the thumbnail's line of how much was
    // read, else why it is marked.
    if (const NodeMark mark = GetNodeMark(model, index, id); mark != NodeMark::None) {
        // The thumbnail payload's own text wins when it has any; otherwise the mark's text is
        // printed.
        const std::string line = payload && payload->kind() == kPayloadThumbnail && !payload->text().empty()
                                     ? utf16ToUtf8(payload->text())
                                     : NodeMarkText(mark);
        printText(lead, line);
    }
    return 0;
}

int previewOne(PreviewTaker& taker, PartId index, std::uint32_t id, const std::string& out, const std::string& lead) {
    // A false from QueuePreview is reported as a node missing from the model, and nothing is
    // waited for.
    if (!QueuePreview(kPreviewForWindow, index, id)) {
        std::fprintf(stderr, "fsprobe: node %u is not in the model\n", id);
        return 1;
    }
    std::unique_ptr<PreviewPayload> payload = taker.wait();
    if (!payload) {
        std::fprintf(stderr, "fsprobe: no preview came\n");
        return 1;
    }
    // kind, binary length and text length, then the text itself.
    std::printf("%s%u\t%u\t%u\n", lead.c_str(), payload->kind(), payload->binaryLength(), payload->textLength());
    printText(lead, utf16ToUtf8(payload->text()));
    // The file is written only after printing, so a write failure still leaves the printed lines.
    if (!out.empty() && !writeFile(out, payload->binary())) {
        std::fprintf(stderr, "fsprobe: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int runPreviewCommand(const Options& opt, CPartInfo& part) {
    const bool thumb = opt.command == "thumb";
    // Only thumb requires --out; preview takes it as optional.
    if (opt.nodeIds.empty() || (thumb && opt.out.empty())) {
        std::fprintf(stderr, "fsprobe: %s needs --node ID%s\n", opt.command.c_str(), thumb ? " and --out F" : "");
        return 1;
    }
    const bool several = opt.nodeIds.size() > 1;
    std::error_code ec;
    // The error_code form of is_directory does not throw: a missing path simply fails the check.
    if (several && !opt.out.empty() && !std::filesystem::is_directory(opt.out, ec)) {
        std::fprintf(stderr, "fsprobe: with several --node, --out names a folder\n");
        return 1;
    }
    std::vector<NodeWanted> wanted;
    // Every id is resolved against the parsed volume first, so one bad id ends the command before
    // the model or worker is touched.
    for (std::uint32_t id : opt.nodeIds) {
        auto w = wantedOf(part, id);
        if (!w) {
            std::fprintf(stderr, "fsprobe: no file node %u\n", id);
            return 1;
        }
        wanted.push_back(*w);
    }
    // Every file counts, whatever its type; nothing is classified.
    for (auto [key, value] : {std::pair{"ClassifyFile", "0"}, {"ParseFileSys", "1"}, {"ShowAllFile", "1"}})
        SetCfgValue(SoftCfgTable(), "Default-" + std::string(key) + ":", value);
    // The loaded flag is set only after all three values are in place.
    SoftCfgLoaded.store(1);

    // The model takes a one-element copy of the volume; its record is then looked up at
    // kFirstPartitionIndex.
    StoreScanPart(part);
    CFoundFileModel& model = foundFileModel();
    std::vector<CPartInfo> parts{part};
    model.AddHandScanResults(nullptr, parts);
    const PartId index = kFirstPartitionIndex;

    PreviewTaker taker;
    // Started after the taker is installed, so every message the worker sends reaches it.
    StartPreviewWorker();
    int result = 0;
    // The loop stops at the first node that fails.
    for (std::size_t i = 0; i < wanted.size() && result == 0; ++i) {
        // modelIdOf runs only when the model actually holds a record at that index.
        auto id = model.RecordCount() > index ? modelIdOf(model, index, wanted[i]) : std::nullopt;
        if (!id) {
            std::fprintf(stderr, "fsprobe: node %u is not in the model\n", opt.nodeIds[i]);
            result = 1;
            break;
        }
        const std::string lead = several ? std::to_string(opt.nodeIds[i]) + "\t" : "";
        std::string out = opt.out;
        // With several nodes each file is named by its id inside the folder, e.g. out/82.
        if (several && !out.empty())
            out += "/" + std::to_string(opt.nodeIds[i]);
        result = thumb ? thumbOne(model, index, *id, out, lead) : previewOne(taker, index, *id, out, lead);
    }
    // The worker is stopped even after a failure; if it fails to stop, the result becomes 1.
    if (!StopPreviewWorker()) {
        std::fprintf(stderr, "fsprobe: the preview worker did not stop\n");
        result = 1;
    }
    return result;
}

}  // namespace fsprobe
