// What the agent does with a recognised line and with the function button.
#include "agentlog.h"
#include "codelineerrordlg.h"
#include "iban.h"
#include "mymessagebox.h"
#include "paramengine.h"
#include "settings.h"
#include "zaltoagent.h"

#include <QDebug>

// Runs one recognised line through the current pen mode. A non-empty ocrb that the engine accepts
// as a code line first raises the question whether to switch to Banking. On yes, ocrb replaces
// line and the slip is processed in the same call; on no, line goes on unchanged in the present
// mode.
void ZaltoAgent::executeString(QString line, QString ocrb)
{
    // Lives until the method returns, so it also spans the modal boxes and the correction dialog
    // reached through executeBanking.
    ActionsLock lock(this);
    qCInfo(lcAgent).noquote() << "line" << settings_->penMode() << line << "|" << ocrb;

    // A valid payment-slip code line read while the mode is not Banking.
    if (!ocrb.isEmpty() && engine_->isValidCodeline(ocrb.toLatin1())) {
        activateWindow();
        raise();
        errorSound();
        // Plain flag without a guard object: each box in these methods sets it before opening, and
        // every way out has to clear it again.
        dialogOpen_ = true;
        const bool yes = MyMessageBox::question(
            boxParent(), tr("Zalto"),
            tr("Sie haben einen Einzahlungsschein eingelesen und der TVL.Zalto II ist auf '%1' "
               "eingestellt.Einzahlungsscheine werden aber nur in der Einstellung 'Banking' "
               "überprüft.\n\nTVL.Zalto II automatisch auf 'Banking' ändern?")
                .arg(settings_->penModeName()));
        if (yes) {
            settings_->setPenMode(ModeBanking);
            updateTrayIcon();
            line = ocrb;
        }
        dialogOpen_ = false;
        lower();
    }

    // The mode is read again here because the answer above may just have changed it; a value saved
    // earlier would send the slip to the old mode.
    switch (settings_->penMode()) {
    case ModeBanking:
        executeBanking(line);
        break;
    case ModeIban:
        executeIban(line);
        break;
    case ModeBarcode:
    case ModeDigits:
    case ModeText:
    default:
        if (line.isEmpty()) {
            errorSound();
            break;
        }
        // The text is typed before the command runs, so the command acts after the text. Barcodes
        // have their own action, while digits, text and unknown modes share the text action.
        engine_->typeText(line);
        engine_->runCommand(settings_->penMode() == ModeBarcode ? settings_->barCodeAction()
                                                                 : settings_->textAction());
        readSound();
        break;
    }
}

// Runs a code line and lets the user correct it until it succeeds, another kind of error comes up
// or the dialog is cancelled. The break of the two correctable results leaves only the switch and
// falls into the correction part below; the other cases return. For example, WrongCheckDigits
// opens the dialog, the edited line runs, and Done ends with the read sound.
void ZaltoAgent::executeBanking(QString line)
{
    int r = engine_->runCodeline(line.toLatin1());
    for (;;) {
        qCInfo(lcAgent).noquote() << "codeline" << r;
        switch (r) {
        case ParamEngine::Done:
            readSound();
            return;
        case ParamEngine::NotRecognised:
        case ParamEngine::WrongCheckDigits:
            errorSound();
            activateWindow();
            raise();
            break;
        case ParamEngine::NoProgram:
        case 4:
            errorSound();
            raise();
            dialogOpen_ = true;
            MyMessageBox::information(boxParent(), tr("Zalto"),
                                      tr("Sie haben noch keine Zahlungs-Software ausgewählt. "
                                         "Wählen Sie bitte Ihre Zahlungs-Software aus."));
            dialogOpen_ = false;
            queueSettingsPage(2);
            return;
        default:
            errorSound();
            raise();
            dialogOpen_ = true;
            MyMessageBox::critical(boxParent(), tr("Zalto"), tr("Ein interner Fehler ist aufgetreten."));
            dialogOpen_ = false;
            return;
        }

        // The correction loop.
        if (line.isEmpty()) {
            // Also reached when the user empties the line in the dialog and the engine then
            // reports it as not recognised or wrong.
            dialogOpen_ = true;
            MyMessageBox::information(boxParent(), tr("Zalto"),
                                      tr("Sie haben keine Codierzeile eingelesen."));
            dialogOpen_ = false;
            lower();
            return;
        }
        // Built anew on each round and filled with the latest text, so earlier corrections are
        // kept.
        CodelineErrorDlg dialog(boxParent(), settings_->path);
        dialog.setLine(line);
        dialogOpen_ = true;
        if (dialog.exec() != QDialog::Accepted) {
            lower();
            dialogOpen_ = false;
            return;
        }
        dialogOpen_ = false;
        line = dialog.line();
        lower();
        r = engine_->runCodeline(line.toLatin1());
    }
}

// Finds an IBAN in the scanned text and runs the IBAN section with it. No match and an invalid
// match both end with the error sound alone, so the engine receives nothing.
void ZaltoAgent::executeIban(const QString &text)
{
    qDebug().noquote() << QStringLiteral("Scanned Text: ") + text;
    const IbanMatch match = extractIban(text, true);
    if (match.iban.isEmpty()) {
        errorSound();
        return;
    }
    if (match.invalid) {
        errorSound();
        return;
    }
    readSound();
    engine_->runIbanSection(match.iban.toLatin1());
}

// Acts on the press only; the release returns at once. Until buttonDone is stored, a press just
// asks whether to choose a function and runs no action.
void ZaltoAgent::executeButton(bool on)
{
    ActionsLock lock(this);
    if (!on)
        return;
    const QByteArray action = settings_->buttonAction();
    qCInfo(lcAgent).noquote() << "button" << action;

    if (!settings_->buttonDone()) {
        raise();
        dialogOpen_ = true;
        const bool yes = MyMessageBox::question(
            boxParent(), tr("Zalto"),
            tr("Sie haben die Funktionstaste gedrückt.\nWährend dem Scannen brauchen Sie die "
               "Funktionstaste nicht zu drücken. \n\nDie gewünschte Funktion der Taste kann in den "
               "Einstellungen ausgewählt werden.\n\nMöchten Sie eine Funktion gleich auswählen?"));
        if (yes)
            queueSettingsPage(0);
        dialogOpen_ = false;
        // Stored for either answer, so the question does not come back and the next press runs the
        // action.
        settings_->setButtonDone(true);
        return;
    }

    if (action == "Modes") {
        const QByteArray letters = settings_->buttonModes();
        // The order of the modes is fixed by the table below, not by the order of the letters:
        // "IB" still gives Banking, then IBAN.
        QList<int> cycle;
        for (const auto &[letter, mode] : {std::pair{'B', int(ModeBanking)}, std::pair{'T', int(ModeText)},
                                           std::pair{'D', int(ModeDigits)}, std::pair{'R', int(ModeBarcode)},
                                           std::pair{'I', int(ModeIban)}}) {
            if (letters.contains(letter))
                cycle.append(mode);
        }
        if (cycle.size() >= 2) {
            // A current mode outside the cycle gives -1, so the next index is 0 and the cycle
            // starts at its first mode. With Banking and Text chosen, Text has index 1 and (1 + 1)
            // % 2 leads back to Banking.
            const int i = cycle.indexOf(settings_->penMode());
            settings_->setPenMode(cycle[(i + 1) % cycle.size()]);
            qCInfo(lcAgent).noquote() << "mode" << settings_->penMode();
            updateTrayIcon();
        } else {
            activateWindow();
            raise();
            dialogOpen_ = true;
            MyMessageBox::critical(boxParent(), tr("Zalto"), tr("Wählen Sie mindestens 2 Modi aus"));
            dialogOpen_ = false;
            queueSettingsPage(0);
        }
        return;
    }

    if (action.contains("String")) {
        // String:="text": the text between the quotes.
        QByteArray text = action.mid(9);
        // The 9 characters skipped above are String:=" and the chop drops the closing quote, so
        // String:="abc" types abc. A bare String or an empty pair of quotes leaves nothing, and
        // the stored button string is typed instead.
        if (!text.isEmpty())
            text.chop(1);
        engine_->typeText(text.isEmpty() ? settings_->buttonString() : QString::fromLatin1(text));
        return;
    }

    engine_->runCommand(action);
}
