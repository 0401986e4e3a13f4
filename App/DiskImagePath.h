// The imaging edition's choice of the image file: a save dialog, the
// overwrite question, a test write, the free space the image needs, and a
// refusal of any place on the device being copied. The chosen path becomes
// the run's image path and is kept in "ClonePath.txt".
#pragma once

#include <cstdint>
#include <string>

#include "Base/PartInfo.h"

class QWidget;

// True when a path was chosen and accepted. Every refusal is told with a
// message box (one OK button); a cancelled dialog or a "No" to overwriting
// is not.
bool ChooseDiskImagePath(std::uint64_t imageBytes, const std::string& defaultName, const CPartInfo& source,
                         QWidget* parent = nullptr);
