#include "DiskScan/ValidatorTable.h"

#include "DiskScan/Validators/OleFile.h"
#include "DiskScan/Validators/OleText.h"
#include "DiskScan/Validators/RarValidator.h"
#include "DiskScan/Validators/ZipValidator.h"

namespace {

// {type id, validator}. A type without a line answers NoValidator and its
// hits are kept as they are. The sentinel line keeps the table non-empty.
constexpr ValidatorEntry kValidators[] = {
    {0, nullptr},
    {36, ValidateOleFile},
    {41, ValidateHlpFile},
    {61, ValidateZipFile},
    {37, ValidateZipFile},
    {38, ValidateZipFile},
    {89, ValidateZipFile},
    {118, ValidateZipFile},
    {62, ValidateRarFile},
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
