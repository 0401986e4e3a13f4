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
    // Height of the box without the maker's rows (other brands).
    static constexpr int kForeignBrandHeight = 240;

    explicit CAboutDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    // This build's date as "year.month.day" without leading zeros, as
    // FormatBuildDate shows it in the interface language.
    static std::string GetBuildDateText();
    // "31/05/2022" from "2022.5.31" when the language is "EN"; otherwise, or
    // for a date that is not three numbers, the date as stored.
    static std::string FormatBuildDate(const std::string& stored, const std::string& language);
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
