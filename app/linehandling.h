// What the tray program does with a line read in a reading mode, shared by
// the agent and zalto-replay: first the wrong-mode question when a valid
// payment-slip code line was read in another mode, then by mode the code
// line through the target's keystroke program (with the correction loop),
// the IBAN found in the text through the program's IBAN part, or the text as
// it was read followed by the mode's follow-up command.
//
// The decisions are made here; what the user sees and hears (questions,
// boxes, the correction dialog, sounds) is the host's (LineHost). Keystrokes
// leave through the engine's emitKeyEvent. Runs on the engine's thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class ParamEngine;

class LineHost {
public:
    virtual ~LineHost() = default;
    // A valid code line was read in mode (not Banking): asks whether to
    // switch to Banking; on true the host has switched.
    virtual bool askSwitchToBanking(int mode) = 0;
    virtual void readSound() = 0;
    virtual void errorSound() = 0;
    // Banking: the line failed its check (line empty: nothing was read).
    // Returns the corrected line to run again, or nothing to give up.
    virtual std::optional<QString> correctLine(const QString &line) = 0;
    // Banking: no program is loaded (no payment software chosen).
    virtual void reportNoProgram() = 0;
    // Banking: the program failed.
    virtual void reportInternalError() = 0;
    // The follow-up command after typing in mode (Text, Digits, Barcode).
    virtual QByteArray followUpCommand(int mode) = 0;
};

struct LineOutcome {
    enum Kind {
        Typed,         // the line was typed (or run through the program)
        NothingRead,   // the reading was empty (IBAN mode: no IBAN in the text)
        CheckFailed,   // the code line or the IBAN failed its check
        NoProgram,     // Banking: no program loaded
        ProgramFailed, // the program's run failed
    };
    Kind kind = NothingRead;
    int mode = 0;          // the mode the line was handled in (Banking after a switch)
    bool asked = false;    // the wrong-mode question was asked
    bool switched = false; // ... and answered with a switch to Banking
    QString line;          // the line as it was handled last
    int runResult = -1;    // of runCodeline or runIbanSection, when it ran
    QString iban;          // IBAN mode: the IBAN found
    bool ibanValid = false;
};

// Handles line, the reading of mode, with ocrb, the code-line reading beside
// it (empty in Banking mode).
LineOutcome handleLine(ParamEngine &engine, LineHost &host, int mode, QString line, const QString &ocrb);

// A name for the outcome's kind: "typed", "nothing read", "check failed",
// "no program", "program failed".
const char *outcomeName(LineOutcome::Kind kind);
