// Draws the program's pictures: icons, logos, the splash screen, the tray
// menu's artwork, the schematic payment slips and the cursor animation, and the
// small indicator pictures of the style sheet.
//
//   zalto-assetgen OUTDIR
//
// writes OUTDIR/images/... and OUTDIR/qss_icons/... . Everything is painted
// with QPainter from shapes and the Open Sans and OCR-B fonts, so the output
// depends only on this file and the fonts.
#include "gifwriter.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// kAccent also goes into the cursor animation's palette through kAccent.rgb(), whereas the palette
// repeats the values of kDarkGrey and kRed as literals. A change to one of those two has to be
// made there as well.
const QColor kAccent(0xff, 0xa8, 0x14);
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kGrey(0xcc, 0xcc, 0xcc);
const QColor kDarkGrey(0x55, 0x55, 0x55);
const QColor kRed(0xd9, 0x34, 0x2b);

// Set once by main before anything is drawn; save and cursorAnimation put it in front of their
// relative paths.
QString gOut;
// Goes from false to true on a failed write and is never reset. One bad path therefore does not
// stop the remaining pictures, but main still ends with status 1.
bool gFailed = false;
// Only starting values: main replaces both with the family names that the loaded font files
// report, and keeps these if a file reports none.
QString gSans = QStringLiteral("Open Sans");
QString gOcr = QStringLiteral("OCR B");

// Makes an image that is transparent unless a fill is given. The premultiplied format is the one
// QPainter blends in most directly; save converts it on the way out.
QImage canvas(int w, int h, const QColor &fill = Qt::transparent)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size alone holds uninitialised memory, so without this fill, leftovers
    // would show wherever a drawing leaves pixels untouched.
    image.fill(fill);
    return image;
}

// Writes one picture below gOut, making its folder on the way, so callers can name a new subfolder
// without preparing it. Failure is reported on stderr and kept in gFailed instead of being
// returned.
void save(const QImage &image, const QString &relative)
{
    const QString path = gOut + QLatin1Char('/') + relative;
    // mkpath also succeeds when the folder already exists. Its result is not needed here, because
    // a folder that could not be made shows up as a failed save just below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        gFailed = true;
    }
}

// Runs draw with a painter that lives only for this call, so painting has ended by the time the
// caller saves or returns the image. Each call starts with Qt's default pen and no brush; nothing
// set in an earlier paint carries over.
void paint(QImage &image, const std::function<void(QPainter &)> &draw)
{
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    draw(p);
}

// Sizes are in pixels, not points, so the result does not depend on the screen's resolution.
// Rounding could give 0, which setPixelSize does not accept, hence the lower bound of 1. Hinting
// is off so that letter shapes are not bent to the pixel grid.
QFont sans(qreal pixels, bool bold = false)
{
    QFont f(gSans);
    f.setPixelSize(qMax(1, qRound(pixels)));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// A small picture of one stroked line (arrows and chevrons).
QImage strokeIcon(int size, const QColor &colour, qreal width, const QPolygonF &line)
{
    QImage image = canvas(size, size);
    paint(image, [&](QPainter &p) {
        // Round caps and joins reach half the stroke width past the points, so callers keep their
        // points at least that far from the edge: with width 1.6, a point at x = 1.5 paints from x
        // = 0.7.
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(line);
    });
    return image;
}

// The product mark: an orange rounded square holding a white "Z" crossed by a
// scan stroke.
void drawMark(QPainter &p, const QRectF &r)
{
    // Every measure below is a fraction of the width, so r has to be square for the mark to keep
    // its shape and stay centred.
    const qreal s = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawRoundedRect(r, s * 0.2, s * 0.2);
    QPainterPath z;
    // The margins match on opposite sides: 0.24 + 0.52 + 0.24 across and 0.22 + 0.56 + 0.22 down.
    // For the 120-pixel mark at (4, 4), the letter runs from x = 32.8 to 95.2 and from y = 30.4 to
    // 97.6.
    const qreal l = r.left() + s * 0.24, t = r.top() + s * 0.22;
    const qreal w = s * 0.52, h = s * 0.56, bar = s * 0.13;
    // One closed outline of ten corners: along the top bar, down the diagonal's right edge, round
    // the bottom bar, and back up the diagonal's left edge. The factor 1.5 on bar sets how thick
    // the diagonal is.
    z.moveTo(l, t);
    z.lineTo(l + w, t);
    z.lineTo(l + w, t + bar);
    z.lineTo(l + bar * 1.5, t + h - bar);
    z.lineTo(l + w, t + h - bar);
    z.lineTo(l + w, t + h);
    z.lineTo(l, t + h);
    z.lineTo(l, t + h - bar);
    z.lineTo(l + w - bar * 1.5, t + bar);
    z.lineTo(l, t + bar);
    z.closeSubpath();
    p.setBrush(kWhite);
    p.drawPath(z);
    // Small marks go without the scan stroke, which would cover too much of the letter. The test
    // is on the rectangle, not on the picture: windowIcons passes size - 1, so the 24-pixel icon
    // has s = 23 and gets no stroke, while the 32-pixel one has s = 31 and does.
    if (s >= 24) {
        p.setPen(QPen(kBlack, qMax<qreal>(1.0, s * 0.035), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(r.left() + s * 0.12, r.top() + s * 0.5), QPointF(r.right() - s * 0.12, r.top() + s * 0.5));
    }
}

// Writes two sets of the same mark, one to images/ for the program and one to icons/ for the
// desktop. Sizes present in both lists give identical drawings under different names.
void windowIcons()
{
    for (int size : {16, 32, 48, 128}) {
        QImage image = canvas(size, size);
        // The rectangle runs from 0.5 to size - 0.5, which leaves half a pixel free on each side
        // so that the smoothed edge is not cut off at the border.
        paint(image, [&](QPainter &p) { drawMark(p, QRectF(0.5, 0.5, size - 1, size - 1)); });
        save(image, QStringLiteral("images/Zalto_%1.png").arg(size));
    }
    // The desktop's icon theme sizes, installed beside the menu entry.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image = canvas(size, size);
        paint(image, [&](QPainter &p) { drawMark(p, QRectF(0.5, 0.5, size - 1, size - 1)); });
        save(image, QStringLiteral("icons/zalto_%1.png").arg(size));
    }
    QImage logo = canvas(128, 128);
    paint(logo, [](QPainter &p) { drawMark(p, QRectF(4, 4, 120, 120)); });
    save(logo, QStringLiteral("images/product_logo_128.png"));
}

// Left-aligned and centred vertically in r, so the letter size can change without moving the
// text's middle line. It replaces the painter's pen and font and does not restore them.
void wordmark(QPainter &p, const QRectF &r, const QColor &text, qreal pixels)
{
    p.setPen(text);
    p.setFont(sans(pixels, true));
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Zalto II"));
}

// A black banner with the mark, the product name and an orange line.
QImage banner(const QSize &size, const QRectF &mark, const QRectF &word, qreal pixels, const QRectF &line)
{
    // The black fill makes banners opaque, unlike most canvases here. The splash screen and the
    // tray menu's header share this layout and differ only in the rectangles and the letter size
    // they pass.
    QImage image = canvas(size.width(), size.height(), kBlack);
    paint(image, [&](QPainter &p) {
        drawMark(p, mark);
        wordmark(p, word, kWhite, pixels);
        p.fillRect(line, kAccent);
    });
    return image;
}

void logos()
{
    // Maker's logo, drawn on the black dialogs: white name, orange bar.
    QImage maker = canvas(220, 70);
    paint(maker, [](QPainter &p) {
        p.setPen(kWhite);
        p.setFont(sans(34, true));
        p.drawText(QRectF(0, 0, 220, 56), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("trevalon"));
        // The bar ends at 120 + 100 = 220, the right edge of the canvas, flush with the
        // right-aligned name above it.
        p.fillRect(QRectF(120, 58, 100, 5), kAccent);
    });
    save(maker, QStringLiteral("images/logo-trevalon.png"));

    // Logo of the program's own window (light background).
    QImage window = canvas(220, 64);
    // The background stays transparent and the name is black, so this logo needs something light
    // behind it.
    paint(window, [](QPainter &p) {
        drawMark(p, QRectF(4, 4, 56, 56));
        wordmark(p, QRectF(72, 0, 148, 64), kBlack, 30);
    });
    save(window, QStringLiteral("images/logo_dorvane.png"));

    save(banner(QSize(480, 280), QRectF(40, 70, 120, 120), QRectF(185, 70, 280, 120), 54, QRectF(40, 225, 400, 4)),
         QStringLiteral("images/splash-screen.png"));
}

// Pen-state pictures of the window and the tray (16 x 16).
void stateIcons()
{
    // Fills the pen's outline in colour c and leaves the painter without a pen, so anything
    // stroked afterwards has to set its own.
    auto pen = [](QPainter &p, const QColor &c) {
        QPainterPath body;
        body.moveTo(3, 13);
        body.lineTo(4.5, 9.5);
        body.lineTo(11, 3);
        body.lineTo(13, 5);
        body.lineTo(6.5, 11.5);
        body.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(body);
    };
    QImage off = canvas(16, 16);
    paint(off, [&](QPainter &p) {
        pen(p, kDarkGrey);
        // Painted after the body so that the red stroke lies across the pen; the pen has to be set
        // here because the lambda above switched it off.
        p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2.5, 2.5), QPointF(13.5, 13.5));
    });
    save(off, QStringLiteral("images/Disconnected_16.png"));
    QImage on = canvas(16, 16);
    paint(on, [&](QPainter &p) { pen(p, kAccent); });
    save(on, QStringLiteral("images/Connected_16.png"));

    const struct {
        const char *name;
        // name ends up in the file name, as in ConnectedBanking.png. An empty glyph is a marker,
        // not a missing letter: it selects the drawn bars in place of text.
        const char *glyph;
    } modes[] = {{"Banking", "B"}, {"Digits", "1"}, {"Barcode", ""}, {"Text", "T"}, {"Iban", "I"}};
    for (const auto &m : modes) {
        QImage image = canvas(16, 16);
        paint(image, [&](QPainter &p) {
            p.setPen(Qt::NoPen);
            p.setBrush(kAccent);
            p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
            if (*m.glyph) {
                p.setPen(kBlack);
                p.setFont(sans(12, true));
                p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QString::fromLatin1(m.glyph));
            } else {
                int x = 3;
                for (int w : {1, 2, 1, 1, 2, 1, 2})
                    p.fillRect(QRectF(x, 3, w, 10), kBlack), x += w + 1;
            }
        });
        save(image, QStringLiteral("images/Connected%1.png").arg(QLatin1String(m.name)));
    }
}

void batteryIcons()
{
    // Draws the case, the contact on its right, the charge level and, when charging, a bolt. The
    // level is expected to lie between 0 and 100, since the fill is not clipped to the case.
    auto battery = [](int percent, bool charging) {
        QImage image = canvas(24, 12);
        paint(image, [&](QPainter &p) {
            p.setPen(QPen(kDarkGrey, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(0.5, 0.5, 20, 11));
            p.fillRect(QRectF(21, 3.5, 2.5, 5), kDarkGrey);
            // The limit is inclusive: 20 percent is red, 30 percent already has the accent colour.
            const QColor fill = percent <= 20 ? kRed : kAccent;
            // A full charge is 17 pixels wide, from x = 2 to 19, which keeps one clear pixel to
            // the outline on either side. At 60 percent the bar is 10.2 pixels wide; at 0 it has
            // no width and the case looks empty.
            p.fillRect(QRectF(2, 2, 17.0 * percent / 100.0, 8), fill);
            // The bolt comes last because it has to lie over the level, not under it.
            if (charging) {
                QPainterPath bolt;
                bolt.moveTo(12, 1);
                bolt.lineTo(7, 7);
                bolt.lineTo(10.5, 7);
                bolt.lineTo(9, 11);
                bolt.lineTo(14, 5);
                bolt.lineTo(10.5, 5);
                bolt.closeSubpath();
                p.setPen(Qt::NoPen);
                p.setBrush(kBlack);
                p.drawPath(bolt);
            }
        });
        return image;
    };
    save(battery(60, true), QStringLiteral("images/battery-charge.png"));
    // The number in the file name is padded to at least two digits: 0 gives battery00.png, 20
    // gives battery20.png and 100 keeps its three digits as battery100.png.
    for (int level : {0, 20, 30, 50, 60, 80, 100})
        save(battery(level, false), QStringLiteral("images/battery%1.png").arg(level, 2, 10, QLatin1Char('0')));
}

// The four message icons (70 x 70) and the red arrow.
void messageIcons()
{
    auto round = [](const QColor &c, const QString &glyph) {
        QImage image = canvas(70, 70);
        paint(image, [&](QPainter &p) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(QRectF(3, 3, 64, 64));
            p.setPen(kWhite);
            p.setFont(sans(44, true));
            // The text box starts two pixels higher than the disc, at y = 1 instead of 3, which
            // lifts the centred character by the same amount.
            p.drawText(QRectF(3, 1, 64, 64), Qt::AlignCenter, glyph);
        });
        return image;
    };
    save(round(kAccent, QStringLiteral("i")), QStringLiteral("images/info64.png"));
    save(round(kAccent, QStringLiteral("?")), QStringLiteral("images/question64.png"));

    QImage warning = canvas(70, 70);
    paint(warning, [](QPainter &p) {
        QPainterPath t;
        t.moveTo(35, 5);
        t.lineTo(67, 63);
        t.lineTo(3, 63);
        t.closeSubpath();
        // Outline and fill have the same colour; the 4-pixel pen is there for its round joins,
        // which soften the corners. It adds two pixels on each side, so the base at y = 63 reaches
        // down to 65.
        p.setPen(QPen(kAccent, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(kAccent);
        p.drawPath(t);
        p.setPen(kBlack);
        p.setFont(sans(38, true));
        // The box is centred at y = 39, below the middle of the 70-pixel picture, because the
        // triangle has more room for the mark towards its base.
        p.drawText(QRectF(3, 14, 64, 50), Qt::AlignCenter, QStringLiteral("!"));
    });
    save(warning, QStringLiteral("images/warning64.png"));

    QImage error = canvas(70, 70);
    paint(error, [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QRectF(3, 3, 64, 64));
        p.setPen(QPen(kWhite, 7, Qt::SolidLine, Qt::RoundCap));
        // The cross is made of two strokes instead of a letter, so it does not depend on a font.
        // Both are centred on (35, 35), the middle of the disc.
        p.drawLine(QPointF(23, 23), QPointF(47, 47));
        p.drawLine(QPointF(47, 23), QPointF(23, 47));
    });
    save(error, QStringLiteral("images/error64.png"));

    QImage arrow = canvas(32, 32);
    paint(arrow, [](QPainter &p) {
        QPainterPath a;
        // The outline is symmetrical about y = 16: the shaft spans 12 to 20, the head 4 to 28, and
        // the tip lies at (30, 16).
        a.moveTo(2, 12);
        a.lineTo(18, 12);
        a.lineTo(18, 4);
        a.lineTo(30, 16);
        a.lineTo(18, 28);
        a.lineTo(18, 20);
        a.lineTo(2, 20);
        a.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawPath(a);
    });
    save(arrow, QStringLiteral("images/RedArrow_32.png"));
}

// Contact icons of the about box (60 x 60, orange line art on white).
void aboutIcons()
{
    // One pen for all three pictures, captured by reference by the lambdas. The canvases
    // themselves are transparent; the surface they are shown on supplies the background.
    const QPen line(kAccent, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QImage web = canvas(60, 60);
    paint(web, [&](QPainter &p) {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(6, 6, 48, 48));
        p.drawEllipse(QRectF(19, 6, 22, 48));
        p.drawLine(QPointF(6, 30), QPointF(54, 30));
        // At this height the globe's circle, of radius 24 around (30, 30), runs from about x = 9.2
        // to 50.8, so the line from 10 to 50 ends just inside it. The line at y = 42 mirrors it.
        p.drawLine(QPointF(10, 18), QPointF(50, 18));
        p.drawLine(QPointF(10, 42), QPointF(50, 42));
    });
    save(web, QStringLiteral("images/icon_info_website.png"));

    QImage call = canvas(60, 60);
    paint(call, [&](QPainter &p) {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock, so this
        // is the upper half of the circle: the headband.
        p.drawArc(QRectF(10, 8, 40, 40), 0, 180 * 16);
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(7, 28, 10, 16), 3, 3);
        p.drawRoundedRect(QRectF(43, 28, 10, 16), 3, 3);
        p.setBrush(Qt::NoBrush);
        // A quarter turn from six o'clock to three o'clock. It starts at (34, 52), exactly where
        // the short line below takes over, so the two read as one microphone arm.
        p.drawArc(QRectF(20, 30, 28, 22), 270 * 16, 90 * 16);
        p.drawLine(QPointF(34, 52), QPointF(28, 52));
    });
    save(call, QStringLiteral("images/icon_info_callsenter.png"));

    QImage form = canvas(60, 60);
    paint(form, [&](QPainter &p) {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(12, 5, 36, 50), 3, 3);
        for (int y : {17, 27, 37})
            p.drawLine(QPointF(19, y), QPointF(41, y));
        p.drawLine(QPointF(19, 46), QPointF(31, 46));
    });
    save(form, QStringLiteral("images/icon_info_formular.png"));
}

// Line-art pictures of the tray menu (27 x 27), normal and highlighted.
void trayIcons()
{
    using Draw = std::function<void(QPainter &)>;
    // Each draw function gives the shape only. The loop below sets pen and brush beforehand and
    // runs the function once per colour, so a drawing that chose its own colour would look the
    // same in both variants.
    const struct {
        const char *name;
        Draw draw;
    } icons[] = {
        {"financial",
         [](QPainter &p) { // a bank building
             QPainterPath roof;
             roof.moveTo(3, 10);
             roof.lineTo(13.5, 3);
             roof.lineTo(24, 10);
             roof.closeSubpath();
             p.drawPath(roof);
             for (qreal x : {6.5, 11.5, 16.5, 20.5})
                 p.drawLine(QPointF(x, 12), QPointF(x, 20));
             p.drawLine(QPointF(3, 23), QPointF(24, 23));
         }},
        {"scan",
         [](QPainter &p) { // a pen over a line of print
             QPainterPath body;
             body.moveTo(6, 18);
             body.lineTo(18, 4);
             body.lineTo(23, 8);
             body.lineTo(11, 22);
             body.closeSubpath();
             p.drawPath(body);
             p.drawLine(QPointF(3, 24.5), QPointF(24, 24.5));
         }},
        {"settings",
         [](QPainter &p) { // a gear
             // The ring has radius 5 and a 2-pixel pen, so its outer edge is at 6. The teeth start
             // at radius 7 with a round cap of radius 1, which also reaches 6, so they just touch
             // the ring. Outwards they reach 11 + 1 = 12, within the 13.5 available.
             p.drawEllipse(QRectF(8.5, 8.5, 10, 10));
             for (int i = 0; i < 8; ++i) {
                 const qreal a = i * M_PI / 4;
                 p.drawLine(QPointF(13.5 + 7 * std::cos(a), 13.5 + 7 * std::sin(a)),
                            QPointF(13.5 + 11 * std::cos(a), 13.5 + 11 * std::sin(a)));
             }
         }},
        {"test",
         [](QPainter &p) { // a check mark in a circle
             p.drawEllipse(QRectF(3, 3, 21, 21));
             p.drawPolyline(QPolygonF({QPointF(8, 14), QPointF(12, 18), QPointF(19, 9)}));
         }},
        {"support",
         [](QPainter &p) { // a question mark in a circle
             p.drawEllipse(QRectF(3, 3, 21, 21));
             // Starts at six o'clock and turns 270 degrees counter-clockwise to nine o'clock,
             // leaving the lower left quarter open. The arc's start (13.5, 14.5) is also the top
             // of the stem drawn next.
             p.drawArc(QRectF(10, 7.5, 7, 7), -90 * 16, 270 * 16);
             p.drawLine(QPointF(13.5, 14.5), QPointF(13.5, 16.5));
             // With the round-capped 2-pixel pen set by the loop, a point comes out as a dot two
             // pixels wide.
             p.drawPoint(QPointF(13.5, 20));
         }},
        {"info",
         [](QPainter &p) { // an "i" in a circle
             p.drawEllipse(QRectF(3, 3, 21, 21));
             p.drawLine(QPointF(13.5, 12), QPointF(13.5, 19));
             p.drawPoint(QPointF(13.5, 8.5));
         }},
        {"close",
         [](QPainter &p) { // a power symbol
             // From 120 degrees, a sweep of 300 ends at 420, which is 60 degrees. The gap of 60
             // degrees is thus centred on the top, where the vertical stroke passes through.
             p.drawArc(QRectF(4, 5, 19, 19), 120 * 16, 300 * 16);
             p.drawLine(QPointF(13.5, 3), QPointF(13.5, 13));
         }},
    };
    for (const auto &icon : icons) {
        for (bool blue : {false, true}) {
            QImage image = canvas(27, 27);
            paint(image, [&](QPainter &p) {
                // The suffix "-blue" marks the highlighted variant, which is painted in kAccent;
                // the plain name gets the grey one.
                p.setPen(QPen(blue ? kAccent : kGrey, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.setBrush(Qt::NoBrush);
                icon.draw(p);
            });
            save(image, QStringLiteral("images/tray-%1%2.png")
                            .arg(QLatin1String(icon.name), blue ? QStringLiteral("-blue") : QString()));
        }
    }
    // Arrows of the first two rows: "popup" closed (pointing right), "popdown" open.
    const QPolygonF right({QPointF(6, 3), QPointF(11, 8), QPointF(6, 13)});
    // The same chevron as above with x and y exchanged, so both arrows have the same size and
    // weight.
    const QPolygonF down({QPointF(3, 6), QPointF(8, 11), QPointF(13, 6)});
    for (bool open : {false, true}) {
        for (bool blue : {false, true}) {
            save(strokeIcon(16, blue ? kAccent : kGrey, 2, open ? down : right),
                 QStringLiteral("images/tray-%1%2.png")
                     .arg(open ? QStringLiteral("popdown") : QStringLiteral("popup"),
                          blue ? QStringLiteral("-blue") : QString()));
        }
    }
    // The line starts at 21 and ends at 21 + 238 = 259, which leaves 21 pixels free on the right
    // too.
    save(banner(QSize(280, 122), QRectF(21, 30, 56, 56), QRectF(92, 30, 180, 56), 32, QRectF(21, 112, 238, 2)),
         QStringLiteral("images/tray-menu-header.png"));
}

// A schematic orange payment slip with a made-up code line, labelled in one language.
void slips()
{
    // The labels hold accented letters and are read with fromUtf8 below, so this source has to
    // stay encoded as UTF-8. lang becomes part of the file name, as in ESR_de.png.
    const struct {
        const char *lang;
        const char *receipt, *payment, *account, *amount, *payer;
    } langs[] = {
        {"de", "Empfangsschein", "Einzahlung für", "Konto", "Betrag", "Einbezahlt von"},
        {"fr", "Récépissé", "Versement pour", "Compte", "Montant", "Versé par"},
        {"it", "Ricevuta", "Versamento per", "Conto", "Importo", "Versato da"},
        {"en", "Receipt", "Payment for", "Account", "Amount", "Paid in by"},
    };
    const QColor paper(0xff, 0xe9, 0xc4), ink(0xd0, 0x7a, 0x00);
    for (const auto &l : langs) {
        // All coordinates below refer to this 440 x 240 drawing. Saving shrinks it to 320 x 175,
        // about 0.73 of its size, so the 11-pixel lettering ends up about 8 pixels high.
        QImage image = canvas(440, 240, paper);
        paint(image, [&](QPainter &p) {
            p.setPen(QPen(ink, 1));
            // The half-pixel offsets put the 1-pixel pen on whole pixels; at whole coordinates,
            // smoothing would spread the line over two rows or columns.
            p.drawRect(QRectF(0.5, 0.5, 439, 239));
            p.drawLine(QPointF(140.5, 0), QPointF(140.5, 200));
            p.setFont(sans(11, true));
            p.drawText(QRectF(8, 4, 128, 16), Qt::AlignLeft, QString::fromUtf8(l.receipt));
            p.drawText(QRectF(148, 4, 200, 16), Qt::AlignLeft, QString::fromUtf8(l.payment));
            p.setFont(sans(9));
            // Receipt and payment part have the same fields, 140 pixels apart, so a field added
            // here appears in both. Everything in the loop has to end above y = 204, where the
            // reading band starts; the lowest box ends at 144 + 46 = 190.
            for (qreal x : {8.0, 148.0}) {
                p.setBrush(kWhite);
                p.drawRect(QRectF(x, 24, 120, 40));
                p.setBrush(Qt::NoBrush);
                p.drawText(QRectF(x, 68, 60, 12), Qt::AlignLeft, QString::fromUtf8(l.account));
                p.setBrush(kWhite);
                p.drawRect(QRectF(x + 40, 68, 80, 14));
                p.setBrush(Qt::NoBrush);
                p.drawText(QRectF(x, 88, 60, 12), Qt::AlignLeft, QString::fromUtf8(l.amount));
                p.setBrush(kWhite);
                p.drawRect(QRectF(x, 102, 120, 22));
                p.setBrush(Qt::NoBrush);
                p.drawText(QRectF(x, 130, 120, 12), Qt::AlignLeft, QString::fromUtf8(l.payer));
                p.setBrush(kWhite);
                p.drawRect(QRectF(x, 144, 120, 46));
                p.setBrush(Qt::NoBrush);
            }
            p.setBrush(kWhite);
            p.drawRect(QRectF(280, 24, 150, 22));
            p.setBrush(Qt::NoBrush);
            // The white reading band with the code line.
            p.fillRect(QRectF(1, 204, 438, 35), kWhite);
            // Built by hand because sans always uses the Open Sans family, while the code line has
            // to appear in OCR-B.
            QFont ocr(gOcr);
            ocr.setPixelSize(11);
            p.setFont(ocr);
            p.setPen(kBlack);
            p.drawText(QRectF(4, 204, 432, 35), Qt::AlignRight | Qt::AlignVCenter,
                       QStringLiteral("0100003949753>120000000000234478943216899+ 010001628>"));
        });
        // Drawn large, shown small: the Test Center's page keeps most of its
        // width for the instructions beside the picture.
        save(image.scaled(320, 175, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
             QStringLiteral("images/ESR_%1.png").arg(QLatin1String(l.lang)));
    }
}

// The cursor-placement animation: a pointer moves into an input field, clicks,
// and the text cursor blinks in the field.
void cursorAnimation()
{
    const int w = 300, h = 90;
    // frame picks its colours from this list by position (2, 4, 5 and 6), so the order matters and
    // a new colour belongs at the end. White, black and kAccent are listed because frame paints
    // with them directly. A GIF colour table has a power of two as its size; these are eight.
    const QVector<QRgb> palette = {qRgb(255, 255, 255),    qRgb(0, 0, 0),          qRgb(0x99, 0x99, 0x99),
                                   kAccent.rgb(),          qRgb(0xe6, 0xe6, 0xe6), qRgb(0x55, 0x55, 0x55),
                                   qRgb(0xff, 0xd8, 0x94), qRgb(0xd9, 0x34, 0x2b)};
    GifWriter gif(w, h, palette);
    // Draws one complete picture from its four arguments; nothing is carried over from the frame
    // before. pointer is the tip of the arrow, and focused changes only the upper field.
    auto frame = [&](QPointF pointer, bool focused, bool caret, bool click) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(kWhite);
        QPainter p(&image); // no antialiasing: the palette has few colours
        p.setFont(sans(13));
        p.setPen(QColor(palette.at(5)));
        p.drawText(QRectF(12, 14, 100, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Referenz"));
        p.setPen(QPen(focused ? kAccent : QColor(palette.at(2)), 2));
        p.setBrush(focused ? QColor(palette.at(6)) : QColor(palette.at(4)));
        p.drawRect(QRect(110, 12, 176, 28));
        p.setPen(QColor(palette.at(5)));
        p.drawText(QRectF(12, 52, 100, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Betrag"));
        p.setPen(QPen(QColor(palette.at(2)), 2));
        p.setBrush(QColor(palette.at(4)));
        p.drawRect(QRect(110, 50, 100, 28));
        if (caret)
            p.fillRect(QRect(116, 17, 2, 18), kBlack);
        // The ring of radius 9 around the tip is painted before the arrow, so the pointer stays on
        // top of it.
        if (click) {
            p.setPen(QPen(kAccent, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(pointer, 9, 9);
        }
        // The first corner is (0, 0), so after the translation the tip lies exactly on pointer.
        QPolygonF arrow({QPointF(0, 0), QPointF(0, 17), QPointF(4.5, 13), QPointF(8, 20), QPointF(10.5, 19),
                         QPointF(7, 12), QPointF(12.5, 12)});
        arrow.translate(pointer);
        p.setPen(QPen(kWhite, 1));
        p.setBrush(kBlack);
        p.drawPolygon(arrow);
        return image;
    };
    // The target lies inside the upper field, which spans x from 110 to 286 and y from 12 to 40.
    // Moving that field means moving this point and the caret too.
    const QPointF start(250, 80), target(128, 24);
    for (int i = 0; i <= 5; ++i) {
        // t runs from 0 to 1 in six frames, so the first shows the start and the last the target
        // itself. For i = 1 it is 0.2 and the pointer is at (225.6, 68.8). The divisor has to be a
        // floating-point number, as whole-number division would give 0 up to i = 4.
        const qreal t = i / 5.0;
        gif.addFrame(frame(start + (target - start) * t, false, false, false), 120);
    }
    gif.addFrame(frame(target, true, false, true), 300);
    // The caret shows for i = 0 and 2 and is missing for 1 and 3, which makes two blinks. With the
    // six moving frames and the click, the animation has eleven frames.
    for (int i = 0; i < 4; ++i)
        gif.addFrame(frame(target, true, i % 2 == 0, false), 450);
    const QString path = gOut + QStringLiteral("/images/cursorplatzierung.gif");
    // The GIF bytes bypass save, and QFile does not create folders, so OUTDIR/images has to exist
    // by now. The pictures main has drawn earlier see to that.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(gif.finish()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        gFailed = true;
    }
}

// Indicators of the style sheet: check boxes, radio buttons, combo-box arrows.
void styleIndicators()
{
    const QColor border(0x88, 0x88, 0x88), disabled(0xbb, 0xbb, 0xbb);
    // Draws a single check box or radio button; both kinds share the frame, the colours and the
    // 13-pixel extent and differ only in outline and mark.
    auto box = [&](bool checked, bool enabled, bool radio) {
        QImage image = canvas(16, 16);
        paint(image, [&](QPainter &p) {
            // Being disabled takes precedence over being checked. A checked box is filled with its
            // frame colour, so a disabled one turns light grey and keeps its white mark.
            const QColor frame = enabled ? (checked ? kAccent : border) : disabled;
            p.setPen(QPen(frame, 1.5));
            p.setBrush(checked ? frame : kWhite);
            if (radio)
                p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            else
                p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
            if (checked) {
                p.setBrush(kWhite);
                // The white pen also widens the radio button's dot: the 5-pixel circle grows by
                // one pixel on each side to 7, centred at (8, 8) like the outer ring.
                p.setPen(QPen(kWhite, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                if (radio)
                    p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
                else
                    p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5.5)}));
            }
        });
        return image;
    };
    for (bool radio : {false, true}) {
        const QString kind = radio ? QStringLiteral("radio") : QStringLiteral("checkbox");
        save(box(false, true, radio), QStringLiteral("qss_icons/%1_unchecked.png").arg(kind));
        save(box(true, true, radio), QStringLiteral("qss_icons/%1_checked.png").arg(kind));
        save(box(false, false, radio), QStringLiteral("qss_icons/%1_unchecked_disabled.png").arg(kind));
        save(box(true, false, radio), QStringLiteral("qss_icons/%1_checked_disabled.png").arg(kind));
    }
    const QPolygonF upward({QPointF(1.5, 7), QPointF(5, 3), QPointF(8.5, 7)});
    // The upward arrow mirrored about y = 5, the middle of the 10-pixel picture.
    const QPolygonF downward({QPointF(1.5, 3), QPointF(5, 7), QPointF(8.5, 3)});
    for (bool up : {false, true}) {
        for (bool enabled : {true, false}) {
            save(strokeIcon(10, enabled ? kDarkGrey : disabled, 1.6, up ? upward : downward),
                 QStringLiteral("qss_icons/arrow-%1%2.png")
                     .arg(up ? QStringLiteral("up") : QStringLiteral("down"),
                          enabled ? QString() : QStringLiteral("_disabled")));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Has to exist before fonts are loaded or text is painted. It also takes Qt's own options,
    // such as -platform, out of argc and argv, so the count tested next covers only what is left
    // for this program.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zalto-assetgen OUTDIR\n");
        return 2;
    }
    gOut = QString::fromLocal8Bit(argv[1]);
    const int regular =
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf"));
    // Only needs registering: the family name is taken from the regular file, and sans asks for
    // the bold weight within that family.
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf"));
    const int ocr = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/opentype/ocr-b/OCRB.otf"));
    // addApplicationFont returns -1 for a file it cannot load. Stopping here keeps Qt from quietly
    // substituting another font, which would make the pictures depend on the machine.
    if (regular < 0 || ocr < 0) {
        std::fprintf(stderr, "zalto-assetgen: the Open Sans and OCR-B fonts are needed\n");
        return 1;
    }
    gSans = QFontDatabase::applicationFontFamilies(regular).value(0, gSans);
    gOcr = QFontDatabase::applicationFontFamilies(ocr).value(0, gOcr);

    // Creates OUTDIR/images through save, which cursorAnimation relies on further down; the other
    // calls do not depend on each other's order.
    windowIcons();
    logos();
    stateIcons();
    batteryIcons();
    messageIcons();
    aboutIcons();
    trayIcons();
    slips();
    cursorAnimation();
    styleIndicators();
    // Status 1 means that a font was not loaded or at least one file was not written, and 2 a
    // wrong call, so a build step can tell them apart.
    return gFailed ? 1 : 0;
}
