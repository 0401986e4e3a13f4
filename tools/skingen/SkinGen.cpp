// Draws every skin image of the configuration package in one visual style:
// a blue title band over light panels, white cards with thin grey borders,
// one accent blue for what is active or selected, simple line pictograms.
// Sizes follow the windows that draw the images: nine-grid frames whose
// corner cells carry the caption and the pure-green region key, caption
// buttons and picture buttons on magenta (their transparent colour), the
// device panel's 253 x 60 cell frames and 44 x 44 icons with alpha.
//
//   skingen --out DIR --editions General,DedeDidiv,... --sheet sheet.png
//
// Writes DIR/<folder>/<name>.bmp|png and a contact sheet of all of them.
// Images that carry words are drawn twice: in Chinese there, and in English
// as DIR/EN/<folder>/<name>, which the program takes when its interface
// language is English.
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QMap>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// ---- palette ----
const QColor kHeadTop(0x1F, 0x5F, 0xAF);
// The title band shades row by row from kHeadTop at its first row to kHeadBottom at its last; the
// main and child dialogs draw their side and bottom frames in kHeadBottom, so the frame carries on
// from the band's last row.
const QColor kHeadBottom(0x2E, 0x78, 0xD2);
// kAccent and its shades fill the three states of a plain push button, a menu card and a cell
// frame: a plain button is panel white when normal, kAccentLight under the mouse and kAccentPale
// when pressed.
const QColor kAccent(0x2B, 0x7C, 0xE9);
const QColor kAccentDark(0x1C, 0x5F, 0xB8);
const QColor kAccentLight(0xEA, 0xF3, 0xFF);
const QColor kAccentPale(0xD6, 0xE8, 0xFF);
// The main dialog's body, and the fill behind the menu cards and the corner watermark, so these
// images sit on the same grey-blue.
const QColor kBody(0xF4, 0xF6, 0xF9);
const QColor kPanel(0xFF, 0xFF, 0xFF);
const QColor kBorder(0xD5, 0xDB, 0xE3);
const QColor kLine(0xCA, 0xCC, 0xCF);  // the lines the panel draws (0xCFCCCA)
const QColor kText(0x33, 0x3A, 0x45);
const QColor kMuted(0x8A, 0x93, 0xA0);
const QColor kTabBand(0xF2, 0xF3, 0xF4);  // the menu's left band (0xF4F3F2)
const QColor kRed(0xE0, 0x43, 0x43);
const QColor kRedDark(0xB8, 0x32, 0x32);
const QColor kGreen(0x2E, 0xA4, 0x4F);
const QColor kOrange(0xF2, 0x8C, 0x28);
const QColor kRegionKey(0x00, 0xFF, 0x00);  // dialog region key
// Button canvases start in this colour, and keyOutside repaints every pixel outside the rounded
// frame with it exactly, so only the rounded button remains once the key is cut away.
const QColor kButtonKey(0xFF, 0x00, 0xFF);  // picture-button transparent colour

// Every word drawn in Chinese uses this face. The Latin face draws the "DiskRecovery" wordmark in
// both languages, every English word and the contact sheet's labels.
const char* kCjkFace = "WenQuanYi Micro Hei";
const char* kLatinFace = "DejaVu Sans";

constexpr int kHeaderHeight = 83;   // the main window's pages start at y 83
constexpr int kCaptionHeight = 35;  // dialog titles are centred in 35 pixels
constexpr int kFooterHeight = 33;   // below the pages of the main window

// One output image and its path below the output folder; save() writes it as PNG when the name
// ends in ".png" and as BMP otherwise.
struct Skin {
    QString name;  // package path below the brand folder
    QImage image;
};

// Every draw function appends here. main writes the list in order after all drawing is done, and
// the contact sheet lays it out in the same order.
std::vector<Skin> skins;

// Names are not checked for repeats: if a name were added twice, both would be written and the
// later one would be left on disk.
void add(const QString& name, const QImage& image) { skins.push_back({name, image}); }

// The words drawn into the images, per interface language.
struct SkinWords {
    QString folder;  // "" for Chinese, the images' own place; "EN/" for English
    // The font family for every word of this language that the images carry.
    const char* face;
    // countdownBefore sits to the left of the digit the window draws and countdownAfter to its
    // right; drawSplash places both.
    QString splashTagline, splashNote, splashStart, splashHelp, countdownBefore, countdownAfter;
    QStringList menuCards;  // deleted, partition, device files, tutorial
    // drawButtons reads buttons[i] for the i-th entry of its own table, so this list needs at
    // least as many entries as that table, 13, and in the same order.
    QStringList buttons;    // in drawButtons' order
    // Keyed by the edition names given with --editions. main looks an edition up with
    // defaultSubtitle as the fallback, so an edition missing here still gets a banner.
    QMap<QString, QString> subtitles;
    QString defaultSubtitle;
};

// folder stays empty, so the Chinese images go straight into their package folders.
SkinWords chineseWords() {
    SkinWords w;
    w.face = kCjkFace;
    w.splashTagline = "找回删除、格式化和丢失的文件";
    w.splashNote = "只读取需要恢复的磁盘，恢复的文件请保存到其他磁盘或分区。";
    w.splashStart = "立即进入";
    w.splashHelp = "使用教程";
    w.countdownBefore = "将在";
    w.countdownAfter = "秒后进入软件，空格键暂停";
    w.menuCards = {"恢复删除的文件", "恢复分区的文件", "恢复设备的文件", "软件使用教程"};
    // "视频教程" appears twice because drawButtons has two video buttons, the link and the large
    // button. Each needs its own slot to keep the count at 13.
    w.buttons = {"视频教程", "在线客服", "开始恢复", "视频教程", "专家服务", "加载镜像", "刷新",
                 "返回",     "扫描",     "暂停",     "保存",     "帮助",     "恢复"};
    w.subtitles = {
        {"General", "数据恢复 · 删除、格式化、分区丢失"}, {"DedeDidiv", "磁盘镜像 · 逐扇区备份设备"},
        {"MovVideo", "MP4/MOV 视频碎片重组恢复"},         {"MtsVideo", "MTS 视频碎片重组恢复"},
        {"PhotoRecovery", "数码照片恢复"},                {"VideoRecovery", "视频文件恢复"},
        {"UsbRepair", "U盘与存储卡数据恢复"},             {"UsbClone", "U盘镜像与数据恢复"},
    };
    w.defaultSubtitle = "数据恢复";
    return w;
}

// The "EN/" prefix applies only to images that take a SkinWords: banners, menu cards, the splash
// and the push buttons. Tabs, frames and device-panel images are written once, with no prefix.
SkinWords englishWords() {
    SkinWords w;
    w.folder = "EN/";
    w.face = kLatinFace;
    w.splashTagline = "Find deleted, formatted and lost files";
    w.splashNote = "Only reads the disk you recover from. Save the recovered files to another disk or partition.";
    w.splashStart = "Start";
    w.splashHelp = "Tutorial";
    w.countdownBefore = "Starting in";
    w.countdownAfter = "seconds. Space pauses.";
    w.menuCards = {"Deleted files", "Partition files", "Device files", "Tutorial"};
    // As in the Chinese list, "Video tutorial" and "Recover" each fill two slots, matching two
    // entries of the table in drawButtons.
    w.buttons = {"Video tutorial", "Online help", "Recover", "Video tutorial", "Expert", "Load image", "Refresh",
                 "Back",           "Scan",        "Pause",   "Save",           "Help",   "Recover"};
    w.subtitles = {
        {"General", "Data recovery · deleted, formatted, lost partitions"},
        {"DedeDidiv", "Disk imaging · a sector-by-sector copy"},
        {"MovVideo", "MP4/MOV video fragment recovery"},
        {"MtsVideo", "MTS video fragment recovery"},
        {"PhotoRecovery", "Photo recovery"},
        {"VideoRecovery", "Video recovery"},
        {"UsbRepair", "USB drive and memory card recovery"},
        {"UsbClone", "USB drive imaging and recovery"},
    };
    w.defaultSubtitle = "Data recovery";
    return w;
}

// An opaque 32-bit image with no alpha, used for every BMP output.
QImage canvas(int w, int h, const QColor& fill) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

// A fully transparent 32-bit image with alpha, used for the PNG cell icons so that only the tile
// and glyph are opaque.
QImage alphaCanvas(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// The size is set in pixels, not points, so the text takes the same number of pixels in the images
// whatever the screen's resolution.
QFont font(const char* face, int pixels, bool bold = false) {
    QFont f(face);
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// A straight interpolation per channel with t = y / (height - 1). For the 83-row band, row 0 gives
// kHeadTop, row 82 gives kHeadBottom and row 41 lies halfway. A height of 1 or less uses t = 0,
// which avoids dividing by zero.
QColor headColour(int y, int height) {
    const double t = height > 1 ? double(y) / (height - 1) : 0.0;
    return QColor::fromRgbF(kHeadTop.redF() + (kHeadBottom.redF() - kHeadTop.redF()) * t,
                            kHeadTop.greenF() + (kHeadBottom.greenF() - kHeadTop.greenF()) * t,
                            kHeadTop.blueF() + (kHeadBottom.blueF() - kHeadTop.blueF()) * t);
}

// The title band, row by row, so that a banner drawn over it matches exactly.
void paintHead(QImage& img, int height, int x0 = 0, int x1 = -1) {
    // A negative x1 means up to the full width. Only the rows are clipped to the image, so callers
    // must keep x0 and x1 inside the width.
    if (x1 < 0)
        x1 = img.width();
    // A band taller than the image stops at its last row.
    for (int y = 0; y < height && y < img.height(); ++y) {
        const QRgb c = headColour(y, height).rgb();
        // Writes pixels straight into the scan line as 32-bit values, which relies on the RGB32 or
        // ARGB32 formats that canvas and alphaCanvas produce.
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = x0; x < x1; ++x)
            row[x] = c;
    }
}

// Cuts the four corners with a key colour (no antialiasing: a key must be exact).
void keyCorners(QImage& img, int radius, const QColor& key, bool top = true, bool bottom = true) {
    const QRgb k = key.rgb();
    // Only a radius-by-radius square in the top-left corner is tested; each keyed pixel is then
    // mirrored to the other corners. A pixel is keyed when its centre lies outside the circle of
    // the given radius centred at (radius - 0.5, radius - 0.5). With radius 6 that keys (0,0),
    // (1,0) and (0,1) and keeps (2,0), whose squared distance of 9 + 25 = 34 is within 36.
    for (int dy = 0; dy < radius; ++dy) {
        for (int dx = 0; dx < radius; ++dx) {
            const double cx = radius - 0.5, cy = radius - 0.5;
            const double px = dx + 0.5, py = dy + 0.5;
            if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= double(radius) * radius)
                continue;
            const int w = img.width(), h = img.height();
            // top and bottom choose which pair of corners receive the key; drawBanner keys only
            // the top pair.
            if (top) {
                img.setPixel(dx, dy, k);
                img.setPixel(w - 1 - dx, dy, k);
            }
            if (bottom) {
                img.setPixel(dx, h - 1 - dy, k);
                img.setPixel(w - 1 - dx, h - 1 - dy, k);
            }
        }
    }
}

// Fills everything outside a rounded rectangle with the key colour, exactly.
void keyOutside(QImage& img, const QRectF& rect, double radius, const QColor& key) {
    // Tests each pixel's centre against the rounded path, so the result is all or nothing per
    // pixel, with no blended key. The cost is one contains() call per pixel of the image.
    QPainterPath inside;
    inside.addRoundedRect(rect, radius, radius);
    const QRgb k = key.rgb();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (!inside.contains(QPointF(x + 0.5, y + 0.5)))
                img.setPixel(x, y, k);
}

// ---- pictograms: line drawings in a box of side s at (x, y) ----

using Glyph = std::function<void(QPainter&, QRectF, QColor)>;

// Round caps and joins keep the ends and bends of the line pictograms soft at small sizes.
QPen pen(const QColor& c, double w) {
    QPen p(c, w);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// Like every glyph below, each coordinate is a fraction of r.width(), so the box is taken as
// square and its height is ignored. In a 32-pixel box the stroke here is 0.06 × 32 ≈ 1.9 pixels.
void glyphDocument(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    QPainterPath doc;
    doc.moveTo(r.left() + w * 0.22, r.top() + w * 0.08);
    doc.lineTo(r.left() + w * 0.60, r.top() + w * 0.08);
    doc.lineTo(r.left() + w * 0.78, r.top() + w * 0.26);
    doc.lineTo(r.left() + w * 0.78, r.top() + w * 0.92);
    doc.lineTo(r.left() + w * 0.22, r.top() + w * 0.92);
    doc.closeSubpath();
    p.setPen(pen(c, w * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawPath(doc);
    // Three text lines at 0.42, 0.57 and 0.72 of the width, each from 0.33 to 0.67 across.
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(r.left() + w * 0.33, r.top() + w * (0.42 + 0.15 * i)),
                   QPointF(r.left() + w * 0.67, r.top() + w * (0.42 + 0.15 * i)));
}

void glyphRestore(QPainter& p, QRectF r, QColor c) {
    // A circular arrow: bringing something back.
    const double w = r.width();
    p.setPen(pen(c, w * 0.08));
    p.setBrush(Qt::NoBrush);
    QRectF arc = r.adjusted(w * 0.18, w * 0.18, -w * 0.18, -w * 0.18);
    // Qt takes angles in sixteenths of a degree, counter-clockwise from three o'clock. The arc
    // starts at 100° and runs 290°, ending at 30°, which leaves a 70° gap between 30° and 100°.
    p.drawArc(arc, 100 * 16, 290 * 16);
    // The arrow's tip is the arc's start point at 100°. The y term is subtracted because screen y
    // grows downwards while Qt's angles run counter-clockwise.
    QPointF tip(arc.center().x() + arc.width() / 2 * std::cos(100 * M_PI / 180),
                arc.center().y() - arc.height() / 2 * std::sin(100 * M_PI / 180));
    QPainterPath head;
    head.moveTo(tip + QPointF(-w * 0.02, -w * 0.14));
    head.lineTo(tip + QPointF(-w * 0.20, w * 0.02));
    head.lineTo(tip + QPointF(w * 0.04, w * 0.12));
    head.closeSubpath();
    // The head is filled with no outline, and the painter keeps this empty pen and solid brush
    // after the call; callers that draw afterwards set their own pen.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(head);
}

void glyphTrash(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(r.left() + w * 0.18, r.top() + w * 0.24), QPointF(r.left() + w * 0.82, r.top() + w * 0.24));
    p.drawLine(QPointF(r.left() + w * 0.40, r.top() + w * 0.12), QPointF(r.left() + w * 0.60, r.top() + w * 0.12));
    // The body is an open path with no closing side along the top; the lid line drawn above covers
    // that edge.
    QPainterPath can;
    can.moveTo(r.left() + w * 0.26, r.top() + w * 0.30);
    can.lineTo(r.left() + w * 0.32, r.top() + w * 0.90);
    can.lineTo(r.left() + w * 0.68, r.top() + w * 0.90);
    can.lineTo(r.left() + w * 0.74, r.top() + w * 0.30);
    p.drawPath(can);
    p.drawLine(QPointF(r.left() + w * 0.44, r.top() + w * 0.42), QPointF(r.left() + w * 0.45, r.top() + w * 0.78));
    p.drawLine(QPointF(r.left() + w * 0.56, r.top() + w * 0.42), QPointF(r.left() + w * 0.55, r.top() + w * 0.78));
}

void glyphRecycle(QPainter& p, QRectF r, QColor c) {
    // A bin with a returning arrow in it.
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(r.left() + w * 0.18, r.top() + w * 0.20), QPointF(r.left() + w * 0.82, r.top() + w * 0.20));
    QPainterPath can;
    can.moveTo(r.left() + w * 0.24, r.top() + w * 0.28);
    can.lineTo(r.left() + w * 0.30, r.top() + w * 0.92);
    can.lineTo(r.left() + w * 0.70, r.top() + w * 0.92);
    can.lineTo(r.left() + w * 0.76, r.top() + w * 0.28);
    p.drawPath(can);
    // The arrow's box is 0.40 of this one and glyphRestore scales its stroke to its own box, so
    // the arrow is drawn thinner. In a 28-pixel icon the bin's stroke is about 2.0 pixels and the
    // arrow's about 0.9.
    glyphRestore(p, QRectF(r.left() + w * 0.30, r.top() + w * 0.36, w * 0.40, w * 0.40), c);
}

void glyphDrive(QPainter& p, QRectF r, QColor c) {
    // A hard disk seen from the front: a slab with a light.
    const double w = r.width();
    QRectF slab(r.left() + w * 0.10, r.top() + w * 0.30, w * 0.80, w * 0.42);
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(slab, w * 0.08, w * 0.08);
    // The divider sits at 55% of the slab's height, and the light dot is placed at 78%, below it.
    p.drawLine(QPointF(slab.left(), slab.top() + slab.height() * 0.55),
               QPointF(slab.right(), slab.top() + slab.height() * 0.55));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(slab.right() - w * 0.13, slab.top() + slab.height() * 0.78), w * 0.045, w * 0.045);
}

void glyphPartition(QPainter& p, QRectF r, QColor c) {
    // A disk split into slices.
    const double w = r.width();
    QRectF disk = r.adjusted(w * 0.12, w * 0.12, -w * 0.12, -w * 0.12);
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(disk);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The pie starts at 90° (twelve o'clock), and its negative span sweeps 110° clockwise, filling
    // one slice inside the outlined disk.
    p.drawPie(disk.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08), 90 * 16, -110 * 16);
}

void glyphUsb(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    QRectF body(r.left() + w * 0.30, r.top() + w * 0.34, w * 0.40, w * 0.56);
    p.drawRoundedRect(body, w * 0.06, w * 0.06);
    QRectF plug(r.left() + w * 0.38, r.top() + w * 0.10, w * 0.24, w * 0.24);
    p.drawRect(plug);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(QRectF(plug.left() + w * 0.05, plug.top() + w * 0.07, w * 0.04, w * 0.05));
    p.drawRect(QRectF(plug.right() - w * 0.09, plug.top() + w * 0.07, w * 0.04, w * 0.05));
}

void glyphFormat(QPainter& p, QRectF r, QColor c) {
    // A drive with a sweep over it: a formatted volume.
    glyphDrive(p, r.translated(0, -r.height() * 0.12), c);
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    // The sweep line with a short tick at its right end, both at the same stroke width as the
    // drive.
    p.drawLine(QPointF(r.left() + w * 0.20, r.top() + w * 0.86), QPointF(r.left() + w * 0.80, r.top() + w * 0.86));
    p.drawLine(QPointF(r.left() + w * 0.70, r.top() + w * 0.78), QPointF(r.left() + w * 0.80, r.top() + w * 0.86));
}

void glyphMagnifier(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(r.left() + w * 0.14, r.top() + w * 0.14, w * 0.48, w * 0.48));
    // The handle starts at 0.56, just inside the lens's lower-right edge (the lens centre is 0.38
    // and its radius 0.24), and runs to 0.86.
    p.drawLine(QPointF(r.left() + w * 0.56, r.top() + w * 0.56), QPointF(r.left() + w * 0.86, r.top() + w * 0.86));
}

void glyphQuestion(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(w * 0.10, w * 0.10, -w * 0.10, -w * 0.10));
    QPainterPath q;
    q.moveTo(r.left() + w * 0.38, r.top() + w * 0.40);
    q.cubicTo(r.left() + w * 0.38, r.top() + w * 0.24, r.left() + w * 0.62, r.top() + w * 0.24,
              r.left() + w * 0.62, r.top() + w * 0.38);
    q.cubicTo(r.left() + w * 0.62, r.top() + w * 0.48, r.left() + w * 0.50, r.top() + w * 0.48,
              r.left() + w * 0.50, r.top() + w * 0.60);
    p.drawPath(q);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(r.left() + w * 0.50, r.top() + w * 0.73), w * 0.045, w * 0.045);
}

// rounded picks the body's corner radius, 0.12 or 0.05 of the width, and adds a speaker slot at
// the top. drawMenus passes true for the IphoneRecovery and NewApple tabs and false for the two
// Android tabs.
void glyphPhone(QPainter& p, QRectF r, QColor c, bool rounded) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    QRectF body(r.left() + w * 0.28, r.top() + w * 0.08, w * 0.44, w * 0.84);
    p.drawRoundedRect(body, w * (rounded ? 0.12 : 0.05), w * (rounded ? 0.12 : 0.05));
    if (rounded)
        p.drawLine(QPointF(body.center().x() - w * 0.06, body.top() + w * 0.09),
                   QPointF(body.center().x() + w * 0.06, body.top() + w * 0.09));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(body.center().x(), body.bottom() - w * 0.09), w * 0.04, w * 0.04);
}

void glyphExpert(QPainter& p, QRectF r, QColor c) {
    // A headset: someone to talk to.
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    // The band is the upper half of a circle, from 0° to 180°.
    p.drawArc(QRectF(r.left() + w * 0.18, r.top() + w * 0.14, w * 0.64, w * 0.64), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(r.left() + w * 0.14, r.top() + w * 0.44, w * 0.14, w * 0.26), w * 0.04, w * 0.04);
    p.drawRoundedRect(QRectF(r.left() + w * 0.72, r.top() + w * 0.44, w * 0.14, w * 0.26), w * 0.04, w * 0.04);
    p.setPen(pen(c, w * 0.05));
    p.setBrush(Qt::NoBrush);
    // The microphone arm is a quarter arc from 270° to 360°, drawn with a thinner pen than the
    // band.
    p.drawArc(QRectF(r.left() + w * 0.40, r.top() + w * 0.50, w * 0.40, w * 0.36), 270 * 16, 90 * 16);
}

void glyphPlay(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(w * 0.10, w * 0.10, -w * 0.10, -w * 0.10));
    QPainterPath tri;
    tri.moveTo(r.left() + w * 0.42, r.top() + w * 0.33);
    tri.lineTo(r.left() + w * 0.68, r.top() + w * 0.50);
    tri.lineTo(r.left() + w * 0.42, r.top() + w * 0.67);
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(tri);
}

void glyphChat(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    QPainterPath b;
    b.addRoundedRect(QRectF(r.left() + w * 0.12, r.top() + w * 0.18, w * 0.76, w * 0.50), w * 0.14, w * 0.14);
    p.drawPath(b);
    p.drawLine(QPointF(r.left() + w * 0.32, r.top() + w * 0.68), QPointF(r.left() + w * 0.26, r.top() + w * 0.84));
    p.drawLine(QPointF(r.left() + w * 0.26, r.top() + w * 0.84), QPointF(r.left() + w * 0.46, r.top() + w * 0.68));
}

// The same circular arrow as the restore pictogram.
void glyphRefresh(QPainter& p, QRectF r, QColor c) { glyphRestore(p, r, c); }

// Three lines drawn with the pen only, a shaft and two barbs meeting at 0.24 of the width.
// Whatever brush the painter holds has no effect on lines.
void glyphBack(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.09));
    p.drawLine(QPointF(r.left() + w * 0.78, r.center().y()), QPointF(r.left() + w * 0.24, r.center().y()));
    p.drawLine(QPointF(r.left() + w * 0.24, r.center().y()), QPointF(r.left() + w * 0.46, r.top() + w * 0.28));
    p.drawLine(QPointF(r.left() + w * 0.24, r.center().y()), QPointF(r.left() + w * 0.46, r.top() + w * 0.72));
}

// Two filled bars with no outline. The painter is left with no pen afterwards, like the other
// filled glyphs.
void glyphPause(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(r.left() + w * 0.28, r.top() + w * 0.20, w * 0.14, w * 0.60), w * 0.03, w * 0.03);
    p.drawRoundedRect(QRectF(r.left() + w * 0.58, r.top() + w * 0.20, w * 0.14, w * 0.60), w * 0.03, w * 0.03);
}

void glyphSave(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(w * 0.16, w * 0.16, -w * 0.16, -w * 0.16), w * 0.06, w * 0.06);
    p.drawRect(QRectF(r.left() + w * 0.34, r.top() + w * 0.16, w * 0.32, w * 0.20));
    p.drawRect(QRectF(r.left() + w * 0.30, r.top() + w * 0.56, w * 0.40, w * 0.28));
}

void glyphDiscImage(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(w * 0.10, w * 0.10, -w * 0.10, -w * 0.10));
    // The hub's radius is 0.11 of the width, centred in the box.
    p.drawEllipse(QPointF(r.center()), w * 0.11, w * 0.11);
}

void glyphFolder(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    QPainterPath f;
    f.moveTo(r.left() + w * 0.10, r.top() + w * 0.24);
    f.lineTo(r.left() + w * 0.40, r.top() + w * 0.24);
    f.lineTo(r.left() + w * 0.48, r.top() + w * 0.34);
    f.lineTo(r.left() + w * 0.90, r.top() + w * 0.34);
    f.lineTo(r.left() + w * 0.90, r.top() + w * 0.80);
    f.lineTo(r.left() + w * 0.10, r.top() + w * 0.80);
    f.closeSubpath();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawPath(f);
}

void glyphMonitor(QPainter& p, QRectF r, QColor c) {
    const double w = r.width();
    p.setPen(pen(c, w * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(r.left() + w * 0.10, r.top() + w * 0.16, w * 0.80, w * 0.54), w * 0.05, w * 0.05);
    p.drawLine(QPointF(r.center().x(), r.top() + w * 0.70), QPointF(r.center().x(), r.top() + w * 0.84));
    p.drawLine(QPointF(r.left() + w * 0.32, r.top() + w * 0.86), QPointF(r.left() + w * 0.68, r.top() + w * 0.86));
}

// The ring is filled as a solid disk, a translucent white disk (alpha 60) lightens all but its
// outer 16%, and a hub in the ring colour is put back in the centre. The arrow is drawn inset by
// 4% of the width. drawBanner passes a ring of alpha 70, so the band shows through it.
void glyphLogo(QPainter& p, QRectF r, QColor ring, QColor arrow) {
    // The product mark: a disk platter with a returning arrow.
    const double w = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(r);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawEllipse(r.adjusted(w * 0.16, w * 0.16, -w * 0.16, -w * 0.16));
    p.setBrush(ring);
    p.drawEllipse(QPointF(r.center()), w * 0.09, w * 0.09);
    glyphRestore(p, r.adjusted(w * 0.04, w * 0.04, -w * 0.04, -w * 0.04), arrow);
}

// ---- dialog frames ----

void drawMainDialog() {
    // Nine-grid, corners 100 x 100: the 83-pixel title band and the 33-pixel
    // footer sit in the corner cells, the 1-pixel middle row and column are
    // plain body, so any window size keeps the band and footer heights.
    const int s = 201;
    // 201 = 100 + 1 + 100, the two corner cells plus the one-pixel middle row and column.
    QImage img = canvas(s, s, kBody);
    paintHead(img, kHeaderHeight);
    QPainter p(&img);
    // Three-pixel side frames run from the band's bottom to the image's last row, in the band's
    // final colour.
    p.fillRect(0, kHeaderHeight, 3, s - kHeaderHeight, kHeadBottom);
    p.fillRect(s - 3, kHeaderHeight, 3, s - kHeaderHeight, kHeadBottom);
    p.fillRect(3, s - kFooterHeight, s - 6, kFooterHeight - 3, QColor(0xE9, 0xED, 0xF2));
    p.fillRect(3, s - kFooterHeight, s - 6, 1, kBorder);
    p.fillRect(0, s - 3, s, 3, kHeadBottom);
    // The painter is closed before keyCorners writes single pixels, so the key is the last thing
    // written to the image.
    p.end();
    // With radius 6, three pixels are keyed in each corner, as in keyCorners' example.
    keyCorners(img, 6, kRegionKey);
    add("Dlg/MainDlg.bmp", img);
}

void drawChildDialog() {
    // Nine-grid, corners 40 x 40: the 35-pixel caption and a 1-pixel frame.
    const int s = 81;
    QImage img = canvas(s, s, QColor(0xF7, 0xF9, 0xFC));
    paintHead(img, kCaptionHeight);
    QPainter p(&img);
    p.setPen(kHeadBottom);
    // The frame lines start at the caption's bottom row; above that the band itself is the edge.
    p.drawLine(0, kCaptionHeight, 0, s - 1);
    p.drawLine(s - 1, kCaptionHeight, s - 1, s - 1);
    p.drawLine(0, s - 1, s - 1, s - 1);
    p.end();
    // With radius 5, only the very corner pixel of each corner is keyed: the pixel at (1,0) has a
    // squared distance of 9 + 16 = 25, which is not more than 25.
    keyCorners(img, 5, kRegionKey);
    add("Dlg/ChildDlg.bmp", img);
}

void drawDialogCorner() {
    // A quiet watermark in the lower right corner of the device and results pages.
    QImage img = canvas(536, 100, kBody);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor faint(0xE6, 0xEB, 0xF2);
    p.setPen(pen(faint, 10));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(470, 120), 60.0 + 40 * i, 60.0 + 40 * i);
    p.setPen(Qt::NoPen);
    p.setBrush(faint);
    p.drawEllipse(QPointF(470, 120), 26, 26);
    p.end();
    add("Dlg/DlgCorner.bmp", img);
}

enum class CaptionGlyph { Min, Max, Close };

// Writes three images for the glyph, e.g. "Dlg/CloseNormal.bmp", "Dlg/CloseMove.bmp" and
// "Dlg/CloseDown.bmp". The close button's states use red plates, and the others use blue ones.
void drawCaptionButton(CaptionGlyph g, const QString& base) {
    struct State {
        const char* suffix;
        QColor fill;  // invalid: no plate
    };
    const bool close = g == CaptionGlyph::Close;
    const State states[] = {{"Normal", QColor()},
                            {"Move", close ? kRed : QColor(0x4A, 0x8B, 0xE0)},
                            {"Down", close ? kRedDark : kAccentDark}};
    for (const State& st : states) {
        // 32 × 28 pixels filled with the magenta key. The Normal state draws no plate, so apart
        // from its white glyph the whole image is key.
        QImage img = canvas(32, 28, kButtonKey);
        QPainter p(&img);
        if (st.fill.isValid()) {
            // The plate is 28 × 24 pixels, leaving a two-pixel key margin around it.
            p.fillRect(2, 2, 28, 24, st.fill);
        }
        // Antialiasing is off so that each glyph pixel is pure white and no edge pixel blends
        // toward the magenta key.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::white, 2));
        switch (g) {
            case CaptionGlyph::Min:
                p.drawLine(11, 17, 20, 17);
                break;
            case CaptionGlyph::Max:
                p.drawRect(11, 9, 10, 9);
                break;
            case CaptionGlyph::Close:
                p.drawLine(11, 9, 20, 18);
                p.drawLine(20, 9, 11, 18);
                break;
        }
        p.end();
        add("Dlg/" + base + st.suffix + ".bmp", img);
    }
}

// ---- buttons ----

struct ButtonState {
    QString suffix;
    QColor fill, border, text;
    int shift;  // pressed content moves one pixel
};

// A labelled push button on magenta, with rounded corners.
void drawPushButton(const QString& name, int w, int h, const QString& label, const Glyph& glyph, bool primary,
                    const QStringList& suffixes, const SkinWords& words) {
    const ButtonState primaryStates[] = {{suffixes[0], kAccent, kAccentDark, Qt::white, 0},
                                         {suffixes[1], QColor(0x4A, 0x94, 0xF2), kAccent, Qt::white, 0},
                                         {suffixes[2], kAccentDark, kAccentDark, Qt::white, 1}};
    const ButtonState plainStates[] = {{suffixes[0], kPanel, kBorder, kText, 0},
                                       {suffixes[1], kAccentLight, kAccent, kAccentDark, 0},
                                       {suffixes[2], kAccentPale, kAccentDark, kAccentDark, 1}};
    for (int i = 0; i < 3; ++i) {
        const ButtonState& st = primary ? primaryStates[i] : plainStates[i];
        // The canvas starts in the state's fill. After drawing, keyOutside turns the pixels
        // outside the four-pixel rounded corners into the magenta key.
        QImage img = canvas(w, h, st.fill);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Half-pixel offsets put the one-pixel pen on pixel centres, so the border is one crisp
        // pixel wide.
        const QRectF frame(0.5, 0.5, w - 1, h - 1);
        p.setPen(QPen(st.border, 1));
        p.setBrush(st.fill);
        p.drawRoundedRect(frame, 4, 4);
        // The glyph's box is h - 12 pixels, capped at 22: 48 → 22, 32 → 20, 28 → 16, 26 → 14.
        const int g = std::min(h - 12, 22);
        // Longer words get a smaller size rather than running off the button.
        int size = std::max(12, std::min(16, h / 2));
        p.setFont(font(words.face, size));
        // For an 88-wide button with a 20-pixel glyph, the label must fit in 88 - 8 - 26 = 54
        // pixels, and the size drops a pixel at a time until it fits. The loop stops at 9 pixels
        // whether or not the label fits by then.
        while (size > 9 && g + 6 + p.fontMetrics().horizontalAdvance(label) > w - 8)
            p.setFont(font(words.face, --size));
        const int textW = p.fontMetrics().horizontalAdvance(label);
        const int total = g + 6 + textW;
        // Glyph, six-pixel gap and label are centred together. A pressed button moves them one
        // pixel right and, through the glyph box and text rectangle, one pixel down.
        const int x = (w - total) / 2 + st.shift;
        glyph(p, QRectF(x, (h - g) / 2.0 + st.shift, g, g), st.text);
        // Glyphs leave the painter with their own pen, or none, so the text colour is set again
        // here.
        p.setPen(st.text);
        p.drawText(QRect(x + g + 6, st.shift, textW + 2, h), Qt::AlignVCenter | Qt::AlignLeft, label);
        p.end();
        keyOutside(img, QRectF(0, 0, w, h), 4, kButtonKey);
        // For example "EN/Other/ScanU.bmp" for the English Scan button under the mouse.
        add(words.folder + "Other/" + name + st.suffix + ".bmp", img);
    }
}

// The classic menu's large picture buttons: a card with a pictogram and its name.
void drawMenuCard(const QString& base, const QString& label, const Glyph& glyph, const SkinWords& words) {
    struct State {
        const char* suffix;
        QColor fill, border, icon;
        int width, shift;
    };
    // width is the border's pen width: one pixel when normal, two under the mouse or pressed;
    // shift moves the icon and label one pixel when pressed.
    const State states[] = {{"Normal", kPanel, kBorder, kAccent, 1, 0},
                            {"Up", kAccentLight, kAccent, kAccent, 2, 0},
                            {"Down", kAccentPale, kAccentDark, kAccentDark, 2, 1}};
    for (const State& st : states) {
        const int w = 139, h = 184;
        QImage img = canvas(w, h, kBody);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The rectangle is inset by half the pen, so the whole stroke stays inside the image. With
        // width 2 it spans (1, 1) to (138, 183).
        const double half = st.width / 2.0;
        p.setPen(QPen(st.border, st.width));
        p.setBrush(st.fill);
        p.drawRoundedRect(QRectF(half, half, w - st.width, h - st.width), 10, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(st.icon);
        // The disk's centre is (69.5, 68), or (70.5, 69) when pressed. The 52-pixel glyph box sits
        // inside its 40-pixel radius.
        const QPointF centre(w / 2.0 + st.shift, 68 + st.shift);
        p.drawEllipse(centre, 40, 40);
        glyph(p, QRectF(centre.x() - 26, centre.y() - 26, 52, 52), Qt::white);
        p.setPen(kText);
        int size = 16;
        p.setFont(font(words.face, size, true));
        // The bold label starts at 16 pixels and shrinks while it is wider than 127 pixels (139 -
        // 12), stopping at 11.
        while (size > 11 && p.fontMetrics().horizontalAdvance(label) > w - 12)
            p.setFont(font(words.face, --size, true));
        p.drawText(QRect(st.shift, 124 + st.shift, w, 30), Qt::AlignCenter, label);
        p.end();
        // The card is drawn on the body colour; everything outside its ten-pixel rounded corners
        // then becomes the magenta key.
        keyOutside(img, QRectF(0, 0, w, h), 10, kButtonKey);
        // For example "OldMianBtn/SoftHelpDown.bmp", with "EN/" in front for English.
        add(words.folder + "OldMianBtn/" + base + st.suffix + ".bmp", img);
    }
}

// The new menu's tabs: 210 x 60, a pictogram in the left 60 pixels (the
// window draws the tab's text to the right of it).
void drawMenuTab(const QString& base, const Glyph& glyph) {
    // Pass 0 writes the N image, on the band colour with a divider along its bottom row. Pass 1
    // writes the D image, white with a four-pixel accent bar at the left. Tabs carry no words and
    // have no language folder.
    for (int selected = 0; selected < 2; ++selected) {
        QImage img = canvas(210, 60, selected ? kPanel : kTabBand);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        if (selected) {
            p.fillRect(0, 0, 4, 60, kAccent);
        } else {
            p.fillRect(0, 59, 210, 1, QColor(0xE4, 0xE6, 0xE9));
        }
        glyph(p, QRectF(16, 14, 32, 32), selected ? kAccent : kMuted);
        p.end();
        add("NewMainBtn/" + base + (selected ? "D" : "N") + ".bmp", img);
    }
}

// ---- device panel ----

void drawDevicePanel() {
    struct Frame {
        const char* name;
        QColor fill, border;
    };
    // DevNormal's border is the same white as its fill, so its frame is invisible. The other two
    // frames show a blue outline.
    const Frame frames[] = {{"DevNormal", kPanel, kPanel},
                            {"DevOver", QColor(0xF0, 0xF6, 0xFF), QColor(0xBB, 0xD6, 0xFA)},
                            {"DevSel", QColor(0xDC, 0xEB, 0xFF), QColor(0x5B, 0x9B, 0xEA)}};
    for (const Frame& f : frames) {
        QImage img = canvas(253, 60, kPanel);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(f.border, 1));
        p.setBrush(f.fill);
        // The rounded frame runs from 2.5 to 249.5 across and to 57.5 down, leaving a white margin
        // around the cell.
        p.drawRoundedRect(QRectF(2.5, 2.5, 247, 55), 5, 5);
        p.end();
        add(QString("Dev/") + f.name + ".bmp", img);
    }

    QImage track = canvas(189, 15, kPanel);
    {
        QPainter p(&track);
        p.setPen(QColor(0xC9, 0xCE, 0xD6));
        p.setBrush(QColor(0xEE, 0xF1, 0xF5));
        // With the default one-pixel pen, the rectangle's outline covers columns 0 to 188 and rows
        // 0 to 14, the full edge of the 189 × 15 image.
        p.drawRect(0, 0, 188, 14);
    }
    add("Dev/PartSize.bmp", track);

    QImage used = canvas(185, 11, kAccent);
    for (int y = 0; y < 11; ++y) {
        // Each row darkens slightly: row 0 is (0.30, 0.56, 0.91) and row 10 is (0.18, 0.44, 0.81).
        // Each colour is written across all 185 pixels of its row.
        const QColor c = QColor::fromRgbF(0.30 - 0.12 * y / 10.0, 0.56 - 0.12 * y / 10.0, 0.91 - 0.10 * y / 10.0);
        for (int x = 0; x < 185; ++x)
            used.setPixel(x, y, c.rgb());
    }
    add("Dev/PartUse.bmp", used);

    // Fold glyphs, 10 x 10 each: open, open under the mouse, folded, folded under the mouse.
    QImage strip = canvas(40, 10, kPanel);
    {
        QPainter p(&strip);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Cell i starts at x = 10·i. Cells 0 and 1 hold a downward triangle, cells 2 and 3 a
        // rightward one. Odd cells use the accent colour and even cells the muted grey.
        for (int i = 0; i < 4; ++i) {
            p.setBrush(i % 2 ? kAccent : kMuted);
            const double x = i * 10;
            QPainterPath tri;
            if (i < 2) {
                tri.moveTo(x + 1.5, 3);
                tri.lineTo(x + 8.5, 3);
                tri.lineTo(x + 5, 7.5);
            } else {
                tri.moveTo(x + 3, 1.5);
                tri.lineTo(x + 7.5, 5);
                tri.lineTo(x + 3, 8.5);
            }
            tri.closeSubpath();
            p.drawPath(tri);
        }
    }
    add("Dev/ShowDev.bmp", strip);

    // The header's hover ends: the window joins them with lines at its top and bottom.
    for (int right = 0; right < 2; ++right) {
        // The left end is 91 pixels wide and the right end 31.
        const int w = right ? 31 : 91;
        QImage img = canvas(w, 27, kPanel);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kLine, 1));
        p.setBrush(QColor(0xF5, 0xF8, 0xFC));
        // The rounded rectangle is 20 pixels wider than the image. For the right end it starts
        // 20.5 pixels to the left, so each image shows the rounded corners of one side only: the
        // left image its left corners, the right image its right corners.
        const QRectF r = right ? QRectF(-20.5, 0.5, w + 20, 26) : QRectF(0.5, 0.5, w + 20, 26);
        p.drawRoundedRect(r, 6, 6);
        p.end();
        add(QString("Dev/ShowDevBtn") + (right ? "Right" : "Left") + ".bmp", img);
    }

    // Cell icons, 44 x 44 with alpha, on a soft tile.
    struct Icon {
        const char* name;
        QColor tile;
        Glyph glyph;
    };
    const Icon icons[] = {
        {"PartIco", kAccent, glyphDrive},
        {"PartSpace", kMuted, glyphPartition},
        {"DiskIco", QColor(0x3D, 0x4A, 0x5C), glyphDrive},
        {"LoadScanSaveIco", kOrange, glyphSave},
        {"LoadImgIco", QColor(0x7A, 0x5C, 0xD6), glyphDiscImage},
        {"SetScanLocalIco", QColor(0xE8, 0xA3, 0x17), glyphFolder},
        {"SetScanDesktopIco", QColor(0x1F, 0x9E, 0xA8), glyphMonitor},
        {"SetScanRecycleIco", kGreen, glyphRecycle},
    };
    // Each icon is a 40 × 40 tile inset two pixels on a transparent canvas, with a white 28-pixel
    // glyph. The ".png" names make save() write PNG, which keeps the alpha.
    for (const Icon& icon : icons) {
        QImage img = alphaCanvas(44, 44);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(icon.tile);
        p.drawRoundedRect(QRectF(2, 2, 40, 40), 9, 9);
        icon.glyph(p, QRectF(8, 8, 28, 28), Qt::white);
        p.end();
        add(QString("Dev/") + icon.name + ".png", img);
    }
}

// ---- banners, splash, backgrounds ----

void drawBanner(const QString& edition, const QString& subtitle, const SkinWords& words) {
    // Drawn at (0, 0) over the title band, so it repeats the band exactly.
    QImage img = canvas(700, kHeaderHeight, kHeadTop);
    paintHead(img, kHeaderHeight);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    glyphLogo(p, QRectF(18, 17, 48, 48), QColor(255, 255, 255, 70), Qt::white);
    p.setPen(Qt::white);
    p.setFont(font(kLatinFace, 28, true));
    // The wordmark uses the Latin face in both languages; only the subtitle below it takes the
    // language's face.
    p.drawText(QRect(78, 14, 600, 36), Qt::AlignLeft | Qt::AlignVCenter, "DiskRecovery");
    p.setPen(QColor(0xD4, 0xE6, 0xFF));
    p.setFont(font(words.face, 15));
    p.drawText(QRect(80, 50, 600, 22), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
    p.end();
    // Only the top corners are keyed here; the loop below then repaints the top-right six-by-six
    // square with the band colour.
    keyCorners(img, 6, kRegionKey, true, false);
    // Only the top-left corner belongs to the window's outline.
    for (int y = 0; y < 6; ++y)
        for (int x = 694; x < 700; ++x)
            img.setPixel(x, y, headColour(y, kHeaderHeight).rgb());
    // For example "Banner/General.bmp" and "EN/Banner/General.bmp". No banner is drawn for an
    // edition not given on the command line.
    add(words.folder + "Banner/" + edition + ".bmp", img);
}

void drawSplash(const SkinWords& words) {
    // 720 x 520; the window draws a countdown digit at (210, 458)-(227, 486);
    // a click in (91, 364)-(345, 433) starts at once, in (373, 364)-(626, 433)
    // opens the help page.
    QImage img(720, 520, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient bg(0, 0, 0, 520);
    bg.setColorAt(0, QColor(0x17, 0x3F, 0x7A));
    bg.setColorAt(1, QColor(0x0E, 0x27, 0x4D));
    p.fillRect(img.rect(), bg);
    // Five faint rings (alpha 18, 18-pixel pen) centred at (640, 80), with radii from 80 to 300.
    p.setPen(QPen(QColor(255, 255, 255, 18), 18));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(640, 80), 80.0 + 55 * i, 80.0 + 55 * i);
    glyphLogo(p, QRectF(92, 96, 110, 110), QColor(255, 255, 255, 60), Qt::white);
    p.setPen(Qt::white);
    p.setFont(font(kLatinFace, 44, true));
    p.drawText(QRect(224, 100, 480, 60), Qt::AlignLeft | Qt::AlignVCenter, "DiskRecovery");
    p.setPen(QColor(0xBF, 0xD8, 0xFF));
    p.setFont(font(words.face, 20));
    p.drawText(QRect(226, 160, 480, 34), Qt::AlignLeft | Qt::AlignVCenter, words.splashTagline);
    p.setFont(font(words.face, 15));
    p.setPen(QColor(0x9F, 0xB8, 0xDC));
    // The note wraps within a 540 × 60 box; a longer note is cut off at the box.
    p.drawText(QRect(92, 250, 540, 60), Qt::AlignLeft | Qt::TextWordWrap, words.splashNote);

    // These rectangles match the click regions in the comment above: 91 + 254 = 345 and 364 + 69 =
    // 433 for start, and 373 + 253 = 626 for help.
    const QRectF start(91, 364, 254, 69), help(373, 364, 253, 69);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    // Each button is drawn two pixels inside its click region. Start is a filled accent plate and
    // help an outline only.
    p.drawRoundedRect(start.adjusted(2, 2, -2, -2), 8, 8);
    p.setPen(QPen(QColor(255, 255, 255, 150), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(help.adjusted(2, 2, -2, -2), 8, 8);
    p.setFont(font(words.face, 22, true));
    // The 32-pixel glyph sits 19 pixels down in the 69-pixel button, close to its middle, and the
    // text starts 86 pixels from the left edge.
    glyphPlay(p, QRectF(start.left() + 44, start.top() + 19, 32, 32), Qt::white);
    p.setPen(Qt::white);
    p.drawText(start.adjusted(86, 0, 0, 0).toRect(), Qt::AlignLeft | Qt::AlignVCenter, words.splashStart);
    glyphQuestion(p, QRectF(help.left() + 44, help.top() + 19, 32, 32), Qt::white);
    p.setPen(Qt::white);
    p.drawText(help.adjusted(86, 0, 0, 0).toRect(), Qt::AlignLeft | Qt::AlignVCenter, words.splashHelp);

    p.setFont(font(words.face, 15));
    p.setPen(QColor(0x9F, 0xB8, 0xDC));
    // The lead-in text is right-aligned to end at x 207, three pixels before the countdown digit
    // at 210. The rest of the sentence starts at 231, four pixels after the digit ends at 227.
    p.drawText(QRect(91, 458, 116, 28), Qt::AlignRight | Qt::AlignVCenter, words.countdownBefore);
    p.drawText(QRect(231, 458, 300, 28), Qt::AlignLeft | Qt::AlignVCenter, words.countdownAfter);
    p.end();
    add(words.folder + "Other/Splash.bmp", img);
}

void drawBackgrounds() {
    // Panels behind the mode descriptions and the file dialogs.
    QImage desc = canvas(660, 380, kPanel);
    {
        QPainter p(&desc);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, 380);
        g.setColorAt(0, QColor(0xF7, 0xFA, 0xFF));
        g.setColorAt(1, kPanel);
        p.fillRect(desc.rect(), g);
        p.setPen(QPen(QColor(0xE6, 0xEE, 0xFA), 14));
        p.setBrush(Qt::NoBrush);
        // The rings are centred at the panel's lower-right corner (640, 380), so only their
        // upper-left quarter arcs show.
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(640, 380), 90.0 + 50 * i, 90.0 + 50 * i);
    }
    add("Other/DescBg.bmp", desc);

    QImage file = canvas(600, 420, QColor(0xF7, 0xF9, 0xFC));
    {
        QPainter p(&file);
        // A 48-pixel light header with a border line on row 48. The 32-pixel document glyph at y 8
        // is centred in it (8 + 16 = 24).
        p.fillRect(0, 0, 600, 48, kAccentLight);
        p.fillRect(0, 48, 600, 1, kBorder);
        p.setRenderHint(QPainter::Antialiasing);
        glyphDocument(p, QRectF(14, 8, 32, 32), kAccent);
    }
    add("Other/FileDlgBg.bmp", file);
}

void drawButtons(const SkinWords& words) {
    // The three suffixes drawPushButton takes, in its order: normal, under the mouse, pressed.
    const QStringList nud = {"N", "U", "D"};
    struct Button {
        const char* name;
        int w, h;
        Glyph glyph;
        bool primary;
    };
    // Entry i takes its label from words.buttons[i], so this table and both word lists must keep
    // the same order and length.
    const Button buttons[] = {
        {"HelpVideoLink", 120, 26, glyphPlay, false}, {"QQ", 100, 28, glyphChat, false},
        {"BeginRecovery", 160, 48, glyphRestore, true}, {"HelpVideoBtn", 160, 48, glyphPlay, false},
        {"Expert", 160, 48, glyphExpert, false},       {"LoadImg", 88, 32, glyphDiscImage, false},
        {"Refresh", 88, 32, glyphRefresh, false},      {"Back", 88, 32, glyphBack, false},
        {"Scan", 88, 32, glyphMagnifier, true},        {"PauseScan", 88, 32, glyphPause, false},
        {"SaveScan", 88, 32, glyphSave, false},        {"Help", 88, 32, glyphQuestion, false},
        {"Recovery", 88, 32, glyphRestore, true},
    };
    for (int i = 0; i < int(std::size(buttons)); ++i) {
        const Button& b = buttons[i];
        drawPushButton(b.name, b.w, b.h, words.buttons[i], b.glyph, b.primary, nud, words);
    }
}

void drawMenuCards(const SkinWords& words) {
    // Adapts glyphTrash to the Glyph signature; it draws only the bin.
    auto trashRestore = [](QPainter& p, QRectF r, QColor c) {
        glyphTrash(p, r, c);
    };
    // menuCards needs four entries, one per card, in this order.
    drawMenuCard("DelFileRecovery", words.menuCards[0], trashRestore, words);
    drawMenuCard("PartFileRecovery", words.menuCards[1], glyphPartition, words);
    drawMenuCard("DiskFileRecovery", words.menuCards[2], glyphDrive, words);
    drawMenuCard("SoftHelp", words.menuCards[3], glyphQuestion, words);
}

// None of these images carry words, so main calls this once, outside the language loop.
void drawMenus() {
    drawMenuTab("NewAllRecovery", glyphMagnifier);
    drawMenuTab("NewDelRecovery", glyphTrash);
    drawMenuTab("NewFormatRecovery", glyphFormat);
    drawMenuTab("NewUsbRecovery", glyphUsb);
    drawMenuTab("NewRecycleRecovery", glyphRecycle);
    drawMenuTab("NewDiskRecovery", glyphPartition);
    drawMenuTab("NewHelp", glyphExpert);
    // glyphPhone takes a fourth argument, so these lambdas bind it and fit the three-argument
    // Glyph type.
    auto phone = [](QPainter& p, QRectF r, QColor c) { glyphPhone(p, r, c, false); };
    auto roundPhone = [](QPainter& p, QRectF r, QColor c) { glyphPhone(p, r, c, true); };
    drawMenuTab("AndroidRecovery", phone);
    drawMenuTab("IphoneRecovery", roundPhone);
    drawMenuTab("NewAndroid", phone);
    drawMenuTab("NewApple", roundPhone);
}

// ---- output ----

bool save(const QString& root, const Skin& s) {
    const QString path = root + "/" + s.name;
    // Creates the image's folder first, e.g. OUT/EN/Other. If that fails, it shows up as the save
    // below returning false.
    QDir().mkpath(QFileInfo(path).path());
    // The format follows the name, so every ".bmp" name, and any name that does not end in ".png",
    // is written as BMP.
    const bool png = s.name.endsWith(".png");
    return s.image.save(path, png ? "PNG" : "BMP");
}

QImage contactSheet() {
    // Each cell is 250 pixels square with an 18-pixel label row below, six cells to a row.
    const int cell = 250, label = 18, cols = 6;
    // Rounds up: 100 images give 17 rows and a sheet of 1500 × 4556 pixels (17 × 268).
    const int rows = int((skins.size() + cols - 1) / cols);
    QImage sheet(cols * cell, rows * (cell + label), QImage::Format_RGB32);
    sheet.fill(QColor(0x80, 0x86, 0x8E));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setFont(font(kLatinFace, 11));
    for (std::size_t i = 0; i < skins.size(); ++i) {
        const int x = int(i % cols) * cell, y = int(i / cols) * (cell + label);
        QImage img = skins[i].image;
        // Show the picture at its own size when it fits, else scaled down.
        QSize size = img.size();
        // Only images larger than 240 pixels on either side are shrunk, keeping their aspect
        // ratio. The 720 × 520 splash becomes about 240 × 173; the 253 × 60 cell frames become
        // about 240 × 57.
        if (size.width() > cell - 10 || size.height() > cell - 10)
            size.scale(cell - 10, cell - 10, Qt::KeepAspectRatio);
        // A checkerboard under icons shows their transparency.
        for (int cy = 0; cy < size.height(); cy += 8)
            for (int cx = 0; cx < size.width(); cx += 8)
                p.fillRect(x + 5 + cx, y + 5 + cy, std::min(8, size.width() - cx), std::min(8, size.height() - cy),
                           ((cx + cy) / 8) % 2 ? QColor(0xCC, 0xCC, 0xCC) : QColor(0xFF, 0xFF, 0xFF));
        p.drawImage(QRect(QPoint(x + 5, y + 5), size), img);
        p.setPen(Qt::white);
        // The label shows the image's own size, not the scaled size it is drawn at.
        p.drawText(QRect(x + 4, y + cell, cell - 8, label), Qt::AlignLeft | Qt::AlignVCenter,
                   QString("%1  %2x%3").arg(skins[i].name).arg(img.width()).arg(img.height()));
    }
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QString out, sheet;
    QStringList editions;
    // A flag given as the last argument, with no value after it, is ignored, as is any argument
    // that is not one of the three flags.
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == "--out" && i + 1 < argc)
            out = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--sheet" && i + 1 < argc)
            sheet = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--editions" && i + 1 < argc)
            editions = QString::fromLocal8Bit(argv[++i]).split(',', Qt::SkipEmptyParts);
    }
    // --editions may be left out; then no banners are drawn, and everything else still is.
    if (out.isEmpty() || sheet.isEmpty()) {
        std::fprintf(stderr, "usage: skingen --out DIR --editions A,B --sheet FILE.png\n");
        return 2;
    }

    // Chinese comes first, so the image list and the contact sheet hold the Chinese images before
    // their English copies.
    for (const SkinWords& words : {chineseWords(), englishWords()}) {
        for (const QString& e : editions)
            drawBanner(e, words.subtitles.value(e, words.defaultSubtitle), words);
        drawMenuCards(words);
        drawSplash(words);
        drawButtons(words);
    }
    // The images without words are drawn once, after both languages.
    drawMainDialog();
    drawDialogCorner();
    drawChildDialog();
    drawCaptionButton(CaptionGlyph::Max, "Max");
    drawCaptionButton(CaptionGlyph::Close, "Close");
    drawCaptionButton(CaptionGlyph::Min, "Min");
    drawMenus();
    drawBackgrounds();
    drawDevicePanel();

    // Writing stops at the first image that cannot be saved; the images already written stay on
    // disk, and the exit code is 1.
    for (const Skin& s : skins) {
        if (!save(out, s)) {
            std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(s.name));
            return 1;
        }
    }
    // The sheet is drawn only after every image has been written.
    if (!contactSheet().save(sheet, "PNG")) {
        std::fprintf(stderr, "skingen: cannot write the contact sheet\n");
        return 1;
    }
    // %zu matches the std::size_t that skins.size() returns.
    std::printf("skingen: %zu images\n", skins.size());
    return 0;
}
