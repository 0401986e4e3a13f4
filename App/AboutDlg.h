// The About box: the product's name, version and build date, its web
// address, mail and maker rows from the configuration, and for the maker's
// own brands the support code.
#pragma once

#include <string>

#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/TransparentStatic.h"

class CAboutDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 100;
    // Rows: name, rights holder, website, version, build date, maker, mail,
    // support code.
    static constexpr int kIdName = 1037, kIdRights = 1038, kIdWebsite = 1008, kIdVersion = 1002,
                         kIdBuildDate = 1003, kIdMaker = 1004, kIdMail = 1005, kIdServeCode = 1006;
    // Height of the box without the maker's rows (other brands): the
    // resource's 240 pixels and the 12 its rows moved down from the title bar.
    static constexpr int kForeignBrandHeight = 252;

    explicit CAboutDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    // This build's date as FormatBuildDate shows it.
    static std::string GetBuildDateText();
    // "2022-05-31" from "2022.5.31", in both languages the form the results
    // lists give their times in; a date that is not three numbers as stored.
    static std::string FormatBuildDate(const std::string& stored);
    // The date the compiler gives this file, as "year.month.day".
    static std::string StoredBuildDate();
    void OnBnClickedOk();
    // Moves the rows shown up, in their order, over the places of the rows
    // left out.
    void StackRows();
    // Widens the box for rows its resource width would cut.
    void GrowForRows();

    CTransparentStatic* Row(int id);

private:
    CTransparentStatic name_, version_, buildDate_, website_, mail_, rights_, maker_, serveCode_;
    CSkinButton ok_;
};
