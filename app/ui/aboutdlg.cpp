/*
 * Lays out the info page from top to bottom in the constructor and handles its two buttons. Web
 * links go to the desktop's browser, while the "qt" scheme is led back into this dialog for as
 * long as it exists. An update check runs through signals: onUpdate connects the checker to a
 * progress dialog and to this dialog and starts it, and the outcome arrives in onError or
 * onAvailable. Each of these drops its own connection before it shows anything, and onUpdate makes
 * it anew. The checker belongs to the caller and is not deleted here.
 */
#include "aboutdlg.h"

#include "apppath.h"
#include "autoprogressdlg.h"
#include "mymessagebox.h"
#include "updatechecker.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

const char kLinkStyle[] = "style='color: #ffa814'";

} // namespace

// The version texts and the serial number are put into the labels once, so a pen connected later
// does not change an open dialog. An empty serial number shows as "-".
AboutDlg::AboutDlg(QWidget *parent, const QString &version, const QByteArray &serial, const QString &configVersion,
                   UpdateChecker *checker)
    : MainWindow(parent), checker_(checker)
{
    QFrame *page = addPage(tr("Info über Zalto"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(px(30), px(30), px(30), px(30));
    layout->setSpacing(px(10));

    layout->addWidget(new QLabel(tr("Trevalon AG · Beispielweg 12 · CH-8000 Zürich · www.trevalon.example")));
    layout->addStretch();

    auto *contacts = new QHBoxLayout;
    contacts->setContentsMargins(0, 0, 0, 0);
    // Adds one contact column: a picture above a text. A stretch goes in before each column and
    // one more after the last, so three columns sit between four equal gaps.
    auto column = [&](const QString &picture, const QString &text, const char *name) {
        auto *col = new QVBoxLayout;
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(px(5));
        const QPixmap image(picture);
        auto *icon = new QLabel;
        icon->setPixmap(image);
        // The label has a fixed size of px() of the picture's own size; without scaled contents
        // the picture would keep its pixels and not fill it.
        icon->setScaledContents(true);
        icon->setFixedSize(px(image.width()), px(image.height()));
        col->addWidget(icon, 0, Qt::AlignCenter);
        auto *label = new QLabel(text);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignCenter);
        label->setOpenExternalLinks(true);
        col->addWidget(label, 0, Qt::AlignCenter);
        contacts->addStretch();
        contacts->addLayout(col);
    };
    const QString style = QLatin1String(kLinkStyle);
    // The address goes through tr() as well, so a catalogue can lead each language to its own
    // page. The three-argument arg() fills all places in one pass, so a percent sign in an
    // inserted text is not taken for another place.
    column(QStringLiteral(":/Zalto/images/icon_info_website.png"),
           QStringLiteral("<a href='%1' %2>%3</a>")
               .arg(tr("https://support.trevalon.example/zalto-ii"), style, tr("Support-Webseite")),
           "website");
    column(QStringLiteral(":/Zalto/images/icon_info_formular.png"),
           QStringLiteral("<a href='%1' %2>%3</a><br>%4")
               .arg(tr("https://www.trevalon.example/kontakt"), style, tr("Kontaktformular"), tr("kostenlos")),
           "contactForm");
    // Escaped because the translated text lands inside markup. The asterisk points to the note on
    // charges below.
    column(QStringLiteral(":/Zalto/images/icon_info_callsenter.png"),
           QStringLiteral("<b>%1</b>*").arg(tr("Hotline 0900 000 000").toHtmlEscaped()), "hotline");
    contacts->addStretch();
    layout->addLayout(contacts);
    layout->addStretch();

    layout->addWidget(new QLabel(tr("* CHF 2.50 pro Minute aus dem Schweizer Festnetz.\n"
                                    "Die Tarife aus den Mobilnetzen können abweichen.")));
    layout->addStretch();

    // Plain text: the serial number comes from the pen.
    auto *versionLine = new QLabel(
        tr("Zalto Version: %1 | Cfg-File Version: %2 | Seriennummer: %3")
            .arg(version, configVersion, serial.isEmpty() ? QStringLiteral("-") : QString::fromUtf8(serial)));
    versionLine->setObjectName(QStringLiteral("versionLine"));
    // By default a label guesses from its content whether it is rich text, and a serial number
    // with angle brackets could then be read as markup.
    versionLine->setTextFormat(Qt::PlainText);
    layout->addWidget(versionLine);

    auto link = [&](const QString &href, const QString &text) {
        return QStringLiteral("<a href='%1' %2>%3</a>").arg(href, style, text);
    };
    // The "qt:about" link opens no browser; the handler registered below takes it. qVersion()
    // gives the version of the library in use at run time, which may differ from the one built
    // against.
    auto *credits = new QLabel(
        tr("Zalto II verwendet %1 unter %2 sowie %3 und %4 unter %5.")
            .arg(link(QStringLiteral("qt:about"), QStringLiteral("Qt ") + QLatin1String(qVersion())),
                 link(QStringLiteral("https://www.gnu.org/licenses/lgpl-3.0.html"), QStringLiteral("LGPL 3.0")),
                 link(QStringLiteral("https://github.com/tesseract-ocr/tesseract"), QStringLiteral("Tesseract")),
                 link(QStringLiteral("https://github.com/zxing-cpp/zxing-cpp"), QStringLiteral("Zxing")),
                 link(QStringLiteral("https://www.apache.org/licenses/LICENSE-2.0"), QStringLiteral("APLv2"))));
    credits->setObjectName(QStringLiteral("credits"));
    credits->setTextFormat(Qt::RichText);
    // Without this a click would only emit linkActivated and open nothing.
    credits->setOpenExternalLinks(true);
    layout->addWidget(credits);

    // QDesktopServices asks its handlers before the desktop and calls the slot by name, so
    // onAboutQt must stay a slot taking one QUrl; a rename would not show up when compiling. The
    // registration holds for the whole process.
    QDesktopServices::setUrlHandler(QStringLiteral("qt"), this, "onAboutQt");

    auto *remote = new QPushButton(tr("Fernwartung"));
    connect(remote, &QPushButton::clicked, this, &AboutDlg::onFernwartung);
    auto *update = new QPushButton(tr("Update"));
    connect(update, &QPushButton::clicked, this, &AboutDlg::onUpdate);
    addCloseButtonRow({remote, update});
}

AboutDlg::~AboutDlg()
{
    // Ends the process-wide registration together with the dialog that serves it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("qt"));
}

void AboutDlg::onFernwartung()
{
    // A local object is enough: the program is started detached and does not need it afterwards.
    // The dialog is passed as parent for the box shown when no program is found.
    AppPath path;
    path.startRemoteSupport(this);
}

void AboutDlg::onUpdate()
{
    // The dialog owns the progress window as its child.
    auto *progress = new AutoProgressDlg(this);
    progress->setLabelText(tr("Suche nach Updates..."));
    // The progress dialog's connections first: it closes before a box opens.
    connect(checker_, &UpdateChecker::sigError, progress, &AutoProgressDlg::onStop);
    connect(checker_, &UpdateChecker::sigError, this, &AboutDlg::onError);
    connect(checker_, &UpdateChecker::sigInfoAvailable, progress, &AutoProgressDlg::onStop);
    connect(checker_, &UpdateChecker::sigInfoAvailable, this, &AboutDlg::onAvailable);
    // Cancelling in the progress window ends the check itself, not just the display.
    connect(progress, &QProgressDialog::canceled, checker_, &UpdateChecker::abortCheck);
    // Called last, so a signal sent during the call already finds its receivers.
    checker_->checkForUpdate();
}

void AboutDlg::onError(const QString &message)
{
    // Dropped before the box opens, so a further error that arrives while it is up does not open a
    // second one.
    disconnect(checker_, &UpdateChecker::sigError, this, &AboutDlg::onError);
    // The translated text decides how the message is inserted. In a plain one "<b>" goes in
    // unchanged, since the escaped form would show there as "&lt;b&gt;".
    const QString text = tr("Bei der Suche nach Updates ist folgender Fehler aufgetreten:\n%1");
    // The message comes from the network: in a text shown as rich text it is
    // shown as it stands, never as markup.
    MyMessageBox::critical(this, tr("TVL.Zalto II Update"),
                           text.arg(Qt::mightBeRichText(text) ? message.toHtmlEscaped() : message));
}

void AboutDlg::onAvailable()
{
    // Dropped first for the same reason as in onError: another signal during showResult does not
    // show the result twice.
    disconnect(checker_, &UpdateChecker::sigInfoAvailable, this, &AboutDlg::onAvailable);
    checker_->showResult(this);
}

// The address is ignored, so any link of the "qt" scheme opens this box. With an empty title Qt
// uses its own.
void AboutDlg::onAboutQt(const QUrl &)
{
    QMessageBox::aboutQt(this, QString());
}
