/*
 * Lists, as two constant arrays, which function checks each type id found by signature and which
 * function reads a document's text or an archive's member list. Many ids share one function:
 * ValidateQtAtoms serves five ids plus kVideoMdat, ValidateZipFile serves Zip, Docx, Xlsx, Pptx
 * and Cdr, and ValidateTextFile serves the six text types. Some entries pass their function
 * through validators::TableCheck, two of them with a release function as a second argument; the
 * rest are plain functions. Each array begins with a {0, nullptr} line, which the lookups in
 * ValidatorDispatch.cpp pass over because they need a non-null function.
 */
#include "DiskScan/ValidatorTable.h"

#include "Base/FileTypeId.h"
#include "DiskScan/MtsFragmentScan.h"
#include "DiskScan/VideoFragmentScan.h"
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
#include "DiskScan/Validators/TextValidator.h"
#include "DiskScan/Validators/ZipValidator.h"

namespace {

// {type id, validator}. A type without a line answers NoValidator and its
// hits are kept as they are. The sentinel line keeps the table non-empty.
constexpr ValidatorEntry kValidators[] = {
    {0, nullptr},
    // Media and pictures.
    {FileTypeId::Chm, validators::TableCheck<validators::ValidateChmFile>},
    {FileTypeId::Pdf, validators::TableCheck<validators::ValidatePdfFile>},
    {FileTypeId::Png, validators::TableCheck<validators::ValidatePngFile>},
    {FileTypeId::Gif, validators::TableCheck<validators::ValidateGifFile>},
    {FileTypeId::Jpeg, validators::TableCheck<validators::ValidateJpegFile>},
    {FileTypeId::Bmp, validators::TableCheck<validators::ValidateBmpFile>},
    {FileTypeId::Tiff, validators::TableCheck<validators::ValidateTiffFile>},
    {FileTypeId::Mp3, validators::TableCheck<validators::ValidateMp3File>},
    {FileTypeId::Flv, validators::TableCheck<validators::ValidateFlvFile>},
    {FileTypeId::Rmvb, validators::TableCheck<validators::ValidateRmFile>},
    {FileTypeId::Mov, validators::TableCheck<validators::ValidateQtAtoms>},
    {FileTypeId::ThreeGp, validators::TableCheck<validators::ValidateQtAtoms>},
    {FileTypeId::M4a, validators::TableCheck<validators::ValidateQtAtoms>},
    {FileTypeId::M4v, validators::TableCheck<validators::ValidateQtAtoms>},
    {FileTypeId::Mp4, validators::TableCheck<validators::ValidateQtAtoms>},
    {FileTypeId::Dwg, validators::TableCheck<validators::ValidateDwgFile>},
    {FileTypeId::Mpeg, validators::TableCheck<validators::ValidateMpegPsFile>},
    {FileTypeId::Mkv, validators::TableCheck<validators::ValidateMkvFile>},
    {FileTypeId::Wmv, validators::TableCheck<validators::ValidateAsfFile>},
    {FileTypeId::Eps, validators::TableCheck<validators::ValidateEpsFile>},
    {FileTypeId::Riff, validators::TableCheck<validators::ValidateRiffFile>},
    {kVideoMoov, validators::TableCheck<validators::ValidateMoovRecord, validators::ReleaseMoovDetail>},
    {kVideoMdat, validators::TableCheck<validators::ValidateQtAtoms>},
    {kVideoSampleRange, validators::TableCheck<validators::ValidateAvcDataRange, validators::ReleaseVideoListArray>},
    {kMtsContinuationRun, ValidateMtsFragment},
    // Office documents and archives.
    {FileTypeId::Doc, ValidateOleFile},
    {FileTypeId::Hlp, ValidateHlpFile},
    {FileTypeId::Zip, ValidateZipFile},
    {FileTypeId::Docx, ValidateZipFile},
    {FileTypeId::Xlsx, ValidateZipFile},
    {FileTypeId::Pptx, ValidateZipFile},
    {FileTypeId::Cdr, ValidateZipFile},
    {FileTypeId::Rar, ValidateRarFile},
    // Text: markup, RTF and the plain-text types, to where their text ends.
    {FileTypeId::Html, validators::TableCheck<validators::ValidateTextFile>},
    {FileTypeId::Xml, validators::TableCheck<validators::ValidateTextFile>},
    {FileTypeId::Rtf, validators::TableCheck<validators::ValidateTextFile>},
    {FileTypeId::Mht, validators::TableCheck<validators::ValidateTextFile>},
    {FileTypeId::Sln, validators::TableCheck<validators::ValidateTextFile>},
    {FileTypeId::Dsw, validators::TableCheck<validators::ValidateTextFile>},
    // File-system structures found by signature.
    {kSectorFat32Table, validators::ValidateFatTable},
    {kSectorExfatDir, validators::ValidateExfatDirRun},
};

// {type id, text reader}: the office documents and the archives.
constexpr DetailTextEntry kDetailTexts[] = {
    {0, nullptr},
    {FileTypeId::Doc, WordDetailText},
    {FileTypeId::Xls, XlsDetailText},
    {FileTypeId::Docx, DocxDetailText},
    {FileTypeId::Xlsx, XlsxDetailText},
    {FileTypeId::Pptx, PptxDetailText},
    {FileTypeId::Zip, ListZipMembers},
    {FileTypeId::Rar, ListRarMembers},
};

}  // namespace

// Hands out the whole array, sentinel included; ValidatorDispatch copies it into a 256-slot array
// on first use, so an id at or above 256 is dropped there and, when an id appears on two lines,
// the later line is the one used.
std::span<const ValidatorEntry> ValidatorTable() { return kValidators; }
// Searched line by line on each request, and the first line with the id wins. Xls has a text
// reader here but no line in kValidators, so its hits answer NoValidator.
std::span<const DetailTextEntry> DetailTextTable() { return kDetailTexts; }
