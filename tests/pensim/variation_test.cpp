// The variations of the print and the pen: every axis at either end of its
// range makes, through the command-line tool, a sweep whose truth names the
// variation and whose scan is not the unvaried one; what cannot be varied is
// refused with a message and exit status 2; a change of the pen's
// magnification scales a line set in any font.
#include "casename.h"
#include "pensimtool.h"
#include "tempfile.h"

#include "pensim/pensim.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct AxisEnd {
    std::string name; // of the case
    std::string axis;
    double value;
    bool neutral; // the end is the axis's nominal value
};

std::vector<AxisEnd> axisEnds()
{
    std::vector<AxisEnd> out;
    for (const pensim::VariationInfo &v : pensim::variations()) {
        out.push_back({std::string(v.name) + "_low", v.name, v.low, v.low == v.nominal});
        out.push_back({std::string(v.name) + "_high", v.name, v.high, v.high == v.nominal});
    }
    return out;
}

std::ostream &operator<<(std::ostream &os, const AxisEnd &e)
{
    return os << e.axis << "=" << e.value;
}

class AxisEnds : public testing::TestWithParam<AxisEnd> {};

TEST_P(AxisEnds, MakeASweepWhoseTruthNamesTheVariation)
{
    const AxisEnd &e = GetParam();
    TempFiles tmp;
    const QString dir = tmp.folder();
    const QStringList sweep = {"--condition", "steady", "--style", "usb500", "--seed", "3"};
    const ToolRun plain = pensimRun(sweep + QStringList{"-o", dir + "/plain.dat"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    const QString vary = QString::fromStdString(e.axis) + "=" + QString::number(e.value, 'g', 17);
    const ToolRun varied =
        pensimRun(sweep + QStringList{"--vary", vary, "-o", dir + "/s.dat", "--truth", dir + "/s.json"});
    ASSERT_EQ(varied.exitCode, 0) << varied.err.toStdString();

    const QJsonObject params = QJsonDocument::fromJson(readAll(dir + "/s.json")).object()["params"].toObject();
    const QJsonObject named = params["variations"].toObject();
    ASSERT_TRUE(named.contains(QString::fromStdString(e.axis))) << QJsonDocument(params).toJson().toStdString();
    EXPECT_EQ(named[QString::fromStdString(e.axis)].toDouble(), e.value);
    EXPECT_EQ(named.size(), 1);
    const QByteArray dat = readAll(dir + "/s.dat");
    ASSERT_FALSE(dat.isEmpty());
    if (!e.neutral) {
        EXPECT_NE(dat, readAll(dir + "/plain.dat")) << "the variation changed nothing of the sweep";
    }
}

INSTANTIATE_TEST_SUITE_P(Variation, AxisEnds, testing::ValuesIn(axisEnds()), casename::byName);

TEST(Variation, RefusesWhatCannotBeVaried)
{
    TempFiles tmp;
    const QString out = tmp.folder() + "/s.dat";
    struct Bad {
        QStringList args;
        const char *message; // a part of what pensim says
    };
    const Bad bad[] = {
        {{"--vary", "wobble=1"}, "unknown variation: wobble"},
        {{"--vary", "blur=3.5"}, "the variation blur lies between"},
        {{"--vary", "ink-spread=-0.2"}, "the variation ink-spread lies between"},
        {{"--vary", "blur"}, "bad argument --vary"},
        {{"--vary", "blur=soft"}, "bad argument --vary"},
        {{"--vary", "=1"}, "bad argument --vary"},
        {{"--vary"}, "bad argument --vary"},
        // A line set in another font has no code-line font to vary.
        {{"--font", kDejaVu, "--vary", "glyph-height=2.2"}, "acts on the code line's font only"},
        {{"--font", kDejaVu, "--vary", "pitch=2"}, "acts on the code line's font only"},
    };
    for (const Bad &b : bad) {
        const ToolRun r = pensimRun(QStringList{"--condition", "steady", "-o", out} + b.args);
        EXPECT_EQ(r.exitCode, 2) << b.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("pensim: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(b.message)) << b.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

// The pen's true magnification off its nominal one makes everything on the
// paper that much larger in the frames: a code line and an IBAN set in a
// proportional font alike.
TEST(Variation, MagnificationScalesTheLineInAnyFont)
{
    for (const bool iban : {false, true}) {
        SCOPED_TRACE(iban ? "an IBAN in a proportional font" : "a code line");
        pensim::Params base;
        base.style = pensim::Style::Camera;
        base.seed = 5;
        if (iban) {
            base.text = pensim::groupedIban(pensim::makeIban("CH", 5));
            pensim::setFont(base, kDejaVu, 10);
        }
        const pensim::Params nominal = pensim::condition("steady", base);
        pensim::Params larger = nominal;
        pensim::vary(larger, "magnification", 8);
        const pensim::Page a = pensim::simulate(nominal).page, b = pensim::simulate(larger).page;
        const double ratio = (b.lineRight - b.lineLeft) / (a.lineRight - a.lineLeft);
        EXPECT_NEAR(ratio, 1.08, 0.02);
        EXPECT_NEAR((b.lineBottom - b.lineTop) / (a.lineBottom - a.lineTop), 1.08, 0.04);
    }
}

} // namespace
