#include "DiskScan/ValidatorTable.h"

namespace {

// {type id, validator}. A type without a line answers NoValidator and its
// hits are kept as they are. The sentinel line keeps the table non-empty.
constexpr ValidatorEntry kValidators[] = {
    {0, nullptr},
};

// {type id, text reader}: the office documents and the archives.
constexpr DetailTextEntry kDetailTexts[] = {
    {0, nullptr},
};

}  // namespace

std::span<const ValidatorEntry> ValidatorTable() { return kValidators; }
std::span<const DetailTextEntry> DetailTextTable() { return kDetailTexts; }
