#include "FileModel/Preview/PreviewTypes.h"

#include <algorithm>
#include <array>
#include <string>

#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"

bool IsPictureType(int typeId) {
    switch (typeId) {
    case 44: case 45: case 46: case 47: case 48: case 76: case 85: case 132: case 162:
        return true;
    default:
        return IsPhotoType(typeId);
    }
}

bool IsContentCheckType(int typeId) {
    switch (typeId) {
    case 36: case 37: case 38: case 87: case 89:
        return true;
    default:
        return IsPictureType(typeId);
    }
}

bool IsDocumentType(int typeId) {
    switch (typeId) {
    case 36: case 37: case 38: case 87: case 89: case 61: case 62: case 79: case 80: case 81: case 161: case 163:
        return true;
    default:
        return typeId >= 165 && typeId <= 171;
    }
}

bool IsTextType(int typeId) {
    return typeId == 79 || typeId == 161 || typeId == 163 || (typeId >= 165 && typeId <= 171);
}

bool IsTextFileName(std::u16string_view name) {
    static constexpr std::array<std::u16string_view, 18> kTextExtensions = {
        u"txt", u"h", u"c", u"cpp", u"cc", u"cxx", u"php", u"xml", u"wxml",
        u"htm", u"html", u"lua", u"js", u"css", u"inf", u"ini", u"json", u"log"};
    std::u16string extension;
    if (!GetFileExtLower(name, extension))
        return false;
    return std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) != kTextExtensions.end();
}

ImageFormat TypeToImageFormat(int typeId) {
    switch (typeId) {
    case 48: return kImageBmp;
    case 45: return kImageGif;
    case 46: return kImageJpeg;
    case 44: return kImagePng;
    case 162: return kImageIco;
    case 51: return kImageTiff;
    case 76: case 132: return kImageMetafile;
    case 47: return kImagePsd;
    case 49: case 50: case 52: case 92: case 98: case 99: case 100: case 101: case 102: case 103: case 104: case 144:
        return kImageRaw;
    default:
        return kImageUnknown;
    }
}
