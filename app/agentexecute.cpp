// What the agent does with a recognised line and with the function button.
#include "agentlog.h"
#include "codelineerrordlg.h"
#include "linehandling.h"
#include "mymessagebox.h"
#include "paramengine.h"
#include "settings.h"
#include "zaltoagent.h"

#include <QDebug>

// The agent's side of handling a line: its boxes, dialogs and sounds.
class AgentLineHost : public LineHost {
public:
    // The agent pointer is borrowed. executeString creates the host on its stack, so one host
    // serves one line.
    explicit AgentLineHost(ZaltoAgent *agent) : a_(agent) {}

    bool askSwitchToBanking(int) override
    {
        a_->activateWindow();
        a_->raise();
        a_->errorSound();
        // dialogOpen_ stays true from before the box opens until the answer has been applied, so
        // code that runs while the box waits can see that one is open.
        a_->dialogOpen_ = true;
        const bool yes = MyMessageBox::question(
            a_->boxParent(), ZaltoAgent::tr("Zalto"),
            ZaltoAgent::tr("Sie haben einen Einzahlungsschein eingelesen und der TVL.Zalto II ist auf '%1' "
                           "eingestellt.Einzahlungsscheine werden aber nur in der Einstellung 'Banking' "
                           "überprüft.\n\nTVL.Zalto II automatisch auf 'Banking' ändern?")
                .arg(a_->settings_->penModeName()));
        // The new mode is stored before the method returns, so a caller that receives true already
        // finds Banking in the settings. A no changes neither the mode nor the tray icon.
        if (yes) {
            a_->settings_->setPenMode(ModeBanking);
            a_->updateTrayIcon();
        }
        a_->dialogOpen_ = false;
        a_->lower();
        return yes;
    }

    void readSound() override { a_->readSound(); }
    void errorSound() override { a_->errorSound(); }

    // Returns a text only when the user accepts the dialog; an empty line and a cancelled dialog
    // both give std::nullopt. The accepted text is passed back as typed, with no new check here.
    std::optional<QString> correctLine(const QString &line) override
    {
        qCInfo(lcAgent).noquote() << "codeline fails its check";
        a_->errorSound();
        a_->activateWindow();
        a_->raise();
        // With no characters there is nothing to edit, so a plain notice replaces the correction
        // dialog.
        if (line.isEmpty()) {
            a_->dialogOpen_ = true;
            MyMessageBox::information(a_->boxParent(), ZaltoAgent::tr("Zalto"),
                                      ZaltoAgent::tr("Sie haben keine Codierzeile eingelesen."));
            a_->dialogOpen_ = false;
            a_->lower();
            return std::nullopt;
        }
        CodelineErrorDlg dialog(a_->boxParent(), a_->settings_->path);
        dialog.setLine(line);
        a_->dialogOpen_ = true;
        if (dialog.exec() != QDialog::Accepted) {
            a_->lower();
            a_->dialogOpen_ = false;
            return std::nullopt;
        }
        a_->dialogOpen_ = false;
        const QString corrected = dialog.line();
        a_->lower();
        return corrected;
    }

    void reportNoProgram() override
    {
        a_->errorSound();
        a_->raise();
        a_->dialogOpen_ = true;
        MyMessageBox::information(a_->boxParent(), ZaltoAgent::tr("Zalto"),
                                  ZaltoAgent::tr("Sie haben noch keine Zahlungs-Software ausgewählt. "
                                                 "Wählen Sie bitte Ihre Zahlungs-Software aus."));
        a_->dialogOpen_ = false;
        a_->queueSettingsPage(2);
    }

    void reportInternalError() override
    {
        a_->errorSound();
        a_->raise();
        a_->dialogOpen_ = true;
        MyMessageBox::critical(a_->boxParent(), ZaltoAgent::tr("Zalto"),
                               ZaltoAgent::tr("Ein interner Fehler ist aufgetreten."));
        a_->dialogOpen_ = false;
    }

    QByteArray followUpCommand(int mode) override
    {
        // Only ModeBarcode has its own follow-up setting; every other mode value, Banking
        // included, gets the text action.
        return mode == ModeBarcode ? a_->settings_->barCodeAction() : a_->settings_->textAction();
    }

private:
    ZaltoAgent *a_;
};

// Passes one line with its OCR-B text to handleLine, which calls back into the host for whatever
// needs the user. The lock is a local object, so it lasts until the method returns and covers the
// dialogs opened on the way.
void ZaltoAgent::executeString(QString line, QString ocrb)
{
    ActionsLock lock(this);
    qCInfo(lcAgent).noquote() << "line" << settings_->penMode() << line << "|" << ocrb;
    AgentLineHost host(this);
    const LineOutcome outcome = handleLine(*engine_, host, settings_->penMode(), line, ocrb);
    // The mode comes from the outcome because askSwitchToBanking may have changed the setting
    // since penMode() was passed in.
    if (outcome.mode == ModeBanking)
        qCInfo(lcAgent).noquote() << "codeline" << outcome.runResult;
    qCInfo(lcAgent).noquote() << "handled:" << outcomeName(outcome.kind);
}

// Handles a press of the function button; a call with on == false does nothing. The cases are
// tried in a fixed order: the first-use hint, the mode cycle, typed text, and last any other
// action as a command.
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
        // Set after either answer, so the hint is not repeated on the next press. The press that
        // showed it does not run the configured action.
        settings_->setButtonDone(true);
        return;
    }

    if (action == "Modes") {
        // The cycle follows the order of the table below, not that of the letters in the setting,
        // and repeated letters add nothing: "ITB" gives Banking, Text, Iban.
        const QByteArray letters = settings_->buttonModes();
        QList<int> cycle;
        // clang-format off
        for (const auto &[letter, mode] : {std::pair{'B', int(ModeBanking)}, std::pair{'T', int(ModeText)},
                                           std::pair{'D', int(ModeDigits)}, std::pair{'R', int(ModeBarcode)},
                                           std::pair{'I', int(ModeIban)}}) {
            // clang-format on
            if (letters.contains(letter))
                cycle.append(mode);
        }
        if (cycle.size() >= 2) {
            // indexOf gives -1 when the current mode is not in the cycle, and (-1 + 1) % size then
            // selects the first entry. From the last of three modes, (2 + 1) % 3 wraps to 0.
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
        // The prefix String:=" is 9 characters long, so String:="abc" leaves abc" and the chop
        // removes the closing quote. A bare String or an empty pair of quotes leaves nothing, and
        // the text from buttonString() is typed instead.
        if (!text.isEmpty())
            text.chop(1);
        engine_->typeText(text.isEmpty() ? settings_->buttonString() : QString::fromLatin1(text));
        return;
    }

    engine_->runCommand(action);
}
