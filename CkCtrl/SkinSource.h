// Where skin images come from: the configuration package's skin list, looked
// up by package path ("Dlg/ChildDlg.bmp", any letter case). Tests may put
// their own pictures in front of the package.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

// The bytes of a skin image (BMP or PNG file), empty when there is none.
// The bytes stay valid for the whole run.
std::span<const std::byte> GetSkinBytes(std::string_view name);

// Answers every lookup with `source` first (an empty answer falls through
// to the package); an empty function removes it.
using SkinBytesSource = std::function<std::span<const std::byte>(std::string_view name)>;
void SetSkinSourceForTests(SkinBytesSource source);
