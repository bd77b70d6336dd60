// The pen's reading modes and the recognition setup each reads with: the
// values the settings store keeps under "Config/PenMode", their names on the
// command line, and the text languages of Text mode. Plain constants, no state.
#pragma once

#include <QString>

// Reading modes of the pen ("Config/PenMode").
enum PenMode : int { ModeBanking = 0, ModeDigits = 1, ModeBarcode = 2, ModeText = 3, ModeIban = 4 };

namespace readingmode {

// Text-mode recognition languages, indexed by "Config/OcrLang" (0 unused).
extern const wchar_t *const ocrLanguageNames[32];
// The index of the text language when none is stored (German).
constexpr int kDefaultOcrLang = 12;
// Recognition setups by PenMode (the Text entry is never used: Text mode
// reads in the chosen language).
extern const wchar_t *const modeLanguageNames[5];

// The setup the text engine reads a mode with; textLanguage is Text mode's.
QString scanLanguage(int mode, const QString &textLanguage);

// "banking", "digits", "barcode", "text", "iban"; empty for other values.
QString commandName(int mode);
// The mode of a command-line name; -1 when there is none of that name.
int fromCommandName(const QString &name);

} // namespace readingmode
