// Offsets and constants of the NTFS on-disk structures this parser reads.
// Every field is read through Base/Bytes.h at these offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntfs {

// The parser counts in 512-byte sectors whatever the volume's sector size,
// and reads FILE records of 1024 bytes.
constexpr std::uint32_t kSectorBytes = 512;
constexpr std::size_t kRecordBytes = 1024;
constexpr std::uint32_t kRecordSectors = 2;
constexpr std::uint32_t kMaxRecordNumber = 2000000;  // the walk's records and node ids stay below this

// Boot sector.
constexpr std::size_t kBootOemOffset = 0x03;
constexpr std::size_t kBootBytesPerSectorOffset = 0x0B;
constexpr std::size_t kBootSectorsPerClusterOffset = 0x0D;
constexpr std::size_t kBootMediaOffset = 0x15;
constexpr std::size_t kBootSectorsPerTrackOffset = 0x18;
constexpr std::size_t kBootHeadsOffset = 0x1A;
constexpr std::size_t kBootTotalSectorsOffset = 0x28;
constexpr std::size_t kBootMftClusterOffset = 0x30;
constexpr std::size_t kBootMftMirrClusterOffset = 0x38;
constexpr std::size_t kBootClustersPerRecordOffset = 0x40;
constexpr std::uint8_t kBootRecordSize1024 = 0xF6;

// FILE record header.
constexpr std::size_t kRecUsaOffsetOffset = 0x04;
constexpr std::size_t kRecUsaCountOffset = 0x06;
constexpr std::size_t kRecSequenceOffset = 0x10;  // raised each time the record is freed
constexpr std::size_t kRecFirstAttrOffset = 0x14;
constexpr std::size_t kRecFlagsOffset = 0x16;
constexpr std::size_t kRecUsedBytesOffset = 0x18;     // bytes in use, the end marker's included
constexpr std::size_t kRecBaseRefOffset = 0x20;       // extension records: the base record's reference
constexpr std::size_t kRecNumberOffset = 0x2C;
constexpr std::size_t kRecDefaultUsaOffset = 0x30;
constexpr std::uint16_t kRecFlagInUse = 0x0001;
constexpr std::uint16_t kRecFlagDirectory = 0x0002;

// Attribute header.
constexpr std::size_t kAttrTypeOffset = 0x00;
constexpr std::size_t kAttrLengthOffset = 0x04;
constexpr std::size_t kAttrNonResidentOffset = 0x08;
constexpr std::size_t kAttrNameLengthOffset = 0x09;   // characters; 0 for the unnamed stream
constexpr std::size_t kAttrFlagsOffset = 0x0C;
constexpr std::size_t kAttrValueLengthOffset = 0x10;  // resident
constexpr std::size_t kAttrValueOffsetOffset = 0x14;  // resident
constexpr std::size_t kAttrFirstVcnOffset = 0x10;     // non-resident
constexpr std::size_t kAttrLastVcnOffset = 0x18;      // non-resident
constexpr std::size_t kAttrCompressionUnitOffset = 0x22;  // non-resident: log2 of clusters per unit
constexpr std::size_t kAttrRunsOffsetOffset = 0x20;   // non-resident
constexpr std::size_t kAttrAllocSizeOffset = 0x28;    // non-resident
constexpr std::size_t kAttrDataSizeOffset = 0x30;     // non-resident
constexpr std::size_t kAttrInitializedSizeOffset = 0x38;  // non-resident
constexpr std::size_t kAttrHeaderBytes = 0x10;        // what a walk needs to see of a header
constexpr std::size_t kAttrResidentHeaderBytes = 0x18;
constexpr std::size_t kAttrNonResidentHeaderBytes = 0x38;

constexpr std::uint32_t kAttrStandardInformation = 0x10;
constexpr std::uint32_t kAttrAttributeList = 0x20;
constexpr std::uint32_t kAttrFileName = 0x30;
constexpr std::uint32_t kAttrVolumeName = 0x60;
constexpr std::uint32_t kAttrVolumeInformation = 0x70;
constexpr std::uint32_t kAttrData = 0x80;
constexpr std::uint32_t kAttrIndexAllocation = 0xA0;
constexpr std::uint32_t kAttrReparsePoint = 0xC0;
constexpr std::uint32_t kAttrListEnd = 0xFFFFFFFF;

// Attribute header flags.
constexpr std::uint16_t kAttrFlagCompressionMask = 0x00FF;  // 1: LZNT1
constexpr std::uint16_t kAttrFlagEncrypted = 0x4000;
constexpr std::uint16_t kAttrFlagSparse = 0x8000;

// $ATTRIBUTE_LIST entry.
constexpr std::size_t kListTypeOffset = 0x00;
constexpr std::size_t kListLengthOffset = 0x04;
constexpr std::size_t kListStartVcnOffset = 0x08;
constexpr std::size_t kListRecordRefOffset = 0x10;
constexpr std::size_t kListEntryMinBytes = 0x1A;
constexpr std::uint64_t kRecordRefMask = 0x0000FFFFFFFFFFFFull;  // the record number of a file reference

// $STANDARD_INFORMATION value.
constexpr std::size_t kSiCreationOffset = 0x00;
constexpr std::size_t kSiModificationOffset = 0x08;
constexpr std::size_t kSiFileAttributesOffset = 0x20;
constexpr std::uint32_t kFileAttrEncrypted = 0x4000;

// $FILE_NAME value (also the key of an index entry).
constexpr std::size_t kFnParentOffset = 0x00;
constexpr std::size_t kFnCreationOffset = 0x08;
constexpr std::size_t kFnModificationOffset = 0x10;
constexpr std::size_t kFnAllocatedSizeOffset = 0x28;
constexpr std::size_t kFnDataSizeOffset = 0x30;
constexpr std::size_t kFnNameLengthOffset = 0x40;
constexpr std::size_t kFnNameSpaceOffset = 0x41;
constexpr std::size_t kFnNameOffset = 0x42;
constexpr std::uint8_t kNameSpacePosix = 0;
constexpr std::uint8_t kNameSpaceWin32 = 1;
constexpr std::uint8_t kNameSpaceDos = 2;
constexpr std::uint8_t kNameSpaceWin32AndDos = 3;

// INDX block and index entry.
constexpr std::size_t kIndxHeaderOffset = 0x18;
constexpr std::size_t kEntryLengthOffset = 0x08;
constexpr std::size_t kEntryFlagsOffset = 0x0C;
constexpr std::size_t kEntryKeyOffset = 0x10;

// Metadata files by record number.
constexpr std::uint32_t kRecMft = 0;
constexpr std::uint32_t kRecMftMirr = 1;
constexpr std::uint32_t kRecVolume = 3;
constexpr std::uint32_t kRecAttrDef = 4;
constexpr std::uint32_t kRecRoot = 5;
constexpr std::uint32_t kRecBitmap = 6;
constexpr std::uint32_t kRecExtend = 11;  // the folder of $UsnJrnl, $ObjId, $Quota, $Reparse
constexpr std::uint32_t kFirstUserRecord = 128;  // metadata names below this start with '$'

// Limits of what the walk believes.
constexpr std::uint32_t kMaxResidentWalkBytes = 768;
constexpr std::uint32_t kMaxRunListBytes = 1023;
constexpr std::uint32_t kMaxLabelChars = 259;
constexpr std::uint32_t kStepSectors = 8192;  // 4 MB per read

}  // namespace ntfs
