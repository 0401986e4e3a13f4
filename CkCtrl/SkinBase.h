// What a skinned window offers the transparent controls on it: its rendered
// background, rendered first when it is stale.
#pragma once

#include "Platform/Ui/DeviceContext.h"

class CSkinBase {
public:
    virtual ~CSkinBase() = default;
    virtual platform::ui::DeviceContext* GetBkgndDC() = 0;
};
