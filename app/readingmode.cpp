/*
 * Translates a pen mode into the setup name the text engine reads with, and to and from its
 * command-line word. The mode itself is the index into both name tables, so their entries must
 * keep the order of PenMode. Numbers outside that range are turned away with an empty string
 * before a table is touched.
 */
#include "readingmode.h"

namespace readingmode {

// clang-format off
const wchar_t *const ocrLanguageNames[32] = {
    L"",          L"Bulgarian",        L"Catalan",           L"Croatian",
    L"Czech",     L"Danish",           L"Dutch",             L"DutchBelgian",
    L"English",   L"Estonian",         L"Finnish",           L"French",
    L"German",    L"GermanNewSpelling", L"Greek",            L"Hungarian",
    L"Italian",   L"Latvian",          L"Lithuanian",        L"Norwegian",
    L"NorwegianBokmal", L"NorwegianNynorsk", L"Polish",      L"PortugueseStandard",
    L"Romanian",  L"Russian",          L"Slovak",            L"Spanish",
    L"Swedish",   L"Tatar",            L"Turkish",           L"Ukrainian",
};
// clang-format on

const wchar_t *const modeLanguageNames[5] = {L"OCRB", L"Digits", L"BARCODE", L"German", L"IBAN"};

namespace {
const char *const kCommandNames[5] = {"banking", "digits", "barcode", "text", "iban"};
}

QString scanLanguage(int mode, const QString &textLanguage)
{
    if (mode == ModeText)
        return textLanguage;
    if (mode < ModeBanking || mode > ModeIban)
        return {};
    return QString::fromWCharArray(modeLanguageNames[mode]);
}

QString commandName(int mode)
{
    if (mode < ModeBanking || mode > ModeIban)
        return {};
    return QString::fromLatin1(kCommandNames[mode]);
}

// The comparison is exact and case-sensitive: "iban" gives 4, "IBAN" gives -1, which commandName
// and scanLanguage in turn answer with an empty string.
int fromCommandName(const QString &name)
{
    for (int mode = ModeBanking; mode <= ModeIban; ++mode)
        if (name == QLatin1String(kCommandNames[mode]))
            return mode;
    return -1;
}

} // namespace readingmode
