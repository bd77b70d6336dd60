/*
 * Turns a section of a configuration file into a list of program items and plays that list as key
 * events or clipboard text. loadProgram parses and checks the lines; runCodeline and
 * runIbanSection set up the state that conditions and field keywords read, then hand the items to
 * runProgram. During a run, output and collect count what they get through spend, and events are
 * held back until the last item is done, or dropped when a limit is passed. typeText and
 * runCommand share the typing and collecting state but work without a run, so their events leave
 * at once. Collecting begun in one call carries over into later ones until it is committed.
 */
#include "paramengine.h"

#include "configfile.h"
#include "keyevent.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QtDebug>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

bool isWhitespace(char c)
{
    // A fixed ASCII set that does not depend on the locale. The Latin-1 no-break space 0xA0 is not
    // in it, so that byte survives withoutWhitespace and is typed unchanged.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArray withoutWhitespace(const QByteArray &text)
{
    QByteArray out;
    for (char c : text) {
        if (!isWhitespace(c))
            out += c;
    }
    return out;
}

QByteArray digitsOf(const QByteArray &text)
{
    QByteArray out;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            out += c;
    }
    return out;
}

// The first four (or n) characters of text equal prefix, ASCII letters without regard to case.
bool startsWithNoCase(const QByteArray &text, const char *prefix)
{
    const int n = static_cast<int>(qstrlen(prefix));
    // The length test makes a shorter text fail: "Lin" does not match "Line", while "LINE12" does.
    return text.size() >= n && qstrnicmp(text.constData(), prefix, static_cast<uint>(n)) == 0;
}

// A decimal number of 32 bits without sign.
bool parseDelay(const QByteArray &text, uint &value)
{
    if (text.isEmpty())
        return false;
    quint64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        // The limit is tested after each digit, so v is at most 0xFFFFFFFF before the
        // multiplication and cannot wrap in 64 bits. "4294967295" passes; "4294967296" is refused
        // at its last digit.
        v = v * 10 + static_cast<quint64>(c - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    value = static_cast<uint>(v);
    return true;
}

bool fileExists(const QByteArray &path)
{
    // access() takes a C string and would stop at an embedded zero byte, testing a shorter path
    // than the one given; such a path counts as missing.
    return !path.isEmpty() && !path.contains('\0') && ::access(path.constData(), F_OK) == 0;
}

// Characters of the type keywords by code-line type 1 to 8 (none for others).
char typeCharacter(quint16 code, int type)
{
    // Each string is indexed by type - 1 and must keep eight characters, since the range check
    // below admits types 1 to 8. Type 3, for example, gives '1', '2' or 'A' depending on the
    // keyword.
    static const char normal[] = "24135678";
    static const char conversion1[] = "33221144";
    static const char conversion2[] = "BDACEFGH";
    if (type < 1 || type > 8)
        return 0;
    switch (code) {
    case Keyword::TypeCharNormal:
        return normal[type - 1];
    case Keyword::TypeCharConversion1:
        return conversion1[type - 1];
    default:
        return conversion2[type - 1];
    }
}

// The code-line type each condition keyword tests.
int conditionType(quint16 code)
{
    // Conditions that do not depend on the type, such as the QR ones, are answered in
    // conditionHolds before it gets here. A new type condition needs a case here and a code inside
    // the range of isCondition.
    switch (code) {
    case Keyword::IfEsr16_9:
        return ESR_16_9;
    case Keyword::IfEsr27_9:
        return ESR_27_9;
    case Keyword::IfEsr16_9Plus:
        return ESR_16_9_PLUS;
    case Keyword::IfEsr27_9Plus:
        return ESR_27_9_PLUS;
    case Keyword::IfEsr15_5:
        return ESR_15_5;
    case Keyword::IfEsr15_5Plus:
        return ESR_15_5_PLUS;
    case Keyword::IfRed27_9:
        return ROTER_27_9;
    case Keyword::IfRed0_9:
        return ROTER_0_9;
    case Keyword::IfEuro27_9:
        return EURO_27_9;
    case Keyword::IfEuro27_9Plus:
        return EURO_27_9_PLUS;
    case Keyword::IfEuroPost:
        return EURO_POST;
    case Keyword::IfEuroBank:
        return EURO_BANK;
    case Keyword::IfEsr16_9Euro:
        return ESR_16_9_EURO;
    case Keyword::IfEsr16_9EuroPlus:
        return ESR_16_9_EURO_PLUS;
    case Keyword::IfEsrEuroVoucherPlus:
        return ESR_EURO_GUTSCHEIN_PLUS;
    default:
        return -1;
    }
}

} // namespace

ParamEngine::ParamEngine(QObject *parent) : QObject(parent)
{
    keywordCodes(); // built by the first engine, kept for the process
}

ProgramItem ParamEngine::parseCommand(const QByteArray &text)
{
    QByteArray name = text;
    QByteArray argument;
    // ":=" is looked for before ":", so that the "=" does not end up in the argument. "delay :=
    // 500" gives the name "DELAY" and the argument "500"; a line with neither separator is all
    // name.
    int split = text.indexOf(":=");
    int splitLength = 2;
    if (split < 0) {
        split = text.indexOf(':');
        splitLength = 1;
    }
    if (split >= 0) {
        name = text.left(split);
        argument = text.mid(split + splitLength);
    }
    name = name.trimmed().toUpper();
    argument = argument.trimmed();

    // The item starts out Invalid and gets its code only at the very end, so each early return
    // hands back a failure with errorText_ set.
    ProgramItem item;
    const auto found = keywordCodes().constFind(name);
    if (found == keywordCodes().constEnd()) {
        errorText_ = tr("Unbekannter Befehl: %1").arg(QString::fromLatin1(name));
        return item;
    }
    const quint16 code = found.value();
    switch (code) {
    case Keyword::Prog:
        errorText_ = tr("Ungültiger Befehl");
        return item;
    case Keyword::String:
        // Trimming has already removed blanks outside the quotes; those inside are kept, so a
        // quoted argument is the way to type leading or trailing blanks. The size test refuses a
        // single '"', which would otherwise count as both the opening and the closing quote.
        if (argument.startsWith('"')) {
            if (argument.size() < 2 || !argument.endsWith('"')) {
                errorText_ = tr("Ungültige Zeichenkette");
                return item;
            }
            argument = argument.mid(1, argument.size() - 2);
        }
        item.argument = argument;
        break;
    case Keyword::Delay: {
        uint ms = 0;
        if (!parseDelay(argument, ms)) {
            errorText_ = tr("Ungültige Zahl");
            return item;
        }
        item.argument = ms;
        break;
    }
    case Keyword::CommitClipboard:
        item.argument = argument;
        break;
    default:
        break;
    }
    item.code = code;
    return item;
}

int ParamEngine::loadProgram(const QByteArray &targetName, const QByteArray &path)
{
    // The file is read once; one that cannot be read, or is refused, leaves
    // the loaded program as it was.
    QList<ConfigRecord> records;
    QString refusal;
    if (!fileExists(path)) {
        errorText_ = QString::fromLocal8Bit(std::strerror(ENOENT));
        return NoFile;
    }
    if (!readConfigRecords(path, records, &refusal)) {
        if (!refusal.isEmpty()) {
            errorText_ = refusal;
            return NoFile;
        }
        records.clear(); // malformed: no section is found
    }
    targetName_ = targetName;
    program_.clear();

    bool sectionSeen = false;
    const QList<ConfigRecord> entries = sectionEntries(records, targetName, sectionSeen);
    if (!sectionSeen)
        return NoSection;
    if (entries.isEmpty())
        return EmptySection;

    for (const ConfigRecord &entry : entries) {
        // Entries without a key count as program lines too; other keys of the section are settings
        // and are passed over. The number after "Line" is not read: items run in the order in
        // which sectionEntries returns them.
        if (!entry.key.isEmpty() && !startsWithNoCase(entry.key, "Line"))
            continue;
        // Skipped before parsing because parseCommand treats this keyword as an error, which would
        // end the load with BadProgram.
        if (startsWithNoCase(entry.value, "Prog:"))
            continue;
        const ProgramItem item = parseCommand(entry.value);
        if (item.code == Keyword::Invalid)
            return BadProgram; // the lines before it stay loaded
        program_.append(item);
    }
    return checkConditionNesting() ? Loaded : BadProgram;
}

bool ParamEngine::checkConditionNesting()
{
    // There is no depth count, matching runProgram: a condition inside an open condition block is
    // accepted and opens no level of its own, so a single EndCondition closes both. Inside an Else
    // part a further condition or Else is refused.
    enum { Outside, InCondition, InElse } state = Outside;
    for (const ProgramItem &item : program_) {
        const bool condition = Keyword::isCondition(item.code);
        switch (state) {
        case Outside:
            if (condition)
                state = InCondition;
            break;
        case InCondition:
            if (item.code == Keyword::EndCondition)
                state = Outside;
            else if (item.code == Keyword::Else)
                state = InElse;
            break;
        case InElse:
            if (item.code == Keyword::EndCondition) {
                state = Outside;
            } else if (item.code == Keyword::Else) {
                errorText_ = tr("Verschachtelter SONST-Abschnitt");
                return false;
            } else if (condition) {
                errorText_ = tr("WENN in SONST-Abschnitt");
                return false;
            }
            break;
        }
    }
    return true; // an unclosed block is accepted
}

bool ParamEngine::isValidCodeline(const QByteArray &text)
{
    // Overwrites the code line that conditions and field keywords read, even when the text turns
    // out not to be valid.
    return codeline_.parse(text) == Codeline::Valid;
}

void ParamEngine::clearRunState()
{
    // errorText_ is emptied here, so a text found after a run comes from that run. Collecting
    // state and typing speed are not touched; runProgram resets the speed itself.
    errorText_.clear();
    qrLines_.clear();
    iban_.clear();
}

int ParamEngine::runCodeline(const QByteArray &text)
{
    clearRunState();
    const int parsed = codeline_.parse(text);
    // The line is judged before the program, so a bad line is reported as such even when nothing
    // is loaded. Both values go to the caller as they are and have to agree with the results
    // declared in this class.
    if (parsed == Codeline::NotRecognised || parsed == Codeline::WrongCheckDigits)
        return parsed;
    if (program_.isEmpty())
        return NoProgram;
    // A copy, so that a receiver that reloads the program cannot pull it away mid-run.
    const QList<ProgramItem> items = program_;
    return runProgram(items) ? Done : RunFailed;
}

int ParamEngine::runIbanSection(const QByteArray &iban)
{
    clearRunState();
    // Only IBAN blocks take part, so lines outside them are not run for an IBAN. With no such
    // block in the program the IBAN itself is typed.
    const QList<ProgramItem> blocks = filterSections([](quint16 code) { return code == Keyword::IfIban; });
    if (blocks.isEmpty()) {
        typeBytes(iban, true);
        return Done;
    }
    iban_ = iban;
    // Must be set before the run and taken back after it: it makes IfIban hold and switches the
    // whole-line keywords from the code line to iban_. Left on, the next code-line run would type
    // from the emptied iban_.
    ibanRun_ = true;
    const bool ok = runProgram(blocks);
    ibanRun_ = false;
    return ok ? Done : 2; // 2: the run failed
}

void ParamEngine::typeText(const QString &text)
{
    if (text.isEmpty())
        return;
    QByteArray bytes;
    // Going through UCS-4 makes a character outside the basic plane one '?' instead of two. "é"
    // (U+00E9) becomes the byte 0xE9, while "€" (U+20AC) becomes '?'.
    for (const uint c : text.toUcs4())
        bytes += c <= 0xFF ? static_cast<char>(c) : '?';
    typeBytes(bytes, true);
}

bool ParamEngine::runCommand(const QByteArray &command)
{
    if (command.isEmpty())
        return true;
    // The speed of an earlier run or command ends here. A speed command sets it anew, and it then
    // also applies to later typeText calls.
    charPause_ = 0;
    charPauseOn_ = false;
    const ProgramItem item = parseCommand(command);
    if (item.code == Keyword::Invalid)
        return false;
    executeItem(item);
    return true;
}

QList<ProgramItem> ParamEngine::filterSections(const std::function<bool(quint16 code)> &predicate) const
{
    // The predicate is asked only outside a block; a further condition inside a chosen block is
    // copied like any other item. With IfIban accepted, the items IfIban, String, Else, Enter,
    // EndCondition, Tab come out as IfIban, String, EndCondition.
    enum { Outside, InBlock, InElse } state = Outside;
    QList<ProgramItem> out;
    for (const ProgramItem &item : program_) {
        switch (state) {
        case Outside:
            if (predicate(item.code)) {
                out.append(item);
                state = InBlock;
            }
            break;
        case InBlock:
            if (item.code == Keyword::Else) {
                state = InElse;
            } else {
                out.append(item);
                if (item.code == Keyword::EndCondition)
                    state = Outside;
            }
            break;
        case InElse:
            if (item.code == Keyword::EndCondition) {
                // The end has to be copied even when the Else part is dropped. Without it
                // runProgram would keep the state of this block and not evaluate the condition of
                // the next one.
                out.append(item);
                state = Outside;
            }
            break;
        }
    }
    return out;
}

void ParamEngine::typeBytes(const QByteArray &bytes, bool blanksForWhitespace)
{
    // Collected text keeps its tabs and line breaks and gets no pauses; the blanks and pauses
    // below apply to key output only.
    if (collecting_) {
        collect(QString::fromLatin1(bytes));
        return;
    }
    for (char b : bytes) {
        if (blanksForWhitespace && isWhitespace(b))
            b = ' ';
        // The cast keeps Latin-1 bytes positive where char is signed: 0xE4 goes out as 228, not
        // -28. With a speed set each character is followed by a pause, the last one included, and
        // so costs two events of the run's budget.
        output(Character, static_cast<unsigned char>(b));
        if (charPauseOn_)
            output(Pause, charPause_);
    }
}

void ParamEngine::typeChar(char c)
{
    if (collecting_)
        collect(QChar::fromLatin1(c));
    else
        output(Character, static_cast<unsigned char>(c));
}

void ParamEngine::press(int key)
{
    // Not tied to collecting: callers that should leave the keyboard alone while collecting check
    // for it themselves, as typeTab and executeKey do.
    output(KeyDown, key);
    output(KeyUp, key);
}

// A Tab between typed parts: a tab character when collecting, else a Tab press.
void ParamEngine::typeTab()
{
    if (collecting_)
        collect(QStringLiteral("\t"));
    else
        press(Key_Tab);
}

bool ParamEngine::runProgram(const QList<ProgramItem> &items)
{
    charPause_ = 0;
    charPauseOn_ = false;
    HeldRun run;
    // Saved before the first item because BeginClipboard and CommitClipboard change the members
    // directly; a run that overflows has to put them back.
    run.collecting = collecting_;
    run.clipboardText = clipboardText_;
    run_ = &run;
    // Conditions are sticky: one is evaluated only while no earlier one holds.
    bool active = true;
    // held is true while a condition of the current block has come out true. For IfQrCode, A,
    // IfIban, B, EndCondition: if the first condition holds, A and B both run and IfIban is not
    // evaluated; if it fails, A is skipped and IfIban decides about B.
    bool held = false;
    for (const ProgramItem &item : items) {
        if (run.overflow)
            break;
        if (Keyword::isCondition(item.code)) {
            if (!held)
                active = held = conditionHolds(item.code);
        } else if (item.code == Keyword::Else) {
            // Flipping active runs the Else part exactly when the items just before it were
            // skipped.
            active = !active;
            held = false;
        } else if (item.code == Keyword::EndCondition) {
            active = true;
            held = false;
        } else if (active) {
            // The pause is put out here because executeItem does nothing for this code. It counts
            // as one event and, unlike the pauses between characters, also goes out while
            // collecting.
            if (item.code == Keyword::Delay)
                output(Pause, static_cast<int>(item.argument.toUInt()));
            executeItem(item);
        }
    }
    // Cleared before anything is released: run lives on this stack frame, and whatever a receiver
    // of the signal types in response has to go out directly instead of into the list being
    // walked.
    run_ = nullptr;
    if (run.overflow) {
        // Brings back the text and mode from before the run, including text collected earlier that
        // a commit in this run had taken out.
        collecting_ = run.collecting;
        clipboardText_ = run.clipboardText;
        errorText_ = tr("Das Programm gibt zu viel aus (mehr als 1 MiB Text)");
        qWarning("ParamEngine: the program of target \"%s\" puts out more than %lld characters or "
                 "%lld key events; nothing of it is typed",
                 targetName_.constData(), kMaxRunText, kMaxRunEvents);
        return false;
    }
    // Commits sit in the same list as the keys, so the clipboard is filled at its place in the
    // sequence: a paste shortcut after COMMITCB is sent after the new text has been handed over.
    for (const HeldRun::Item &out : run.items) {
        if (out.kind == HeldRun::kCommit)
            writeClipboard(run.commits[static_cast<size_t>(out.load)].first,
                           run.commits[static_cast<size_t>(out.load)].second);
        else
            emit emitKeyEvent(out.kind, out.load);
    }
    if (collecting_)
        qWarning("ParamEngine: the program of target \"%s\" ended while collecting for the "
                 "clipboard; all further output goes to the clipboard text until COMMITCB",
                 targetName_.constData());
    return true;
}

void ParamEngine::output(int kind, int load)
{
    // Without a run nothing is counted, and the event goes straight to the receivers.
    if (!run_) {
        emit emitKeyEvent(kind, load);
        return;
    }
    // A character counts against both limits; key presses, releases and pauses count as events
    // only. press therefore costs two events.
    if (spend(kind == Character ? 1 : 0, 1))
        run_->items.push_back({kind, load});
}

void ParamEngine::collect(const QString &text)
{
    // Collected text uses up characters but no events. A piece that would pass the limit is left
    // out whole, and the run then ends without output.
    if (!run_ || spend(text.size(), 0))
        clipboardText_ += text;
}

bool ParamEngine::spend(qint64 characters, qint64 events)
{
    // Needs a run under way; callers test run_ first. Reaching a limit exactly is allowed:
    // character 1048576 passes and the next one sets overflow. The totals never go down, so each
    // later call in the run is refused as well.
    run_->characters += characters;
    run_->events += events;
    if (run_->characters > kMaxRunText || run_->events > kMaxRunEvents)
        run_->overflow = true;
    return !run_->overflow;
}

bool ParamEngine::conditionHolds(quint16 code) const
{
    switch (code) {
    case Keyword::IfQrCode:
        return !qrLines_.isEmpty();
    case Keyword::IfQrBcd:
        return !qrLines_.isEmpty() && qrLines_.first() == QLatin1String("BCD");
    case Keyword::IfQrBv01:
        return !qrLines_.isEmpty() && qrLines_.first() == QLatin1String("BV01");
    case Keyword::IfQrNv01:
        return !qrLines_.isEmpty() && qrLines_.first() == QLatin1String("NV01");
    case Keyword::IfSpc:
        return !qrLines_.isEmpty() && qrLines_.first() == QLatin1String("SPC");
    case Keyword::IfSpc0100:
        return qrLines_.size() >= 2 && qrLines_.at(0) == QLatin1String("SPC") &&
               qrLines_.at(1) == QLatin1String("0100");
    case Keyword::IfIban:
        // Holds only while runIbanSection is running; in a code-line run the flag is false and
        // clearRunState has emptied iban_.
        return ibanRun_ && !iban_.isEmpty();
    case Keyword::IfText:
        return false;
    case Keyword::IfCheckDigitsOk:
        return codeline_.checkDigitsValid();
    default:
        return codeline_.type == conditionType(code);
    }
}

bool ParamEngine::executeItem(const ProgramItem &item)
{
    const quint16 code = item.code;
    if (code == Keyword::String) {
        // The branches test ranges of codes, so the order of the Keyword enum matters: a field
        // keyword numbered outside CompleteLine to Amount15_5Barcode would not reach executeField.
        typeBytes(item.argument.toByteArray(), true);
    } else if (code >= Keyword::CompleteLine && code <= Keyword::Amount15_5Barcode) {
        executeField(code);
    } else if (code >= Keyword::Speed100 && code <= Keyword::Speed10) {
        // Pauses in milliseconds, in the order of the speed codes and equal to 1000 divided by the
        // number in the name: Speed40 has index 58 - 56 = 2 and gives 25, Speed30 gives 33,
        // rounded down.
        static const int pauses[] = {10, 20, 25, 33, 50, 100};
        charPause_ = pauses[code - Keyword::Speed100];
        charPauseOn_ = true;
    } else if (code >= Keyword::Enter && code <= Keyword::Space) {
        executeKey(code);
    } else if (code == Keyword::BeginClipboard) {
        collecting_ = true;
        clipboardText_.clear();
    } else if (code == Keyword::CommitClipboard) {
        commitClipboard(item.argument.toByteArray());
    }
    // "PROG", "DELAY", "EVAL", conditions and block keywords do nothing here.
    return true;
}

void ParamEngine::executeField(quint16 code)
{
    const Codeline &c = codeline_;
    const QByteArray &amount = c.amount;
    const QByteArray &part = c.participant;
    const int type = c.type;
    const bool redOrBank = type == ROTER_27_9 || type == EURO_BANK;
    // Inside an IBAN run the whole-line keywords type the IBAN.
    const QByteArray &line = ibanRun_ ? iban_ : c.codeline;

    switch (code) {
    case Keyword::CompleteLine:
        typeBytes(line, true);
        break;
    case Keyword::CompleteLineNoBlanks:
        typeBytes(withoutWhitespace(line), true);
        break;
    case Keyword::CompleteLineDigits:
        typeBytes(digitsOf(line), true);
        break;
    case Keyword::PointAmount:
        typeBytes(amount, true);
        break;
    case Keyword::CommaAmount: {
        // A copy, because replace works in place and amount refers to the parsed code line, which
        // later items still read.
        QByteArray comma = amount;
        typeBytes(comma.replace('.', ','), true);
        break;
    }
    case Keyword::PointAmountZeroPadded:
        if (!amount.isEmpty()) {
            // The width includes the point: "123.45" has 6 characters and becomes "00000123.45" at
            // width 11. A longer amount is typed in full, since qMax keeps the count of zeros from
            // going negative.
            const int width = type == ESR_15_5 ? 10 : 11;
            typeBytes(QByteArray(qMax(0, width - amount.size()), '0') + amount, true);
        }
        break;
    case Keyword::Francs: {
        const int dot = amount.indexOf('.');
        // An amount without a point counts as whole francs; the Rappen keyword then types nothing.
        typeBytes(dot < 0 ? amount : amount.left(dot), true);
        break;
    }
    case Keyword::Rappen: {
        const int dot = amount.indexOf('.');
        if (dot >= 0)
            typeBytes(amount.mid(dot + 1), true);
        break;
    }
    case Keyword::Reference:
        typeBytes(c.reference, true);
        break;
    case Keyword::Participant:
        typeBytes(part, true);
        break;
    case Keyword::ParticipantFormatted:
        typeBytes(c.formattedParticipant(false), true);
        break;
    case Keyword::ParticipantFormattedNoZeros:
        typeBytes(c.formattedParticipant(true), true);
        break;
    case Keyword::ParticipantWithTabs:
        if (type == ESR_15_5 || type == ESR_15_5_PLUS) {
            typeBytes(part, true);
        } else if (!redOrBank) {
            // Splits into 2, 6 and the remaining characters: "012345678" is typed as "01", Tab,
            // "234567", Tab, "8". A Tab is sent only when something follows it, so a short number
            // does not move the cursor too far.
            typeBytes(part.left(2), true);
            if (part.size() > 2)
                typeTab();
            typeBytes(part.mid(2, 6), true);
            if (part.size() > 8)
                typeTab();
            typeBytes(part.mid(8), true);
        }
        break;
    case Keyword::ClearingNumber:
        if (redOrBank)
            typeBytes(part.mid(2, 5), true);
        break;
    case Keyword::ClearingNumberWithTabs:
        if (redOrBank) {
            // Here the split is 2, 5 and the rest, so "012345678" gives "01", "23456" and "78".
            // Both Tabs are sent whatever the length.
            typeBytes(part.left(2), true);
            typeTab();
            typeBytes(part.mid(2, 5), true);
            typeTab();
            typeBytes(part.mid(7), true);
        }
        break;
    case Keyword::ParticipantMinus:
        if (type == ROTER_27_9) {
            // Same 2-6-rest split as with tabs, and a hyphen only before a part that exists:
            // "012345678" becomes "01-234567-8".
            QByteArray out = part.left(2);
            if (part.size() > 2)
                out += '-' + part.mid(2, 6);
            if (part.size() > 8)
                out += '-' + part.mid(8);
            typeBytes(out, true);
        }
        break;
    case Keyword::DocumentTypeCode:
        typeBytes(c.documentTypeCode, true);
        break;
    case Keyword::AmountCheckDigit:
        typeBytes(c.amountCheckDigit, true);
        break;
    case Keyword::TotalCheckDigits:
        typeBytes(c.totalCheckDigits, true);
        break;
    case Keyword::TypeCharNormal:
    case Keyword::TypeCharConversion1:
    case Keyword::TypeCharConversion2:
        // The character is 0 for a type outside 1 to 8, and then nothing is typed.
        if (const char ch = typeCharacter(code, type))
            typeChar(ch);
        break;
    case Keyword::ReferenceLines: {
        // The reference in groups of five, one group a line; a short head first.
        int head = 0;
        if (type == ESR_27_9 || type == ESR_27_9_PLUS || type == ROTER_27_9)
            head = 2;
        else if (type == ESR_16_9 || type == ESR_16_9_PLUS)
            head = 1;
        QByteArray out;
        if (head > 0)
            out = c.reference.left(head) + '\n';
        // A 27-character reference with a head of 2 leaves 25, which makes six groups in all; 16
        // characters with a head of 1 leave 15 and make four. A remainder shorter than five forms
        // the last group.
        const QByteArray rest = c.reference.mid(head);
        for (int i = 0; i < rest.size(); i += 5) {
            if (i > 0)
                out += '\n';
            out += rest.mid(i, 5);
        }
        typeBytes(out, true);
        break;
    }
    case Keyword::Amount16_9Barcode:
        if (type == ESR_16_9 || type == ESR_16_9_EURO)
            typeBytes(c.codeline.left(12), true);
        break;
    case Keyword::Amount15_5Barcode:
        if (type == ESR_15_5)
            typeBytes(c.codeline.mid(1, 15), true);
        break;
    default:
        break;
    }
}

void ParamEngine::executeKey(quint16 code)
{
    // Keys that add to the collected text; all others add nothing while collecting.
    if (collecting_) {
        // Back-tabs add tab characters just like forward ones. Modifier, cursor and function keys
        // are swallowed, so no key is pressed in the target while text is being collected.
        switch (code) {
        case Keyword::Enter:
        case Keyword::Return:
        case Keyword::Enter2:
            collect(QStringLiteral("\n"));
            break;
        case Keyword::Tab:
        case Keyword::ShiftTab:
            collect(QStringLiteral("\t"));
            break;
        case Keyword::Tab5:
        case Keyword::ShiftTab5:
            collect(QStringLiteral("\t\t\t\t\t"));
            break;
        case Keyword::Space:
            typeChar(' ');
            break;
        default:
            break;
        }
        return;
    }

    // Keys held or released alone.
    struct LoneKey {
        quint16 code;
        int kind;
        int key;
    };
    // These send one half of a key press: the key stays down for the items that follow until the
    // program releases it with the matching entry.
    static const LoneKey lone[] = {
        {Keyword::ControlDown, KeyDown, Key_Control}, {Keyword::ControlUp, KeyUp, Key_Control},
        {Keyword::CommandDown, KeyDown, Key_Command}, {Keyword::CommandUp, KeyUp, Key_Command},
        {Keyword::ShiftDown, KeyDown, Key_Shift},     {Keyword::ShiftUp, KeyUp, Key_Shift},
        {Keyword::AltDown, KeyDown, Key_Alt},         {Keyword::AltUp, KeyUp, Key_Alt},
        {Keyword::AltGrDown, KeyDown, Key_AltGr},     {Keyword::AltGrUp, KeyUp, Key_AltGr},
    };
    for (const LoneKey &k : lone) {
        if (k.code == code) {
            output(k.kind, k.key);
            return;
        }
    }

    if (code >= Keyword::Home && code <= Keyword::CursorRight) {
        // Works by distance, so the logical keys from Key_Home on must stand in the same unbroken
        // order as the keyword codes; the same goes for Key_F1 below, where F12 is 104 - 93 = 11
        // keys further on.
        press(Key_Home + (code - Keyword::Home));
    } else if (code >= Keyword::F1 && code <= Keyword::F12) {
        press(Key_F1 + (code - Keyword::F1));
    } else if (code == Keyword::Enter) {
        press(Key_Enter);
    } else if (code == Keyword::Return || code == Keyword::Enter2) {
        press(Key_Return);
    } else if (code == Keyword::Escape) {
        press(Key_Escape);
    } else if (code == Keyword::Tab || code == Keyword::Tab5) {
        for (int i = 0; i < (code == Keyword::Tab ? 1 : 5); ++i)
            press(Key_Tab);
    } else if (code == Keyword::ShiftTab || code == Keyword::ShiftTab5) {
        // Shift is pressed and released around each Tab, so five back-tabs make 20 events and
        // leave Shift released.
        for (int i = 0; i < (code == Keyword::ShiftTab ? 1 : 5); ++i) {
            output(KeyDown, Key_Shift);
            press(Key_Tab);
            output(KeyUp, Key_Shift);
        }
    } else if (code == Keyword::Space) {
        typeChar(' ');
    }
}

void ParamEngine::commitClipboard(const QByteArray &format)
{
    // Taken before the member is emptied. The text may have been begun before this run, since
    // collecting outlives the call that started it.
    const QString text = clipboardText_;
    collecting_ = false;
    clipboardText_.clear();
    if (run_) {
        if (spend(0, 1)) {
            // Item carries only two ints, so format and text go into commits and load holds their
            // index. The index is read before emplace_back, when the size is still the position of
            // the new entry.
            run_->items.push_back({HeldRun::kCommit, static_cast<int>(run_->commits.size())});
            run_->commits.emplace_back(format, text);
        }
        return;
    }
    writeClipboard(format, text);
}

void ParamEngine::writeClipboard(const QByteArray &format, const QString &text)
{
    // The cast gives null when there is no application or it is not a GUI one; the clipboard is
    // asked for only when it succeeds.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    QClipboard *clipboard = app ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard) {
        qWarning("ParamEngine: no application clipboard; the collected text is dropped");
        return;
    }
    if (format.isEmpty()) {
        clipboard->setText(text, QClipboard::Clipboard);
        return;
    }
    auto *data = new QMimeData;
    // With a format given, the text is stored as UTF-8 under that format alone; no plain-text
    // version is added beside it.
    data->setData(QString::fromLatin1(format), text.toUtf8());
    clipboard->setMimeData(data, QClipboard::Clipboard); // the clipboard owns it now
}
