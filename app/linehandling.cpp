/*
 * Turns one reading into keystrokes and a LineOutcome that records how far it got. handleLine
 * first settles the mode, then passes a partly filled outcome by value to the branch for that
 * mode, which completes and returns it. The engine does the typing and the host supplies sounds,
 * questions and corrections, so a branch blocks while the host waits for an answer.
 */
#include "linehandling.h"

#include "iban.h"
#include "paramengine.h"
#include "readingmode.h"
#include "zaltoocr.h"

namespace {

// Loops until the program ends in something other than a failed check or the host gives up; the
// number of corrections has no limit.
LineOutcome handleBanking(ParamEngine &engine, LineHost &host, LineOutcome outcome)
{
    int r = engine.runCodeline(outcome.line.toLatin1());
    for (;;) {
        outcome.runResult = r;
        switch (r) {
        case ParamEngine::Done:
            host.readSound();
            outcome.kind = LineOutcome::Typed;
            return outcome;
        case ParamEngine::NotRecognised:
        case ParamEngine::WrongCheckDigits: {
            // Set before asking, so that giving up returns it as it stands: an empty line gives
            // NothingRead, "123" CheckFailed. A corrected line is judged afresh on the next pass.
            outcome.kind = outcome.line.isEmpty() ? LineOutcome::NothingRead : LineOutcome::CheckFailed;
            const std::optional<QString> corrected = host.correctLine(outcome.line);
            if (!corrected)
                return outcome;
            outcome.line = *corrected;
            r = engine.runCodeline(outcome.line.toLatin1());
            break;
        }
        case ParamEngine::NoProgram:
        case 4: // taken for a missing program as well
            host.reportNoProgram();
            outcome.kind = LineOutcome::NoProgram;
            return outcome;
        default:
            host.reportInternalError();
            outcome.kind = LineOutcome::ProgramFailed;
            return outcome;
        }
    }
}

LineOutcome handleIban(ParamEngine &engine, LineHost &host, LineOutcome outcome)
{
    qCDebug(lcRecognition).noquote() << QStringLiteral("Scanned Text: ") + outcome.line;
    const IbanMatch match = extractIban(outcome.line, true);
    outcome.iban = match.iban;
    // An IBAN that fails its check stays in the outcome, with ibanValid false.
    outcome.ibanValid = !match.iban.isEmpty() && !match.invalid;
    if (match.iban.isEmpty()) {
        host.errorSound();
        outcome.kind = LineOutcome::NothingRead;
        return outcome;
    }
    if (match.invalid) {
        host.errorSound();
        outcome.kind = LineOutcome::CheckFailed;
        return outcome;
    }
    host.readSound();
    outcome.runResult = engine.runIbanSection(match.iban.toLatin1());
    // Unlike in Banking mode, a missing program also ends as ProgramFailed here; only runResult
    // tells the cases apart.
    outcome.kind = outcome.runResult == ParamEngine::Done ? LineOutcome::Typed : LineOutcome::ProgramFailed;
    return outcome;
}

} // namespace

LineOutcome handleLine(ParamEngine &engine, LineHost &host, int mode, QString line, const QString &ocrb)
{
    LineOutcome outcome;
    outcome.mode = mode;
    // A valid payment-slip code line read while the mode is not Banking.
    if (!ocrb.isEmpty() && engine.isValidCodeline(ocrb.toLatin1())) {
        // Stays true when the user declines; the original line then goes on in its own mode.
        outcome.asked = true;
        if (host.askSwitchToBanking(mode)) {
            outcome.switched = true;
            outcome.mode = ModeBanking;
            line = ocrb;
        }
    }
    outcome.line = line;

    // Switches on outcome.mode, not the parameter, which still holds the mode before a switch to
    // Banking.
    switch (outcome.mode) {
    case ModeBanking:
        return handleBanking(engine, host, outcome);
    case ModeIban:
        return handleIban(engine, host, outcome);
    default:
        if (line.isEmpty()) {
            host.errorSound();
            outcome.kind = LineOutcome::NothingRead;
            return outcome;
        }
        engine.typeText(line);
        engine.runCommand(host.followUpCommand(outcome.mode));
        host.readSound();
        outcome.kind = LineOutcome::Typed;
        return outcome;
    }
}

const char *outcomeName(LineOutcome::Kind kind)
{
    switch (kind) {
    case LineOutcome::Typed:
        return "typed";
    case LineOutcome::NothingRead:
        return "nothing read";
    case LineOutcome::CheckFailed:
        return "check failed";
    case LineOutcome::NoProgram:
        return "no program";
    case LineOutcome::ProgramFailed:
        return "program failed";
    }
    // Reached only by a value outside the enumeration.
    return "";
}
