// The keyword table: its names and codes in list order, the aliases and
// spot checks of every family.
#include "keywords.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPair>
#include <QSet>

TEST(Keywords, TableHas111NamesWith107CodesInListOrder)
{
    const QHash<QByteArray, quint16> &codes = keywordCodes();
    EXPECT_EQ(codes.size(), 111);
    QSet<quint16> distinct;
    for (quint16 c : codes)
        distinct.insert(c);
    EXPECT_EQ(distinct.size(), 107);

    // Codes run from 1 in table order; only the four aliases repeat the code before them.
    const QSet<QByteArray> aliases = {"TAB_5", "LEFTCONTROL", "RIGHTCONTROL", "SHIFT_TAB_5"};
    quint16 expected = 0;
    for (const KeywordEntry &k : keywordTable) {
        if (!aliases.contains(k.name))
            ++expected;
        EXPECT_EQ(k.code, expected) << k.name;
        EXPECT_EQ(codes.value(k.name), k.code) << k.name;
    }
    EXPECT_EQ(expected, 107);

    // clang-format off
    const QList<QPair<const char *, int>> spot = {
        {"PROG", 1},           {"WENN_QR_CODE...", 5},         {"WENN_ESR_27_9...", 14},
        {"WENN_ESR_PRUEFUNG_OK...", 28}, {"...BEDINGUNG_AUFHEBEN", 29}, {"...SONST...", 30},
        {"PRUEFZIFFERGESAMT(NUR15_5)", 49}, {"AUSGABE10ZEICHENPROSEC", 61}, {"5*TAB", 67},
        {"TAB_5", 67},         {"HOME", 68},                   {"RIGHTCONTROL", 76},
        {"CURSORNACHRECHTS", 80}, {"SHIFT_TAB_5", 88},         {"ALT_DOWN", 89},
        {"F1", 93},            {"F7", 99},                     {"F12", 104},
        {"SPACE", 105},        {"COMMITCB", 107}};
    // clang-format on
    for (const auto &[name, code] : spot)
        EXPECT_EQ(codes.value(name), code) << name;
}
