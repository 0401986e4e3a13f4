/*
 * Tests the global file-type catalogue: its groups and per-type records, lookup by extension, the
 * photo and video sets, and which types an edition allows. They also cover names in each interface
 * language, whole-table replacement, and lookups that run during replacement. The catalogue is
 * process-wide state, so the fixture sets the group texts and rebuilds it before every test and
 * rebuilds it again afterwards. The edition and language tests load a configuration from a scratch
 * program folder and then rebuild the table. They install a manual clock around that work and
 * remove it once the folder is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "../Config/PackageFixture.h"
#include "Base/Config.h"
#include "Base/FileTypeId.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "Platform/Clock.h"

namespace {

class FileTypeCatalogTest : public ::testing::Test {
protected:
    // The group names are taken from these texts when BuildFileTypeTable runs, so the texts must
    // be set first.
    void SetUp() override {
        SetLangText("Document", "Docs");
        SetLangText("Photo", "Photos");
        SetLangText("Image", "Pictures");
        SetLangText("Audio", "Sound");
        SetLangText("Video", "Films");
        SetLangText("ZipFile", "Archives");
        SetLangText("Other", "Others");
        BuildFileTypeTable();
    }
    // Rebuilding undoes the registrations and replacements made by a test, so they do not carry
    // into the next one.
    void TearDown() override { BuildFileTypeTable(); }
};

TEST_F(FileTypeCatalogTest, GroupsAreNamedFromLanguageTexts) {
    std::vector<CFileTypeGroup> groups;
    // With false only the seven groups from id 6 onward are listed; with true all 13 are listed,
    // starting at id 0.
    GetFileTypeGroups(groups, false);
    ASSERT_EQ(groups.size(), 7u);
    const char* names[] = {"Docs", "Photos", "Pictures", "Sound", "Films", "Archives", "Others"};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(groups[k].id, 6 + k);
        EXPECT_EQ(groups[k].name, names[k]);
        EXPECT_EQ(groups[k].selected, 1);
    }
    GetFileTypeGroups(groups, true);
    ASSERT_EQ(groups.size(), 13u);
    EXPECT_EQ(groups[0].id, 0);
    // Group 5 is a placeholder named "XXX" with no types.
    EXPECT_EQ(groups[5].name, "XXX");
    EXPECT_TRUE(groups[5].typeIds.empty());
}

TEST_F(FileTypeCatalogTest, TypeTableHoldsEveryRegistration) {
    std::vector<CFileTypeInfo> infos;
    // With true the list is indexed by type id, giving 177 slots. With false it starts at id 36,
    // giving 141, so index k is id 36+k.
    GetFileTypeInfos(infos, true);
    EXPECT_EQ(infos.size(), 177u);
    GetFileTypeInfos(infos, false);
    ASSERT_EQ(infos.size(), 141u);
    std::vector<int> placeholders;
    for (std::size_t k = 0; k < infos.size(); ++k) {
        // An unused slot has typeId 0, the name "XXX", no category and is selected.
        if (infos[k].typeId == 0) {
            placeholders.push_back(36 + static_cast<int>(k));
            EXPECT_EQ(infos[k].extension, "XXX");
            EXPECT_EQ(infos[k].category, 0) << "a placeholder is in no category";
            EXPECT_EQ(infos[k].selected, 1);
        } else {
            EXPECT_EQ(infos[k].typeId, 36 + static_cast<int>(k));
        }
    }
    std::vector<int> expected{115, 147, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 176};
    EXPECT_EQ(placeholders, expected);

    // 127 registrations, 79 twice: the groups list 127 ids in all.
    std::vector<CFileTypeGroup> groups;
    GetFileTypeGroups(groups, false);
    std::size_t listed = 0;
    for (const auto& g : groups)
        listed += g.typeIds.size();
    // Fifteen of the 141 slots are placeholders, which leaves 126 distinct ids. The doubled
    // registration of 79 makes 127 group entries.
    EXPECT_EQ(listed, 127u);
}

TEST_F(FileTypeCatalogTest, RecordsKeepTheirTextsAndOrder) {
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, true);
    // 79 is registered twice; the slot keeps the second registration.
    EXPECT_EQ(infos[FileTypeId::Html].category, 12);
    EXPECT_EQ(infos[FileTypeId::Doc].extensionList, "doc;wps");
    EXPECT_EQ(infos[FileTypeId::Docx].extensionList, "docx") << "the list defaults to the extension";
    EXPECT_EQ(infos[FileTypeId::Mts].extensionList, "mts;m2ts;m2t;ts;tp;mt2s");
    // Without a language the folder pseudo-types take plain stand-ins and a
    // type is described by its extension; never an empty name.
    EXPECT_EQ(infos[FileTypeId::WordFolder].extension, "Word");
    EXPECT_EQ(infos[FileTypeId::CameraPhotos].extension, "Photos");
    EXPECT_EQ(infos[FileTypeId::Jpeg].description, "jpg");

    std::vector<CFileTypeGroup> groups;
    GetFileTypeGroups(groups, true);
    // Html is listed in both group 6 and group 12, even though its record keeps only category 12.
    const auto& docs = groups[6].typeIds;
    EXPECT_EQ(std::vector<int>(docs.begin(), docs.begin() + 3),
              (std::vector<int>{FileTypeId::Docx, FileTypeId::Xlsx, FileTypeId::Doc}));
    EXPECT_NE(std::find(docs.begin(), docs.end(), FileTypeId::Html), docs.end());
    const auto& others = groups[12].typeIds;
    EXPECT_NE(std::find(others.begin(), others.end(), FileTypeId::Html), others.end());
}

TEST_F(FileTypeCatalogTest, TypeByExtension) {
    struct Case {
        std::u16string name;
        int type;
    } cases[] = {
        {u"Photo.JPG", FileTypeId::Jpeg}, {u"notes.TXT", FileTypeId::Txt}, {u"name.", FileTypeId::None},
        {u"name", FileTypeId::None}, {u".jpg", FileTypeId::None}, {u"archive.tar.gz", FileTypeId::None},
        {u"x.XXX", FileTypeId::None}, {u"x.xxx", FileTypeId::None}, {u"a.Word", FileTypeId::WordFolder},
        {u"a.wps", FileTypeId::None}, {u"a.mpeg", FileTypeId::None}, {u"a.jpeg", FileTypeId::None},
        {u"a.webm", FileTypeId::None}, {u"a.ai", FileTypeId::Ai}, {u"a.m2t", FileTypeId::M2t},
        {u"page.html", FileTypeId::Html}, {u".hidden.jpg", FileTypeId::Jpeg}, {u"", FileTypeId::None},
        {u"v.SLDPRT", FileTypeId::Sldprt}, {u"a.b.c.verylongext", FileTypeId::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFileTypeByExt(c.name), c.type) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(GetFileTypeByExt(std::string_view("clip.MoV")), FileTypeId::Mov);
}

TEST_F(FileTypeCatalogTest, PhotoAndVideoSets) {
    std::vector<int> photos, videos;
    // Tests ids 0 to 255 one by one, so the expected lists are the complete sets below 256.
    for (int id = 0; id < 256; ++id) {
        if (IsPhotoType(id))
            photos.push_back(id);
        if (IsVideoType(id))
            videos.push_back(id);
    }
    EXPECT_EQ(photos, (std::vector<int>{46, 49, 50, 51, 52, 92, 98, 99, 100, 101, 102, 103, 104, 144, 175}));
    EXPECT_EQ(videos,
              (std::vector<int>{64, 66, 67, 68, 71, 72, 73, 82, 86, 88, 108, 109, 110, 111, 112, 113, 114, 143}));
    EXPECT_FALSE(IsPhotoType(69));
    EXPECT_FALSE(IsVideoType(69));
    EXPECT_FALSE(IsVideoType(65));
}

// Each edition as installed (its Base.dat beside the built package): the
// fragment-recovery editions list photos and videos only.
TEST_F(FileTypeCatalogTest, AllowedTypesFollowTheEditionPackage) {
    namespace fs = std::filesystem;
    // photosAndVideosOnly marks the editions that allow only the photo and video ids in the table
    // below.
    struct Edition {
        const char* baseDat;
        bool photosAndVideosOnly;
    };
    // type id -> a photo or a video
    const std::pair<int, bool> types[] = {{46, true},  {49, true},  {86, true},  {67, true},  {37, false},
                                          {36, false}, {54, false}, {61, false}, {147, false}, {234, false}};
    for (const Edition& e : {Edition{"Base-English.dat", false}, Edition{"Base-Required.dat", true},
                             Edition{"Base-MtsVideo.dat", true}}) {
        platform::ManualClock clock;  // the retries for missing optional values do not sleep
        platform::setClock(&clock);
        {
            // The folder lives only within this block, so the clock is reset after the folder is
            // gone.
            cfgtest::ScratchProgramFolder folder;
            fs::copy_file(fs::path(SOURCE_ROOT) / "res/test" / e.baseDat, folder.path() / "Base.dat");
            fs::copy_file(fs::path(PROGRAM_BIN_DIR) / "Recovery.dat", folder.path() / "Recovery.dat");
            std::string error;
            ASSERT_TRUE(InitSoftCfg(error)) << e.baseDat << ": " << error;
            BuildFileTypeTable();
            // A plain edition allows every id here, including 234. The restricted editions allow
            // only the ids marked true.
            for (const auto& [id, photoOrVideo] : types)
                EXPECT_EQ(IsFileTypeAllowed(id), photoOrVideo || !e.photosAndVideosOnly) << e.baseDat << " " << id;
        }
        platform::setClock(nullptr);
    }
    EXPECT_TRUE(IsFileTypeAllowed(37)) << "no edition loaded: the plain one";
}

// The names users see come from the language: in Chinese exactly the
// catalogue's own texts, in English no Chinese character anywhere, in the
// scan settings' type tree nor in the type folders the results and the
// recovered files are sorted into.
TEST_F(FileTypeCatalogTest, NamesFollowTheInterfaceLanguage) {
    namespace fs = std::filesystem;
    // A character counts as Chinese if its UTF-16 value lies in 0x2E80–0x9FFF.
    auto hasChinese = [](const std::string& text) {
        for (char16_t c : utf8ToUtf16(text))
            if (c >= 0x2E80 && c <= 0x9FFF)
                return true;
        return false;
    };
    for (const char* language : {"CN", "EN"}) {
        platform::ManualClock clock;
        platform::setClock(&clock);
        {
            cfgtest::ScratchProgramFolder folder;
            // Writes a minimal Base.dat whose language key selects the interface language for this
            // pass.
            folder.write("Base.dat", std::string("[Setting]\nBrand=DiskRecovery\nVersion=General\nlanguage=") +
                                         language + "\nOwner=DR\nDetail=0\n");
            fs::copy_file(fs::path(PROGRAM_BIN_DIR) / "Recovery.dat", folder.path() / "Recovery.dat");
            std::string error;
            ASSERT_TRUE(InitSoftCfg(error)) << language << ": " << error;
            BuildFileTypeTable();
            std::vector<CFileTypeInfo> infos;
            GetFileTypeInfos(infos, true);
            std::vector<CFileTypeGroup> groups;
            GetFileTypeGroups(groups, false);
            int described = 0;
            for (const CFileTypeInfo& info : infos) {
                if (info.typeId == 0)
                    continue;
                ++described;
                if (info.typeId != FileTypeId::Ram) {  // "ram" is named "ram"
                    EXPECT_NE(info.description, info.extension) << language << " " << info.typeId << " has no text";
                }
                if (std::string(language) == "EN") {
                    EXPECT_FALSE(hasChinese(info.description)) << info.typeId << " " << info.description;
                    EXPECT_FALSE(hasChinese(info.extension)) << info.typeId << " " << info.extension;
                }
            }
            // 141 slots minus the 15 placeholders leaves 126 types, each of which must be
            // described.
            EXPECT_EQ(described, 126);
            for (const CFileTypeGroup& g : groups)
                EXPECT_TRUE(std::string(language) == "CN" || !hasChinese(g.name)) << g.name;
            if (std::string(language) == "CN") {
                EXPECT_EQ(infos[FileTypeId::Html].description, "超文本标记语言文件");
                EXPECT_EQ(infos[FileTypeId::Cr2].description, "Canon CR2 RAW 照片");
                EXPECT_EQ(infos[FileTypeId::WordFolder].extension, "Word文档");
                EXPECT_EQ(infos[FileTypeId::CameraPhotos].extension, "相机照片");
                // A folder pseudo-type's localized name serves as the extension for lookup.
                EXPECT_EQ(GetFileTypeByExt(std::string_view("a.Word文档")), FileTypeId::WordFolder)
                    << "a folder pseudo-type's name is its extension";
            } else {
                EXPECT_EQ(infos[FileTypeId::WordFolder].extension, "Word documents");
                EXPECT_EQ(infos[FileTypeId::Html].description, "HTML file");
                EXPECT_EQ(infos[FileTypeId::Cr2].description, "Canon CR2 RAW photo");
            }
        }
        platform::setClock(nullptr);
    }
}

TEST_F(FileTypeCatalogTest, FillCheckedTypes) {
    for (int id : {40, 43, 44, 45, 46, 49, 79, 161, 165, 168, 171})
        EXPECT_TRUE(IsFillCheckedType(id)) << id;
    for (int id : {47, 172, 164, 0, 234})
        EXPECT_FALSE(IsFillCheckedType(id)) << id;
}

TEST_F(FileTypeCatalogTest, OutOfRangeRegistrationsThrow) {
    // Slot 177 is one past the 177 slots and group 13 is one past the 13 groups, so both throw.
    EXPECT_THROW(AddFileType(6, "zzz", "z", 0, nullptr, 177), std::out_of_range);
    EXPECT_THROW(SetFileTypeGroup("x", 13), std::out_of_range);
    // A bad category is noticed after the slot was written.
    EXPECT_THROW(AddFileType(13, "qqq", "q", 0, nullptr, 115), std::out_of_range);
    // Slot 115 was filled before the throw, so its extension is found.
    EXPECT_EQ(GetFileTypeByExt(u"a.qqq"), 115);
    // Registering into the placeholder slot 147 with a list makes the upper-case extension resolve
    // to it.
    AddFileType(12, "zzq", "z", 0, "zzq;zzr", 147);
    EXPECT_EQ(GetFileTypeByExt(u"a.ZZQ"), FileTypeId::Riff);
}

TEST_F(FileTypeCatalogTest, TablesAreReplacedWhole) {
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, true);
    infos[FileTypeId::Jpeg].selected = 0;
    std::vector<CFileTypeInfo> shorter(infos.begin(), infos.end() - 1);
    // A list one record short is rejected; only a list of the full size replaces the table.
    EXPECT_FALSE(SetFileTypeInfos(shorter));
    ASSERT_TRUE(SetFileTypeInfos(infos));
    std::vector<CFileTypeInfo> again;
    GetFileTypeInfos(again, true);
    EXPECT_EQ(again[46].selected, 0);

    std::vector<CFileTypeGroup> groups;
    GetFileTypeGroups(groups, true);
    groups[7].selected = 2;
    // Seven groups are rejected. In the full list, groups[7] becomes groups[1] once the first six
    // are left out.
    EXPECT_FALSE(SetFileTypeGroups({groups.begin(), groups.begin() + 7}));
    ASSERT_TRUE(SetFileTypeGroups(groups));
    GetFileTypeGroups(groups, false);
    EXPECT_EQ(groups[1].selected, 2);

    CFileTypeInfo copy;
    // CopyFileTypeInfo returns its destination.
    EXPECT_EQ(&CopyFileTypeInfo(again[46], copy), &copy);
    EXPECT_EQ(copy.extension, "jpg");
}

TEST_F(FileTypeCatalogTest, LookupsRunWhileTheTablesAreReplaced) {
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, true);
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            for (int k = 0; k < 2000; ++k)
                if (GetFileTypeByExt(u"a.jpg") != 46 || !IsPhotoType(46))
                    ++wrong;
        });
    for (int k = 0; k < 50; ++k) {
        infos[FileTypeId::Jpeg].selected = k % 2;
        SetFileTypeInfos(infos);
    }
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
