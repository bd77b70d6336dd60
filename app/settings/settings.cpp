/*
 * Maps the user's choices to keys of the default QSettings store through two helpers, read and
 * write, which make a QSettings object for each access. Pen mode, dialog language and recognition
 * language are range-checked when read and fall back on a default, while their setters store what
 * they are given. The dialog language also has live state: two translators, installed by the
 * constructor, reloaded by setDialogLanguage and removed by the destructor. The barcode hook is
 * one pointer for the whole process, shared by all Settings objects. The application object and
 * its names must be in place before a Settings object is made.
 */
#include "settings.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>

#include <atomic>

namespace {

// Atomic because it may be stored on one thread while another changes the mode. Null means that
// nobody is told.
std::atomic<BarcodeModeHook> gBarcodeModeHook{nullptr};

const QString kApplicationDir = QStringLiteral("Settings/ApplicationDir");
const QString kDialogLang = QStringLiteral("Config/DialogLang");
const QString kPenMode = QStringLiteral("Config/PenMode");
const QString kOcrLang = QStringLiteral("Config/OcrLang");
// The row number takes the place of %1: row 3 is kept under "Config/TargetApplication/3".
const QString kTargetApplication = QStringLiteral("Config/TargetApplication/%1");
const QString kCurrentTarget = QStringLiteral("Config/CurrentTargetApplication");
const QString kButtonAction = QStringLiteral("Config/ButtonAction");
const QString kButtonModes = QStringLiteral("Config/ButtonModes");
const QString kButtonString = QStringLiteral("Config/ButtonString");
const QString kBarCodeAction = QStringLiteral("Config/BarCodeAction");
const QString kTextAction = QStringLiteral("Config/TextAction");
const QString kCheckForUpdates = QStringLiteral("Config/CheckForUpdates");
const QString kUpdateCheckUrl = QStringLiteral("Config/UpdateCheckUrl");
const QString kUpdateCheckRequest = QStringLiteral("Config/UpdateCheckReqest"); // spelled so
const QString kLicenseKey = QStringLiteral("Config/LicenseKey");
const QString kSignalsEnabled = QStringLiteral("Settings/SignalsEnabled");
const QString kTestCenterDone = QStringLiteral("Settings/TestCenterDone");
const QString kButtonDone = QStringLiteral("Settings/ButtonDone");

QVariant read(const QString &key)
{
    return QSettings().value(key);
}

void write(const QString &key, const QVariant &value)
{
    QSettings().setValue(key, value);
}

// The stored int when the key holds one within [low, high].
bool readInt(const QString &key, int low, int high, int &out)
{
    bool ok = false;
    const int v = read(key).toInt(&ok);
    // A missing key and a text that is no number both clear ok. On failure out keeps its value, so
    // callers put their default in beforehand and may ignore the result.
    if (!ok || v < low || v > high)
        return false;
    out = v;
    return true;
}

} // namespace

// With an empty root a temporary AppPath works out the program's folder, and only its string is
// kept.
Settings::Settings(QObject *parent, const QString &root)
    : QObject(parent), path(root.isEmpty() ? AppPath(nullptr).root() : root)
{
    write(kApplicationDir, path.root());
    // Program catalogue first: translators installed later are asked first,
    // so the toolkit's catalogue answers before the program's.
    QCoreApplication::installTranslator(&translator_);
    QCoreApplication::installTranslator(&qtTranslator_);
    // The system's language is applied but not stored, so as long as the user has chosen none,
    // each start follows the system again.
    if (!isDialogLanguageSet())
        setDialogLanguage(QLocale(AppPath::systemLanguage()).language());
    else
        setDialogLanguage(dialogLanguage());
}

Settings::~Settings()
{
    // Both are members and still exist here; they leave the application's list in the reverse
    // order of their installation.
    QCoreApplication::removeTranslator(&qtTranslator_);
    QCoreApplication::removeTranslator(&translator_);
}

int Settings::dialogLanguage() const
{
    int language = 0;
    // A value that is missing or out of range gives the default locale's language instead: the one
    // last applied by setDialogLanguage, or the system's if none was.
    if (readInt(kDialogLang, 1, 140, language))
        return language;
    return QLocale().language();
}

bool Settings::isDialogLanguageSet() const
{
    // Only the presence of the key counts. For a stored value out of range the constructor still
    // gets a usable language, through the fallback in dialogLanguage().
    return QSettings().contains(kDialogLang);
}

// Stores the choice only. The texts shown change when setDialogLanguage runs, at the latest when
// the next Settings object is made.
void Settings::setDialogLang(int language)
{
    write(kDialogLang, language);
}

void Settings::setDialogLanguage(int language)
{
    // With AnyCountry QLocale picks the country itself, so German gives the name "de_DE".
    // QTranslator::load shortens a name it does not find at the underscore, so "zalto_de_DE" also
    // finds a catalogue called "zalto_de".
    const QLocale locale(static_cast<QLocale::Language>(language), QLocale::AnyCountry);
    QLocale::setDefault(locale);
    const QString name = locale.name();
    const QString folder = QStringLiteral(":/Zalto/translations");
    // A language without a catalogue leaves the translator empty: the source
    // texts (German) and the toolkit's English texts show.
    translator_.load(QStringLiteral("zalto_") + name, folder);
    qtTranslator_.load(QStringLiteral("qt_") + name, folder);
}

int Settings::penMode() const
{
    // Banking stands when nothing valid is stored. ModeBanking and ModeIban are the two ends of
    // the accepted range, so a new mode must lie between them or move an end.
    int mode = ModeBanking;
    readInt(kPenMode, ModeBanking, ModeIban, mode);
    return mode;
}

void Settings::setPenMode(int mode)
{
    write(kPenMode, mode);
    // The pointer is loaded once, so a hook removed by another thread between the test and the
    // call cannot turn it into null. The mode is stored first: a hook that reads penMode() sees
    // the new one.
    if (const BarcodeModeHook hook = gBarcodeModeHook.load())
        hook(mode == ModeBarcode ? 1 : 0);
}

QString Settings::penModeName(int mode)
{
    switch (mode) {
    case ModeDigits:
        return tr("Ziffern");
    case ModeBarcode:
        return tr("Barcode");
    case ModeText:
        return tr("Text");
    case ModeIban:
        return tr("IBAN");
    // Takes Banking and also any number that is no mode.
    default:
        return tr("Banking");
    }
}

QString Settings::penModeName() const
{
    return penModeName(penMode());
}

// Both indexes come from getters that check their range, so a damaged setting does not become a
// table index here. The caller gets a pointer out of readingmode's tables and must not free it.
const wchar_t *Settings::scanLanguage() const
{
    const int mode = penMode();
    if (mode == ModeText)
        return readingmode::ocrLanguageNames[ocrLang()];
    return readingmode::modeLanguageNames[mode];
}

int Settings::ocrLang() const
{
    int index = readingmode::kDefaultOcrLang;
    readInt(kOcrLang, 1, 31, index);
    return index;
}

void Settings::setOcrLang(int index)
{
    write(kOcrLang, index);
}

QByteArray Settings::targetApplication(int row) const
{
    return read(kTargetApplication.arg(row)).toByteArray();
}

void Settings::setTargetApplication(int row, const QByteArray &name)
{
    write(kTargetApplication.arg(row), name);
}

int Settings::currentTargetApplication() const
{
    // Without a stored value this is row 0.
    return read(kCurrentTarget).toInt();
}

void Settings::setCurrentTargetApplication(int row)
{
    write(kCurrentTarget, row);
}

QByteArray Settings::currentTargetName() const
{
    // Two separate reads, first the row and then its name; a row without a stored name gives an
    // empty array.
    return targetApplication(currentTargetApplication());
}

QByteArray Settings::buttonAction() const
{
    const QByteArray action = read(kButtonAction).toByteArray();
    // An empty stored action counts as none, so storing an empty one brings "Enter" back.
    return action.isEmpty() ? QByteArray("Enter") : action;
}

void Settings::setButtonAction(const QByteArray &action)
{
    write(kButtonAction, action);
}

QByteArray Settings::buttonModes() const
{
    return read(kButtonModes).toByteArray();
}

void Settings::setButtonModes(const QByteArray &modes)
{
    write(kButtonModes, modes);
}

QString Settings::buttonString() const
{
    return read(kButtonString).toString();
}

void Settings::setButtonString(const QString &text)
{
    write(kButtonString, text);
}

QByteArray Settings::barCodeAction() const
{
    return read(kBarCodeAction).toByteArray();
}

QByteArray Settings::textAction() const
{
    return read(kTextAction).toByteArray();
}

void Settings::setTextAction(const QByteArray &action)
{
    write(kTextAction, action);
}

bool Settings::checkForUpdates()
{
    const QVariant value = read(kCheckForUpdates);
    // isValid() tells a missing key, which means yes, from a stored no. A value kept as text works
    // too: "false" and "0" become false.
    return value.isValid() ? value.toBool() : true;
}

QString Settings::updateCheckUrl()
{
    return read(kUpdateCheckUrl).toString();
}

QString Settings::updateCheckRequest()
{
    return read(kUpdateCheckRequest).toString();
}

QString Settings::licenseKey()
{
    return read(kLicenseKey).toString();
}

bool Settings::signalsEnabled() const
{
    // A missing key reads as false, here as in the two done flags below.
    return read(kSignalsEnabled).toBool();
}

void Settings::setSignalsEnabled(bool on)
{
    write(kSignalsEnabled, on);
}

bool Settings::testCenterDone() const
{
    return read(kTestCenterDone).toBool();
}

void Settings::setTestCenterDone(bool done)
{
    write(kTestCenterDone, done);
}

bool Settings::buttonDone() const
{
    return read(kButtonDone).toBool();
}

void Settings::setButtonDone(bool done)
{
    write(kButtonDone, done);
}

void Settings::setBarcodeModeHook(BarcodeModeHook hook)
{
    // Takes effect from the next setPenMode on; the hook is not called for the mode already
    // stored. Null switches it off.
    gBarcodeModeHook.store(hook);
}
