// The program's own messages between threads and windows. Values keep the
// numbering of the original window messages (WM_USER = 0x400).
#pragma once

#include <cstdint>

constexpr std::uint32_t WM_USER = 0x0400;

constexpr std::uint32_t WM_PREVIEW_READY = WM_USER + 100;
constexpr std::uint32_t WM_SCANHAND_START = WM_USER + 102;
constexpr std::uint32_t WM_SCANHAND_END = WM_USER + 103;
constexpr std::uint32_t WM_CLASSIFY_DONE = WM_USER + 104;
constexpr std::uint32_t WM_DEVWND_NOTIFY = WM_USER + 120;
constexpr std::uint32_t WM_READ_RETRY = WM_USER + 150;
constexpr std::uint32_t WM_FILEVIEW_SHOWFOLDER = WM_USER + 200;
constexpr std::uint32_t WM_FILEVIEW_CHECKCHANGED = WM_USER + 201;
constexpr std::uint32_t WM_FILEVIEW_RESET = WM_USER + 202;
constexpr std::uint32_t WM_FILEVIEW_MODECHANGED = WM_USER + 203;
constexpr std::uint32_t WM_FILEVIEW_SHOWPARTROOT = WM_USER + 204;
constexpr std::uint32_t WM_FILEVIEW_PARTADDED = WM_USER + 205;
constexpr std::uint32_t WM_FILEVIEW_FOUNDADDED = WM_USER + 206;
constexpr std::uint32_t WM_FILEVIEW_RENAMED = WM_USER + 207;
constexpr std::uint32_t WM_FILEVIEW_CONTENTREADY = WM_USER + 209;
constexpr std::uint32_t WM_CRBTN_UNCHECK = WM_USER + 256;
constexpr std::uint32_t WM_BTN_HOVER = WM_USER + 1000;
constexpr std::uint32_t WM_SKINDLG_MENU = WM_USER + 1001;
constexpr std::uint32_t WM_MEDIA_NOTIFY = 36136;

// A registered view window, as the window layer names it. 0 is no view.
using ViewHandle = std::uint64_t;
