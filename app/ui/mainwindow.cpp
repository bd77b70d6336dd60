#include "mainwindow.h"

#include "apppath.h"
#include "configfile.h"
#include "mymessagebox.h"
#include "scaling.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>

namespace {

// The override cursor for the time of a scope.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each set needs exactly one restore; tying the pair
    // to an object also covers early returns.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time and take away one that another scope had set.
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

MainWindow::MainWindow(QWidget *parent) : QDialog(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    scaleFactor_ = ui::scaleFactor(this);

    // The available area leaves out task bars and the like. At factor 1.25 the design size becomes
    // 1425 x 1125 and is cut to this area when the screen is smaller. Adding left() and top()
    // keeps the dialog centred when the area does not begin at 0.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int w = qMin(px(1140), area.width());
    const int h = qMin(px(900), area.height());
    setFixedSize(w, h);
    move(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2);

    auto *shortcut = new QShortcut(QKeySequence(tr("CTRL+W")), this);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);

    tabWidget_ = new QTabWidget(this);
    tabWidget_->setGeometry(px(40), px(190), w - px(80), px(450));
}

int MainWindow::px(int n) const
{
    return ui::scaled(n, scaleFactor_);
}

QFrame *MainWindow::addPage(const QString &title)
{
    auto *page = new QFrame(this);
    tabWidget_->addTab(page, title);
    return page;
}

void MainWindow::setCurrentPage(int index)
{
    tabWidget_->setCurrentIndex(index);
}

int MainWindow::pageWidth() const
{
    return tabWidget_->width();
}

QFrame *MainWindow::buttonRow()
{
    auto *row = new QFrame(this);
    // The row starts at 640, where the tab area ends (190 + 450), so the two positions must be
    // changed together.
    row->setGeometry(px(40), px(640), width() - px(80), px(70));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(20));
    layout->addSpacing(px(30));
    return row;
}

QPushButton *MainWindow::rowButton(const QString &text)
{
    auto *button = new QPushButton(text);
    QFont f = font();
    f.setPointSize(f.pointSize() + 1);
    button->setFont(f);
    return button;
}

void MainWindow::addCloseButtonRow(const QList<QPushButton *> &buttons)
{
    QFrame *row = buttonRow();
    // The cast holds because buttonRow() always installs a QHBoxLayout on the frame it returns.
    auto *layout = static_cast<QHBoxLayout *>(row->layout());
    QPushButton *close = rowButton(QCoreApplication::translate("QDialogButtonBox", "Close"));
    close->setProperty("closeButton", true);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &MainWindow::onCanceled);
    layout->addWidget(close);
    layout->addStretch();
    QFont f = font();
    f.setPointSize(f.pointSize() + 1);
    // Adding a button to the layout makes the row its parent, so the row deletes it. The caller
    // keeps the signal connections, since none are made here.
    for (QPushButton *button : buttons) {
        button->setFont(f);
        layout->addWidget(button);
    }
    layout->addSpacing(px(30));
}

void MainWindow::addCancelOkButtonRow()
{
    QFrame *row = buttonRow();
    auto *layout = static_cast<QHBoxLayout *>(row->layout());
    QPushButton *cancel = rowButton(QCoreApplication::translate("QDialogButtonBox", "Cancel"));
    cancel->setProperty("closeButton", true);
    connect(cancel, &QPushButton::clicked, this, &MainWindow::onCanceled);
    layout->addWidget(cancel);
    layout->addStretch();
    QPushButton *ok = rowButton(QCoreApplication::translate("QDialogButtonBox", "OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &MainWindow::onAccepted);
    layout->addWidget(ok);
    layout->addSpacing(px(30));
}

void MainWindow::onAccepted()
{
    accept();
}

// The Cancel and Close buttons come here, while Escape and CTRL+W lead to reject() without passing
// this slot. Work that has to happen on every cancel does not belong in an override of it.
void MainWindow::onCanceled()
{
    reject();
}

void MainWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const QImage product(QStringLiteral(":/Zalto/images/product_logo_128.png"));
    if (!product.isNull())
        p.drawImage(QRect(px(55), px(50), px(product.width()), px(product.height())), product);
    const QImage maker(QStringLiteral(":/Zalto/images/logo-trevalon.png"));
    if (!maker.isNull()) {
        const int mw = px(maker.width());
        p.drawImage(QRect(width() - mw - px(35), px(30), mw, px(maker.height())), maker);
    }
    const QRect band(0, height() - px(60), width(), px(60));
    p.fillRect(band, Qt::black);
    p.setFont(font());
    p.setPen(Qt::white);
    p.drawText(band, Qt::AlignCenter,
               tr("%2 · © %1 Trevalon AG, alle Rechte vorbehalten")
                   .arg(QDate::currentDate().year())
                   .arg(QCoreApplication::applicationName()));
}

bool fillTargetCombo(QComboBox *box, const AppPath &path)
{
    WaitCursor wait;
    box->clear();
    const QByteArray file = path.configFile();
    if (!QFile::exists(QFile::decodeName(file))) {
        path.showConfigFileError(box);
        return false;
    }
    const QList<QByteArray> names = readTargetNames(file);
    if (names.isEmpty()) {
        MyMessageBox::critical(box, QCoreApplication::translate("SettingsDlg", "Zalto Konfigurationsdatei"),
                               QCoreApplication::translate(
                                   "SettingsDlg", "Die Konfigurationsdatei enthält keine Kreditoren-Software zur "
                                                  "Auswahl! Bitte installieren Sie eine aktuelle Konfigurationsdatei"));
        return false;
    }
    box->addItem(QString());
    for (const QByteArray &name : names)
        box->addItem(QString::fromLatin1(name));
    return true;
}
