// The keystroke-program interpreter: loads a target's program from the
// configuration file and runs it over a scanned code line, an IBAN, plain text
// or a single command. Output leaves as key events through emitKeyEvent, or is
// collected and handed to the application clipboard.
//
// Lives on the GUI thread. Committing to the clipboard needs a QGuiApplication.
#pragma once

#include "codeline.h"
#include "keywords.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class ParamEngine : public QObject {
    Q_OBJECT

public:
    // Results of loadProgram.
    enum { Loaded = 0, BadProgram = 2, EmptySection = 3, NoSection = 4, NoFile = 5 };
    // Results of runCodeline (and runIbanSection: 0, or 2 for a failed run).
    enum { Done = 0, NotRecognised = 1, WrongCheckDigits = 2, NoProgram = 3, RunFailed = 5 };
    // What one program run may put out: characters typed or collected for the
    // clipboard, and key events of any kind. A run that would put out more
    // fails and puts out nothing.
    static constexpr qint64 kMaxRunText = 1 << 20;
    static constexpr qint64 kMaxRunEvents = 4 << 20;

    explicit ParamEngine(QObject *parent = nullptr);

    // Parses one program line; code 0 on failure, with errorText saying why.
    ProgramItem parseCommand(const QByteArray &text);
    // Loads the program of section targetName of the configuration file at path.
    int loadProgram(const QByteArray &targetName, const QByteArray &path);
    // The block check over the loaded program; false with errorText set.
    bool checkConditionNesting();

    // Parses text into the engine's code line; true when it is valid.
    bool isValidCodeline(const QByteArray &text);
    int runCodeline(const QByteArray &text);
    int runIbanSection(const QByteArray &iban);
    void typeText(const QString &text);
    // Parses and executes one command outside any program run.
    bool runCommand(const QByteArray &command);

    // The items of the loaded program inside the blocks whose opening item
    // passes predicate, with their "...BEDINGUNG_AUFHEBEN" and without their
    // "...SONST..." parts.
    QList<ProgramItem> filterSections(const std::function<bool(quint16 code)> &predicate) const;

    const Codeline &codeline() const { return codeline_; }
    const QByteArray &targetName() const { return targetName_; }
    const QList<ProgramItem> &program() const { return program_; }
    const QString &errorText() const { return errorText_; }
    bool isCollecting() const { return collecting_; }
    const QString &clipboardText() const { return clipboardText_; }
    int charPause() const { return charPause_; }
    bool charPauseOn() const { return charPauseOn_; }
    const QByteArray &iban() const { return iban_; }

signals:
    // (KeyEventKind, load): a key down or up with a LogicalKey, a Latin-1
    // character, or a pause in milliseconds.
    void emitKeyEvent(int kind, int load);

private:
    void typeBytes(const QByteArray &bytes, bool blanksForWhitespace);
    void typeChar(char c);
    void typeTab();
    void press(int key);
    bool runProgram(const QList<ProgramItem> &items);
    bool conditionHolds(quint16 code) const;
    bool executeItem(const ProgramItem &item);
    void executeField(quint16 code);
    void executeKey(quint16 code);
    void commitClipboard(const QByteArray &format);
    void writeClipboard(const QByteArray &format, const QString &text);
    void clearRunState();
    // A key event, or text for the clipboard: at once outside a program run,
    // held back in one.
    void output(int kind, int load);
    void collect(const QString &text);
    bool spend(qint64 characters, qint64 events);

    // The output of the program run under way, released when it ends within
    // its limits; and the collecting state from before it, restored when not.
    struct HeldRun {
        struct Item {
            int kind; // a KeyEventKind, or kCommit with load an index into commits
            int load;
        };
        static constexpr int kCommit = -1;
        std::vector<Item> items;
        std::vector<std::pair<QByteArray, QString>> commits;
        qint64 characters = 0;
        qint64 events = 0;
        bool overflow = false;
        bool collecting = false;
        QString clipboardText;
    };
    HeldRun *run_ = nullptr;

    Codeline codeline_;
    QByteArray targetName_;
    int charPause_ = 0;
    bool charPauseOn_ = false;
    bool collecting_ = false;
    QString clipboardText_;
    QString errorText_;
    QStringList qrLines_; // no source of QR data exists; every run empties it
    QByteArray iban_;
    QList<ProgramItem> program_;
    bool ibanRun_ = false; // inside runIbanSection: IBAN blocks hold, line keywords type the IBAN
};
