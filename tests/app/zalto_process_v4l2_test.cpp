// The tray program with the camera pen on the Video4Linux road: the real
// zalto process runs under a umockdev test bed (no simulation control), whose
// capture node plays the simulated camera pen; a sweep over a code line is
// recognised and typed into a window of another process, and the pen's
// function button types its text after it.
#include "uvctestbed.h"
#include "x11receiver.h"
#include "zaltoprocess.h"

#include <pensim/camera.h>
#include <pensim/pensim.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace {

using namespace zaltotest;

const QString &kLine = kCodeLine;
const QString &kTarget = kTabTarget;

class ZaltoCameraPen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "cannot start Xvfb";
        ASSERT_TRUE(home.ok());
    }

    // The program of this user on the private display, seeing the test bed's
    // devices in place of the machine's and no simulated pens.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = home.environment(display.name());
        env.remove(QStringLiteral("KORVI_SIM_CONTROL"));
        for (const auto &[name, value] : bed.environment())
            env.insert(QString::fromStdString(name), QString::fromStdString(value));
        return env;
    }

    int argc = 1;
    char name[16] = "app_v4l2";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    x11test::PrivateDisplay display{QStringLiteral("1280x1024x24"), 96};
    Home home;
    uvctest::TestBed bed;
};

TEST_F(ZaltoCameraPen, ASweepOverACodeLineIsTypedIntoAnotherProgramsWindow)
{
    auto settings = readyUser(kTarget);
    settings.insert(QStringLiteral("Config/ButtonAction"), QByteArray("String:=\"abc\""));
    home.setSettings(settings);
    Zalto zalto(environment());
    ExpectLine(zalto, QStringLiteral("load ") + kTarget + QStringLiteral(" 0"));
    ExpectLine(zalto, QStringLiteral("agent window"));
    x11test::Receiver receiver(display.name(), QStringLiteral(KEYTRANSMITTER_RECEIVER));
    ASSERT_TRUE(receiver.waitUntilReady());

    // Plugged in: found through udev, its serial number read through the extension unit.
    auto camera = bed.plug();
    ASSERT_TRUE(camera);
    ExpectLine(zalto, QStringLiteral("pen connected 0123456789AB"));

    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 5, kLine.toStdString()));
    ASSERT_TRUE(camera->sweep(pensim::cameraFrames(scan))) << zalto.log().toStdString();
    ExpectLine(zalto, QStringLiteral("scanning true"));
    ExpectLine(zalto, QStringLiteral("line 0 ") + kLine);
    ExpectLine(zalto, QStringLiteral("codeline 0"));

    // The function button types its text after the line: its last key, "c" going up.
    for (uint8_t status : {0x40, 0x42}) {
        const auto since = std::chrono::steady_clock::now();
        camera->pen().setButtons(status);
        ASSERT_TRUE(camera->pen().waitButtonRead(since, pal::Millis(5000)));
    }
    ExpectLine(zalto, QStringLiteral("button String"));
    ASSERT_TRUE(receiver.waitFor("release key=43")) << receiver.log().constData();

    X11 x(display.name());
    x.key(XK_Escape);
    ASSERT_TRUE(receiver.finish()) << receiver.log().constData();
    const QString expected = expectedTyping(kTarget, kLine);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(receiver.text, expected + QStringLiteral("abc"));

    // Pulled out and plugged in again: the program follows udev's word.
    bed.unplug(*camera);
    ExpectLine(zalto, QStringLiteral("pen removed"));
    bed.plug();
    ExpectLine(zalto, QStringLiteral("pen connected 0123456789AB"));
}

} // namespace
