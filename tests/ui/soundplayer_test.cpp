// The installed signal sounds and the player that the dialogs use.
#include "uitest.h"

#include "apppath.h"
#include "soundplayer.h"

#include <QFile>
#include <QtEndian>

namespace {

struct WavInfo {
    bool ok = false;
    int format = 0, channels = 0, rate = 0, bits = 0;
    qint64 samples = 0;
    int peak = 0;
};

// Reads a canonical RIFF/WAVE file of 16-bit PCM.
WavInfo readWav(const QString &path)
{
    WavInfo info;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return info;
    const QByteArray b = f.readAll();
    if (b.size() < 44 || !b.startsWith("RIFF") || b.mid(8, 8) != "WAVEfmt ")
        return info;
    auto u16 = [&](int at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    auto u32 = [&](int at) { return qFromLittleEndian<quint32>(b.constData() + at); };
    if (u32(4) != quint32(b.size() - 8) || b.mid(36, 4) != "data" || u32(40) != quint32(b.size() - 44))
        return info;
    info.format = u16(20);
    info.channels = u16(22);
    info.rate = int(u32(24));
    info.bits = u16(34);
    info.samples = (b.size() - 44) / 2;
    for (qint64 i = 0; i < info.samples; ++i)
        info.peak = qMax(info.peak, qAbs(int(qint16(u16(44 + int(i) * 2)))));
    info.ok = true;
    return info;
}

} // namespace

// The build puts both sounds where the program looks for them.
TEST(Sounds, InstalledBesideTheProgram)
{
    const AppPath path; // the folder of this test program, laid out like the installation
    for (const QString &file : {path.readSound(), path.errorSound()}) {
        SCOPED_TRACE(file.toStdString());
        const WavInfo wav = readWav(file);
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.format, 1);
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.bits, 16);
        EXPECT_EQ(wav.rate, 22050);
        // Short, audible and not clipped.
        EXPECT_GT(wav.samples, wav.rate / 10);
        EXPECT_LT(wav.samples, wav.rate);
        EXPECT_GT(wav.peak, 8000);
        EXPECT_LT(wav.peak, 32767);
    }
    EXPECT_NE(QFile(path.readSound()).size(), QFile(path.errorSound()).size());
}

TEST(Sounds, ObserverHearsInsteadOfTheSoundServer)
{
    QStringList heard;
    sound::test::setObserver([&](const QString &file) { heard.append(file); });
    sound::play(QStringLiteral("/no/such.wav"));
    sound::play(AppPath().readSound());
    sound::test::setObserver({});
    EXPECT_EQ(heard, (QStringList{"/no/such.wav", AppPath().readSound()}));
    // Without an observer a missing file plays nothing and reports nothing.
    sound::play(QStringLiteral("/no/such.wav"));
}
