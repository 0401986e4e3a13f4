#include "DiskScan/ValidatorTable.h"

#include "DiskScan/MtsFragmentScan.h"
#include "DiskScan/Validators/ContainerValidators.h"
#include "DiskScan/Validators/EndSearchValidators.h"
#include "DiskScan/Validators/HeaderValidators.h"
#include "DiskScan/Validators/JpegValidator.h"
#include "DiskScan/Validators/MediaTableAdapter.h"
#include "DiskScan/Validators/MoovParse.h"
#include "DiskScan/Validators/Mp3Validator.h"
#include "DiskScan/Validators/QtAtoms.h"
#include "DiskScan/Validators/TiffValidator.h"
#include "DiskScan/Validators/OleFile.h"
#include "DiskScan/Validators/OleText.h"
#include "DiskScan/Validators/RarValidator.h"
#include "DiskScan/Validators/SampleChains.h"
#include "DiskScan/Validators/StructureValidators.h"
#include "DiskScan/Validators/ZipValidator.h"

namespace {

// {type id, validator}. A type without a line answers NoValidator and its
// hits are kept as they are. The sentinel line keeps the table non-empty.
constexpr ValidatorEntry kValidators[] = {
    {0, nullptr},
    // Media and pictures.
    {39, validators::TableCheck<validators::ValidateChmFile>},
    {40, validators::TableCheck<validators::ValidatePdfFile>},
    {44, validators::TableCheck<validators::ValidatePngFile>},
    {46, validators::TableCheck<validators::ValidateJpegFile>},
    {48, validators::TableCheck<validators::ValidateBmpFile>},
    {51, validators::TableCheck<validators::ValidateTiffFile>},
    {54, validators::TableCheck<validators::ValidateMp3File>},
    {64, validators::TableCheck<validators::ValidateFlvFile>},
    {66, validators::TableCheck<validators::ValidateRmFile>},
    {67, validators::TableCheck<validators::ValidateQtAtoms>},
    {68, validators::TableCheck<validators::ValidateQtAtoms>},
    {69, validators::TableCheck<validators::ValidateQtAtoms>},
    {71, validators::TableCheck<validators::ValidateQtAtoms>},
    {72, validators::TableCheck<validators::ValidateQtAtoms>},
    {75, validators::TableCheck<validators::ValidateDwgFile>},
    {82, validators::TableCheck<validators::ValidateMpegPsFile>},
    {86, validators::TableCheck<validators::ValidateMkvFile>},
    {108, validators::TableCheck<validators::ValidateAsfFile>},
    {146, validators::TableCheck<validators::ValidateEpsFile>},
    {147, validators::TableCheck<validators::ValidateRiffFile>},
    {201, validators::TableCheck<validators::ValidateMoovRecord, validators::ReleaseMoovDetail>},
    {202, validators::TableCheck<validators::ValidateQtAtoms>},
    {203, validators::TableCheck<validators::ValidateAvcDataRange, validators::ReleaseVideoListArray>},
    {208, ValidateMtsFragment},
    // Office documents and archives.
    {36, ValidateOleFile},
    {41, ValidateHlpFile},
    {61, ValidateZipFile},
    {37, ValidateZipFile},
    {38, ValidateZipFile},
    {89, ValidateZipFile},
    {118, ValidateZipFile},
    {62, ValidateRarFile},
    // File-system structures found by signature.
    {228, validators::ValidateFatTable},
    {231, validators::ValidateExfatDirRun},
};

// {type id, text reader}: the office documents and the archives.
constexpr DetailTextEntry kDetailTexts[] = {
    {0, nullptr},
    {36, WordDetailText},
    {87, XlsDetailText},
    {37, DocxDetailText},
    {38, XlsxDetailText},
    {89, PptxDetailText},
    {61, ListZipMembers},
    {62, ListRarMembers},
};

}  // namespace

std::span<const ValidatorEntry> ValidatorTable() { return kValidators; }
std::span<const DetailTextEntry> DetailTextTable() { return kDetailTexts; }
