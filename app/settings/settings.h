// The tray program's store of user choices. Nothing is kept in memory: every
// getter and setter opens the default settings store (organisation and
// application name of the application object), reads or writes one key and
// closes it, so a value written elsewhere, also on another thread, is seen at
// the next read.
//
// Settings also owns the program's AppPath and the two translators of the
// dialog language.
#pragma once

#include "apppath.h"
#include "readingmode.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTranslator>

// Called by setPenMode with 1 for Barcode mode, else 0.
using BarcodeModeHook = int (*)(int on);

class Settings : public QObject {
    Q_OBJECT
public:
    // root: the installation folder; empty means the program's folder.
    explicit Settings(QObject *parent = nullptr, const QString &root = QString());
    ~Settings() override;

    AppPath path;

    int dialogLanguage() const;
    bool isDialogLanguageSet() const;
    void setDialogLang(int language);
    // Makes the language the default locale and loads its catalogues.
    void setDialogLanguage(int language);

    int penMode() const;
    void setPenMode(int mode);
    QString penModeName() const;
    static QString penModeName(int mode);
    // The recognition language of the current mode (for Text mode the one of ocrLang).
    const wchar_t *scanLanguage() const;

    int ocrLang() const;
    void setOcrLang(int index);

    QByteArray targetApplication(int row) const;
    void setTargetApplication(int row, const QByteArray &name);
    int currentTargetApplication() const;
    void setCurrentTargetApplication(int row);
    QByteArray currentTargetName() const;

    QByteArray buttonAction() const;
    void setButtonAction(const QByteArray &action);
    QByteArray buttonModes() const;
    void setButtonModes(const QByteArray &modes);
    QString buttonString() const;
    void setButtonString(const QString &text);
    QByteArray barCodeAction() const;
    QByteArray textAction() const;
    void setTextAction(const QByteArray &action);

    // Written only by the installation or by hand.
    static bool checkForUpdates();
    static QString updateCheckUrl();
    static QString updateCheckRequest();
    static QString licenseKey();

    bool signalsEnabled() const;
    void setSignalsEnabled(bool on);
    bool testCenterDone() const;
    void setTestCenterDone(bool done);
    bool buttonDone() const;
    void setButtonDone(bool done);

    static void setBarcodeModeHook(BarcodeModeHook hook);

private:
    QTranslator translator_;
    QTranslator qtTranslator_;
};
