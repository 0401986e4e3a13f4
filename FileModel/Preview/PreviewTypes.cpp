/*
 * Sorts FileTypeId values for the preview: which types are shown as pictures, which get a content
 * check, which go to the text view, and which picture format a type is decoded as. It also holds
 * an extension test for files of no known type. The predicates build on one another:
 * IsContentCheckType adds the office types to IsPictureType, which adds fixed picture ids to
 * IsPhotoType.
 */
#include "FileModel/Preview/PreviewTypes.h"

#include <algorithm>
#include <array>
#include <string>

#include "Base/FileTypeId.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"

bool IsPictureType(int typeId) {
    switch (typeId) {
    case FileTypeId::Png: case FileTypeId::Gif: case FileTypeId::Jpeg: case FileTypeId::Psd:
    case FileTypeId::Bmp: case FileTypeId::Wmf: case FileTypeId::Ani: case FileTypeId::Emf: case FileTypeId::Ico:
        return true;
    default:
        return IsPhotoType(typeId);
    }
}

bool IsContentCheckType(int typeId) {
    switch (typeId) {
    case FileTypeId::Doc: case FileTypeId::Docx: case FileTypeId::Xlsx: case FileTypeId::Xls: case FileTypeId::Pptx:
        return true;
    default:
        return IsPictureType(typeId);
    }
}

bool IsDocumentType(int typeId) {
    switch (typeId) {
    case FileTypeId::Doc: case FileTypeId::Docx: case FileTypeId::Xlsx: case FileTypeId::Xls: case FileTypeId::Pptx:
    case FileTypeId::Zip: case FileTypeId::Rar: case FileTypeId::Html: case FileTypeId::Dsw: case FileTypeId::Sln:
    case FileTypeId::Txt: case FileTypeId::Xml:
        return true;
    default:
        // Relies on the source-file ids running contiguously from H to Css in FileTypeId, so any
        // id placed inside that range becomes both a document type and a text type.
        return typeId >= FileTypeId::H && typeId <= FileTypeId::Css;
    }
}

bool IsTextType(int typeId) {
    return typeId == FileTypeId::Html || typeId == FileTypeId::Txt || typeId == FileTypeId::Xml ||
           (typeId >= FileTypeId::H && typeId <= FileTypeId::Css);
}

bool IsTextFileName(std::u16string_view name) {
    static constexpr std::array<std::u16string_view, 18> kTextExtensions = {
        u"txt", u"h", u"c", u"cpp", u"cc", u"cxx", u"php", u"xml", u"wxml",
        u"htm", u"html", u"lua", u"js", u"css", u"inf", u"ini", u"json", u"log"};
    std::u16string extension;
    // GetFileExtLower yields the extension lowered and without its dot, which is how the table
    // holds them. "readme.LOG" gives "log" and matches; a name with no extension returns false.
    if (!GetFileExtLower(name, extension))
        return false;
    return std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) != kTextExtensions.end();
}

ImageFormat TypeToImageFormat(int typeId) {
    switch (typeId) {
    case FileTypeId::Bmp: return kImageBmp;
    case FileTypeId::Gif: return kImageGif;
    case FileTypeId::Jpeg: return kImageJpeg;
    case FileTypeId::Png: return kImagePng;
    case FileTypeId::Ico: return kImageIco;
    case FileTypeId::Tiff: return kImageTiff;
    case FileTypeId::Wmf: case FileTypeId::Emf: return kImageMetafile;
    case FileTypeId::Psd: return kImagePsd;
    case FileTypeId::Cr2: case FileTypeId::Raw: case FileTypeId::Dng: case FileTypeId::Nef: case FileTypeId::Pef:
    case FileTypeId::Crw: case FileTypeId::X3f: case FileTypeId::Sr2: case FileTypeId::Mef: case FileTypeId::Arw:
    case FileTypeId::Orf: case FileTypeId::Raf:
        return kImageRaw;
    // Types with no entry here, such as Ani, fall to kImageUnknown and are detected from their
    // bytes.
    default:
        return kImageUnknown;
    }
}
