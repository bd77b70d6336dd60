#include "testcenterdlg.h"

#include "codeline.h"
#include "mymessagebox.h"
#include "soundplayer.h"

#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

template <typename Layout> Layout *boxLayout(int margin, int spacing)
{
    auto *layout = new Layout;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// path_ is the dialog's own AppPath, built from the root of the one passed in, because it is
// needed again later for the sounds.
TestCenterDlg::TestCenterDlg(QWidget *parent, const AppPath &path, bool firstSteps)
    : MainWindow(parent), path_(path.root())
{
    QFrame *page = addPage(firstSteps ? tr("Zalto Erste Schritte (1/3)") : tr("Zalto Test Center"));
    pages_ = new QStackedLayout(page);
    pages_->setContentsMargins(px(30), px(30), px(30), px(30));
    pages_->addWidget(firstSteps ? firstStepsPage() : testCenterPage());

    QPushButton *button = nullptr;
    if (firstSteps) {
        fertig_ = new QPushButton(tr("Fertigstellen"));
        connect(fertig_, &QPushButton::clicked, this, &TestCenterDlg::handleFertig);
        button = fertig_;
    } else {
        button = new QPushButton(tr("Wiederholen"));
        connect(button, &QPushButton::clicked, this, &TestCenterDlg::handleRepeat);
    }
    addCloseButtonRow({button});
}

QWidget *TestCenterDlg::firstStepsPage()
{
    auto *page = new QWidget;
    auto *layout = boxLayout<QVBoxLayout>(px(30), px(10));
    page->setLayout(layout);
    layout->addWidget(new QLabel(tr("Der Zalto übergibt die eingelesene Codierzeile im gewünschten Datenformat an Ihre "
                                    "Finanzsoftware (z. B. Kontor Finanz)\noder an Ihre E-Banking-Applikation.")));
    layout->addSpacing(px(20));
    layout->addWidget(new QLabel(tr("Dazu müssen Sie lediglich die von Ihnen eingesetzte Software auswählen:")));
    targets_ = new QComboBox;
    targets_->setObjectName(QStringLiteral("targets"));
    targets_->setMaximumWidth(static_cast<int>(0.4 * pageWidth()));
    targets_->setMaxVisibleItems(100);
    layout->addWidget(targets_);
    fillTargetCombo(targets_, path_);
    layout->addSpacing(px(20));
    layout->addWidget(
        new QLabel(tr("Hinweis: Die Ausgabe der eingelesenen Codierzeile erfolgt immer dort, wo der Cursor "
                      "aktuell steht.\nBei einigen Applikationen muss der Cursor von Ihnen im entsprechenden "
                      "Datenfeld gesetzt werden.")));
    layout->addSpacing(px(20));
    layout->addWidget(new QLabel(tr("Beispiel: Manuelle Platzierung des Cursors im Datenfeld neben dem roten Pfeil")));
    auto *movie = new QMovie(QStringLiteral(":/Zalto/images/cursorplatzierung.gif"), "gif", this);
    auto *animation = new QLabel;
    animation->setObjectName(QStringLiteral("animation"));
    animation->setMovie(movie);
    animation->setScaledContents(true);
    movie->start();
    const QSize frame = movie->frameRect().size();
    animation->setFixedSize(px(frame.width()), px(frame.height()));
    layout->addWidget(animation);
    layout->addStretch();
    return page;
}

QWidget *TestCenterDlg::testCenterPage()
{
    auto *page = new QWidget;
    auto *layout = boxLayout<QVBoxLayout>(px(30), px(10));
    page->setLayout(layout);
    layout->addWidget(new QLabel(tr("Willkommen im Test-Center")));

    auto *columns = boxLayout<QHBoxLayout>(0, px(20));
    auto *left = boxLayout<QVBoxLayout>(0, px(10));
    // Texts longer than the column wrap instead of running under the picture.
    auto text = [](const QString &t) {
        auto *label = new QLabel(t);
        label->setWordWrap(true);
        return label;
    };
    left->addWidget(text(tr("So einfach erfassen Sie die Codierzeile eines orangen Einzahlungsscheins (ESR):")));
    left->addWidget(text(tr("1. Setzen Sie den Scan Modus vom Zalto auf «Banking»\n2. Positionieren Sie den Cursor "
                            "dort, wo die Codierzeile eingelesen werden soll")));
    auto *fieldRow = boxLayout<QHBoxLayout>(0, px(10));
    const QPixmap arrow(QStringLiteral(":/Zalto/images/RedArrow_32.png"));
    auto *arrowLabel = new QLabel;
    arrowLabel->setPixmap(arrow);
    arrowLabel->setScaledContents(true);
    arrowLabel->setFixedSize(px(arrow.width()), px(arrow.height()));
    fieldRow->addWidget(arrowLabel);
    testField_ = new QLineEdit;
    testField_->setObjectName(QStringLiteral("testField"));
    // pageWidth is already scaled.
    testField_->setFixedWidth(static_cast<int>(0.47 * pageWidth()));
    fieldRow->addWidget(testField_);
    fieldRow->addStretch();
    left->addLayout(fieldRow);
    left->addWidget(text(tr("3. Setzen Sie den Zalto an den Beginn oder das Ende der Codierzeile\n4. Drücken Sie "
                            "den Zalto leicht nach unten um das Einleselicht zu aktivieren\n5. Ziehen Sie den "
                            "Zalto mit einer ruhigen Bewegung über die gesamte Codierzeile\n6. Setzen Sie den "
                            "Zalto ab – schon wird die Codierzeile in das aktive Feld übertragen")));
    columns->addLayout(left);

    auto *right = boxLayout<QVBoxLayout>(0, 0);
    QString slipFile = QStringLiteral(":/Zalto/images/ESR_%1.png").arg(AppPath::language());
    if (!QFile::exists(slipFile))
        slipFile = QStringLiteral(":/Zalto/images/ESR_de.png");
    const QPixmap slipImage(slipFile);
    auto *slip = new QLabel;
    slip->setObjectName(QStringLiteral("slip"));
    slip->setProperty("imageFile", slipFile);
    slip->setPixmap(slipImage);
    slip->setScaledContents(true);
    slip->setFixedSize(px(slipImage.width()), px(slipImage.height()));
    right->addWidget(slip);
    right->addStretch();
    columns->addLayout(right);
    layout->addLayout(columns);
    layout->addStretch();

    result_ = new QStackedLayout;
    result_->setObjectName(QStringLiteral("resultArea"));
    auto *help = new QWidget;
    auto *helpRow = boxLayout<QHBoxLayout>(0, px(10));
    help->setLayout(helpRow);
    helpRow->addWidget(new QLabel(tr("Hilfestellung:")));
    auto *link = new QLabel(QStringLiteral("<html><a href='%1' style='color: #ffa814'>%2</a><html>")
                                .arg(path_.manualFile(), tr("Handbuch")));
    link->setObjectName(QStringLiteral("manualLink"));
    link->setOpenExternalLinks(true);
    helpRow->addWidget(link);
    helpRow->addStretch();
    result_->addWidget(help);

    auto *values = new QWidget;
    auto *valuesColumn = boxLayout<QVBoxLayout>(0, px(10));
    values->setLayout(valuesColumn);
    auto *done = new QLabel(tr("Sie haben erfolgreich einen Einzahlungsschein eingelesen. Der "
                               "eingelesene Einzahlungsschein\nhat folgende Daten:")
                                .simplified());
    done->setWordWrap(true);
    valuesColumn->addWidget(done);
    auto *valueRow = boxLayout<QHBoxLayout>(0, px(20));
    auto value = [&](const QString &caption, const char *name) {
        valueRow->addWidget(new QLabel(caption));
        auto *label = new QLabel;
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText);
        valueRow->addWidget(label);
        valueRow->addStretch();
        return label;
    };
    account_ = value(tr("Konto:"), "account");
    reference_ = value(tr("Referenz-Nr:"), "reference");
    amount_ = value(tr("Betrag:"), "amount");
    valuesColumn->addLayout(valueRow);
    result_->addWidget(values);
    result_->setCurrentIndex(0);
    layout->addLayout(result_);
    layout->addStretch();
    return page;
}

QString TestCenterDlg::currentTarget() const
{
    return targets_ ? targets_->currentText() : QString();
}

void TestCenterDlg::handleCodeline(const QString &line)
{
    // A line that arrives while a box of the previous one is open is dropped.
    if (busy_)
        return;
    busy_ = true;
    if (!testField_) {
        playSound(path_.errorSound());
        MyMessageBox::information(this, tr("Scanner-Testlauf"),
                                  tr("Sie müssen den Cursor zuerst in das Textfeld setzen!"));
        busy_ = false;
        return;
    }
    testField_->setText(line);
    Codeline codeline;
    if (codeline.parse(line.toLatin1()) != Codeline::Valid) {
        playSound(path_.errorSound());
        MyMessageBox::critical(this, tr("Scanner-Testlauf"),
                               tr("Leider hat das Einlesen nicht funktioniert. Versuchen Sie es nochmals."));
        result_->setCurrentIndex(0);
        busy_ = false;
        return;
    }
    playSound(path_.readSound());
    if (codeline.type == ROTER_27_9) {
        account_->clear();
        amount_->clear();
        reference_->setText(tr("Roter Einzahlungsschein hat keine ReferenzNr."));
    } else {
        account_->setText(QString::fromLatin1(codeline.formattedParticipant(false)));
        reference_->setText(QString::fromLatin1(codeline.groupedReference()));
        amount_->setText(QString::fromLatin1(codeline.amount));
    }
    result_->setCurrentIndex(1);
    busy_ = false;
}

void TestCenterDlg::handlePenAvailable(bool) {}

// The value labels keep their old texts, but they are out of sight until the next valid line
// overwrites them.
void TestCenterDlg::handleRepeat()
{
    if (result_)
        result_->setCurrentIndex(0);
    if (testField_)
        testField_->clear();
}

// Without a choice the message appears and the dialog stays open, so an accepted run implies a
// non-empty currentTarget().
void TestCenterDlg::handleFertig()
{
    if (!currentTarget().isEmpty()) {
        accept();
        return;
    }
    MyMessageBox::critical(this, tr("Keine Zahlungserfassungs-Software ausgewählt"),
                           tr("Sie haben noch keine Zahlungserfassungs-Software ausgewählt. "
                              "Wählen Sie bitte Ihre Zahlungserfassungs-Software aus."));
}

// A missing value converts to false, so nothing plays until the setting exists. QSettings without
// arguments needs the application's organisation and application names to be set beforehand.
void TestCenterDlg::playSound(const QString &file) const
{
    // Read at every sound: the settings dialog may have changed it meanwhile.
    if (QSettings().value(QStringLiteral("Settings/SignalsEnabled")).toBool())
        sound::play(file);
}
