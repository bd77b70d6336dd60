// libKorviCore.so with the camera pen driver it links, over the Video4Linux
// backend: under a umockdev test bed the camera pen is found, its identity
// read through the extension unit, and a sweep over a printed code line
// becomes the line image that the code-line engine reads as printed.
#include "camera_host.h"

#include "camera/capture.h"
#include "greyimage.h"
#include "pensim/camera.h"
#include "privateguard.h"
#include "uvctestbed.h"
#include "zaltoocr.h"

#include <gtest/gtest.h>

namespace {

using namespace camerahost;
using uvctest::TestBed;

const PrivateGuard privateGuard("korvicore-camera-v4l2-tests");

// The line image of the last scan, copied out as the tray program does.
struct LineImage {
    std::mutex mutex;
    int status = -1, width = 0, height = 0, dpi = 0, byteWidth = 0;
    std::vector<uint8_t> bits;
    uint32_t thread = 0;
};
LineImage g_image;

int OnImage(ScanImage *image, int, int status)
{
    {
        std::lock_guard lock(g_image.mutex);
        g_image.status = status;
        g_image.thread = pal::CurrentThreadId();
        int raw = 0;
        GetScanImageWidth(image, &g_image.width);
        GetScanImageHeight(image, &g_image.height);
        GetScanImageResolution(image, &g_image.dpi);
        GetScanImageByteWidth(image, &g_image.byteWidth);
        GetScanImageRawSize(image, &raw);
        g_image.bits.assign(size_t(std::max(raw, 0)), 0);
        if (raw <= 0 || WriteRawScanImage(image, g_image.bits.data(), raw) != 0)
            g_image.bits.clear();
    }
    DestroyScanImage(image);
    Host::instance().add("image " + std::to_string(status));
    return 0;
}

class CameraPenV4l2 : public HostLibrary {
protected:
    void SetUp() override
    {
        HostLibrary::SetUp();
        pal::camera::UseBackend(pal::camera::Video4LinuxBackend());
    }
    void TearDown() override
    {
        HostLibrary::TearDown();
        pal::camera::UseBackend(nullptr);
    }
    TestBed bed_;
};

TEST_F(CameraPenV4l2, SweepOverACodeLineBecomesTheLineThatWasPrinted)
{
    const std::string printed = "0100003949753>120000000000234478943216899+ 010001628>";
    auto camera = bed_.plug();
    initialise();
    ASSERT_EQ(SetScanImageCallbackFunc(OnImage), 0);
    ASSERT_TRUE(Host::instance().waitFor("media 0"));
    short product = 0;
    EXPECT_EQ(IsPenPresent(&product), 0);
    EXPECT_EQ(uint16_t(product), 0x010C);
    char *serial = nullptr;
    ASSERT_EQ(GetPenSerialNumber(&serial), 0);
    EXPECT_STREQ(serial, "0123456789AB");
    KorviCoreReleaseString(&serial);

    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 5, printed));
    ASSERT_TRUE(camera->sweep(pensim::cameraFrames(scan)));
    ASSERT_TRUE(Host::instance().waitFor("image", 0, 60000ms)) << ::testing::PrintToString(Host::instance().lines());

    std::lock_guard lock(g_image.mutex);
    EXPECT_EQ(g_image.status, KORVI_SCAN_OK);
    EXPECT_EQ(g_image.dpi, 650);
    EXPECT_NE(g_image.thread, pal::CurrentThreadId()) << "on the driver's stream thread";
    ASSERT_FALSE(g_image.bits.empty());
    const QByteArray grey = unpackScanBitmap(g_image.bits.data(), g_image.width, g_image.height, g_image.byteWidth);
    ASSERT_FALSE(grey.isEmpty());
    ASSERT_TRUE(ZaltoOcr::init(QStringLiteral(KORVI_DATA_DIR "/tessdata"))) << ZaltoOcr::lastError().toStdString();
    EXPECT_EQ(ZaltoOcr::readCodeline(grey, g_image.width, g_image.height).toStdString(), printed);
    ZaltoOcr::shutdown();
}

} // namespace
