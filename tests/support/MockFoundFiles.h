// A gmock double of the found-files services: records calls and answers as
// the test scripts with EXPECT_CALL / ON_CALL. Installs itself while alive.
// Its constructor, destructor and the Nice/Strict forms are compiled once, in
// MockFoundFiles.cpp: the mocked methods are instantiated there and not in
// every test file that uses the double.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <vector>

#include "Base/FoundFileServices.h"

// The scan's sector records are not known down here; gmock prints them by name.
inline void PrintTo(const std::vector<CSectorInfo>&, std::ostream* os) { *os << "sector records"; }

namespace testing_support {

// An unscripted call that returns a value gets gmock's default: 0, false, nullptr or an empty
// string. Under NiceMock such calls pass silently; under StrictMock they fail the test.
class MockFoundFiles : public IFoundFileServices {
public:
    // Installs this object as the found-files services; the destructor removes it. Only one should
    // be alive at a time, since each constructor replaces the last.
    MockFoundFiles();
    ~MockFoundFiles() override;

    // The CFileNode argument is taken by non-const reference, so an action such as SetArgReferee
    // can change it for the caller.
    MOCK_METHOD(std::uint32_t, AddFileNode, (CPartInfo&, CFileNode&, bool), (override));
    MOCK_METHOD(CFileNode*, GetFileNode, (CPartInfo&, std::uint32_t), (override));
    MOCK_METHOD(void, CopyFileNode, (const CFileNode&, CFileNode&), (override));
    MOCK_METHOD(void, AddRootNodes, (CPartInfo&), (override));
    MOCK_METHOD(std::uint32_t, AddFolderNode,
                (CPartInfo&, NodeKind, std::uint32_t, std::uint32_t, const std::u16string&, bool), (override));
    MOCK_METHOD(std::uint32_t, AddLostDirNode, (CPartInfo&, std::uint64_t, std::uint64_t), (override));
    MOCK_METHOD(void, LinkFileNodes, (CPartInfo&, bool), (override));
    // A test fills the child list through argument 2, for example with SetArgReferee<2>, and
    // returns true.
    MOCK_METHOD(bool, GetChildNodes, (CPartInfo&, const CFileNode&, std::vector<std::uint32_t>&, bool), (override));
    MOCK_METHOD(std::uint32_t, CountFileNodes, (CPartInfo&), (override));
    // Both counts come back through the reference arguments 2 and 3.
    MOCK_METHOD(void, CountFolderFiles, (CPartInfo&, const CFileNode&, std::uint64_t&, std::uint64_t&), (override));
    MOCK_METHOD(void, CompactNodeTable, (CPartInfo&), (override));
    MOCK_METHOD(void, PackNodeRange, (CPartInfo&, std::uint32_t, std::uint32_t), (override));
    MOCK_METHOD(void, MergeLostDirs, (CPartInfo&, const std::vector<LostDirEntry>&), (override));
    MOCK_METHOD(void, MergeRecycleBinFolders, (CPartInfo&), (override));
    MOCK_METHOD(CFileNode*, GetTypeFolderNode, (CPartInfo&, std::uint32_t), (override));
    MOCK_METHOD(void, GroupLostFiles, (CPartInfo&), (override));
    MOCK_METHOD(void, FreeNodeTable, (CPartInfo&), (override));
    MOCK_METHOD(bool, ClonePartInfo, (CPartInfo&, CPartInfo&), (override));
    MOCK_METHOD(void, PickAndRecycle, (std::vector<CPartInfo>&, CPartInfo&, std::uint32_t), (override));
    MOCK_METHOD(bool, PickNodes, (CPartInfo&, CPartInfo&), (override));
    MOCK_METHOD(void, BuildLostAndRecycle, (std::vector<CPartInfo>&, std::uint32_t, CPartInfo&), (override));
    // The buffer arrives as a raw pointer, so an action must write it itself, for example with
    // SetArrayArgument<0> or Invoke, and return the byte count.
    MOCK_METHOD(std::uint64_t, ReadNodeFile,
                (std::uint8_t*, std::uint64_t, const CFileNode&, CPartInfo&, std::uint64_t), (override));
    MOCK_METHOD(std::uint32_t, ModelRecordCount, (), (override));
    // The status-word pointer is usually matched with _, since a test rarely knows its address.
    MOCK_METHOD(void, Rebuild, (platform::StatusWord*), (override));
    MOCK_METHOD(void, Clear, (), (override));
    MOCK_METHOD(void, AddHandScanResults, (platform::StatusWord*, std::vector<CPartInfo>&), (override));
    MOCK_METHOD(void, AddParsedPart, (CPartInfo&, platform::StatusWord*), (override));
    MOCK_METHOD(void, AddFoundFile, (std::uint32_t, void*, std::uint64_t, std::uint64_t), (override));
    // Failure messages print this argument through the PrintTo above, because CSectorInfo has no
    // printer of its own here.
    MOCK_METHOD(void, AddDeepScanResults, (const std::vector<CSectorInfo>&), (override));
    MOCK_METHOD(void, AddFragmentResult, (const CFileNode&), (override));
    MOCK_METHOD(bool, GetPart, (std::uint32_t, CPartInfo&), (override));
    MOCK_METHOD(std::string, GetPartTitle, (const CPartInfo&), (override));
    MOCK_METHOD(void, NotifyViews, (std::uint32_t, std::uintptr_t, std::intptr_t), (override));
    MOCK_METHOD(bool, StartSaveScanState, (), (override));
    MOCK_METHOD(bool, AskUseSaveData, (const CPartInfo&, std::string&), (override));
    MOCK_METHOD(bool, LoadScanSaveData, (platform::StatusWord*, const std::string&), (override));
    MOCK_METHOD(void, ClearPreviewCache, (), (override));
    MOCK_METHOD(void, ClearPreviewQueue, (), (override));
};

}  // namespace testing_support

// Stops each test file from instantiating the wrappers again; it links to the single definition
// instead.
extern template class testing::NiceMock<testing_support::MockFoundFiles>;
extern template class testing::StrictMock<testing_support::MockFoundFiles>;
