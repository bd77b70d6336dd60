// libKorviCore.so as a host program uses it: its exported names, and recorded
// scans of the pen simulator sent with SendDATBlock compared with what the
// scan image library itself makes of them (this program's own copy of it).
#include "KorviCore.h"
#include "imagelib.h"
#include "privateguard.h"
#include "referencescan.h"

#include "pensim/pensim.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// The pen library of these tests never meets another program's.
const PrivateGuard privateGuard("korvicore-so-tests");

using Bytes = std::vector<uint8_t>;

// Runs nm over the library's dynamic symbols and keeps the last word of each line, which is the
// name. If the command cannot be started the set is empty, and the test then reports every
// expected name as missing.
std::set<std::string> exportedNames()
{
    std::set<std::string> names;
    FILE *nm = ::popen("nm -D --defined-only '" KORVI_CORE_LIBRARY "'", "r");
    if (!nm)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::string text(line);
        // Takes the line end off first, since it would otherwise become part of the name.
        text.erase(text.find_last_not_of("\r\n") + 1);
        names.insert(text.substr(text.find_last_of(' ') + 1));
    }
    ::pclose(nm);
    return names;
}

// What a scan gave: the status and the image as the host copies it out.
struct Result {
    // The starting values stand for "no callback came": a scan without an image still reports a
    // width and height of 0, which differs from -1.
    int calls = 0;
    int status = -1;
    int width = -1, height = -1, byteWidth = -1, resolution = -1;
    Bytes pixels;
    // Compares every field, the pixels included, so one EXPECT_EQ covers status, size, resolution
    // and content.
    bool operator==(const Result &) const = default;
};

// GoogleTest finds this by its name and argument type. It prints the number of pixel bytes in
// place of the bytes, which keeps a failed comparison readable.
void PrintTo(const Result &r, std::ostream *os)
{
    *os << r.calls << " call(s), status " << r.status << ", " << r.width << "x" << r.height << " byte width "
        << r.byteWidth << " at " << r.resolution << " dpi, " << r.pixels.size() << " bytes";
}

// Filled by onImage while SendDATBlock runs. It must be cleared before each block, because calls
// counts up and the other fields would keep the values of the last scan.
Result viaLibrary;

// Copies everything out through the exports, as a host does, and then destroys the image, which
// belongs to the host from the callback on.
int onImage(ScanImage *image, int, int status)
{
    Result &r = viaLibrary;
    ++r.calls;
    r.status = status;
    int raw = 0;
    GetScanImageRawSize(image, &raw);
    GetScanImageWidth(image, &r.width);
    GetScanImageHeight(image, &r.height);
    GetScanImageByteWidth(image, &r.byteWidth);
    GetScanImageResolution(image, &r.resolution);
    // A negative size counts as 0 here, since turned into size_t it would ask for an enormous
    // buffer.
    r.pixels.assign(size_t(std::max(raw, 0)), 0);
    // If the copy is refused the zero-filled buffer is dropped, so it cannot pass for an image.
    if (WriteRawScanImage(image, r.pixels.data(), raw) != 0)
        r.pixels.clear();
    DestroyScanImage(image);
    return 0;
}
int onStart()
{
    return 7;
}
void onStop(int) {}

// The scan image library's own result, fed message by message.
Result reference;

// The counterpart of onImage, reading the record's fields directly. It receives the image
// library's code and turns it into the status a host would get: 9 becomes 7, 0 to 4 and 6 stay,
// others such as 7 or 10 become 5. The image is destroyed here as well.
int onReferenceImage(ScanImage *image, int, int code)
{
    Result &r = reference;
    ++r.calls;
    r.status = code == 9 ? 7 : (code <= 4 || code == 6) ? code : 5;
    r.width = image->width;
    r.height = image->height;
    r.byteWidth = image->byte_width;
    r.resolution = image->resolution;
    // A scan without a line image has no pixel pointer, and pixels then stays empty.
    if (image->p_image)
        r.pixels.assign(image->p_image, image->p_image + scan_image_raw_size(image));
    scan_image_destroy(&image);
    return 0;
}
Result referenceOf(const Bytes &dat)
{
    // Starts from a blank result, so a scan that never reaches the callback comes back with calls
    // 0 and not with the previous scan's values.
    reference = {};
    feedImageLibrary(dat, onReferenceImage);
    return reference;
}

struct ScanCase {
    const char *scenario;
    pensim::Style style;
    uint32_t seed;
};

// Returns void because the ASSERT macros need it; a failed one leaves only this function, and the
// calling test goes on. The callbacks are registered after the initialisation, as the library
// refuses them before. On failure owner is printed to tell who holds the library.
void initialise()
{
    char owner[KORVI_OWNER_NAME_SIZE] = "";
    ASSERT_EQ(InitializeKorviCore("1.2.6.0", "library test", owner), 0) << "held by " << owner;
    ASSERT_EQ(SetScanImageCallbackFunc(onImage), 0);
    ASSERT_EQ(SetScanStartCallbackFunc(onStart), 0);
    ASSERT_EQ(SetScanStopCallbackFunc(onStop), 0);
}

} // namespace

TEST(LibraryFile, ExportsExactlyTheInterface)
{
    const std::set<std::string> expected = {
        "InitializeKorviCore",
        "UnInitializeKorviCore",
        "KorviCoreReleaseString",
        "SetPenConnectCallbackFunc",
        "SetMediaChangeCallbackFunc",
        "SetScanImageCallbackFunc",
        "SetButtonCallbackFunc",
        "SetScanStartCallbackFunc",
        "SetScanStopCallbackFunc",
        "SetScanImageCoordCallbackFunc",
        "SetPenDataCallbackFunc",
        "SetBatteryStatusCallbackFunc",
        "SetSupportLogCallbackFunc",
        "SetTextCallbackFunc",
        "SetBarCodeCallbackFunc",
        "IsPenPresent",
        "GetPenSerialNumber",
        "GetPenVersion",
        "EnableInvertBackgroundAutoDetection",
        "GetInvertBackgroundAutoDetection",
        "ChangePowerDownSettings",
        "SendFEDERequest",
        "CreateScanSettings",
        "DestroyScanSettings",
        "SetScanSettings",
        "GetAdjustDeskewForAsianCharacters",
        "EnableAdjustDeskewForAsianCharacters",
        "GetLineExtraction",
        "EnableLineExtraction",
        "SetUlResulution",
        "GetRasterFilter",
        "EnableRasterFilter",
        "GetHorizontalScan",
        "SetHorizontalScan",
        "GetEnforcedScanDirection",
        "SetEnforcedScanDirection",
        "GetThickness",
        "SetThickness",
        "GetSupportLog",
        "EnableSupportLog",
        "GetBarCode",
        "EnableBarCode",
        "GetScanImageBitmapSize",
        "WriteScanImageBitmap",
        "GetScanImageRawSize",
        "WriteRawScanImage",
        "GetScanImageByteWidth",
        "GetScanImageWidth",
        "GetScanImageHeight",
        "GetScanImageResolution",
        "GetScanImageScanDirection",
        "GetScanImageMaxSpeed",
        "GetScanImageNumDirectionChange",
        "DestroyScanImage",
        "CreatePenData",
        "DestroyPenData",
        "PenDataBufferSize",
        "WritePenDataToBuffer",
        "ResendPenDataToImageLib",
        "NumFrameGapsInScan",
        "SendDATBlock",
        "KorviNestoScanSettings",
        "SetKorviUVCDebugParams",
        "InitializeBTPenSupport",
        "UninitializeBTPenSupport",
        "DisconnectBTPen",
        "PairBTPen",
        "RemovePair",
        "RemoveConnectedPair",
        "ChangeBTPIN",
        "PerformInquiry",
        "GetCurrentBTPenAddress",
        "GetBTPenAddress",
        "DisableBTUntilUSBDisconnect",
        "GetPenBTStatus",
        "SetKorviCoreAPILogPath",
        "SetKorviCoreAPILogLevel",
        "SupportLogStr",
        "SetOcrLanguages",
        "SetTreshValues",
    };
    // A name listed twice would vanish in the set; the count of 80 brings that to light.
    ASSERT_EQ(expected.size(), 80u);
    const std::set<std::string> names = exportedNames();
    std::vector<std::string> missing, extra;
    // set_difference needs both ranges sorted, which std::set provides. It runs in both
    // directions, so a name dropped from the library and one exported by accident are reported
    // separately.
    std::set_difference(expected.begin(), expected.end(), names.begin(), names.end(), std::back_inserter(missing));
    std::set_difference(names.begin(), names.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "extra: " << ::testing::PrintToString(extra);
}

// One initialisation for the whole road: each start and end of the library
// costs the two seconds of its exit wait.
TEST(Library, ScansThroughTheLibraryReachTheHost)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The log folder is set before the initialisation, so what the library logs while starting
    // goes into the temporary folder too.
    ASSERT_EQ(SetKorviCoreAPILogPath(dir.path().toLocal8Bit().constData()), 0);
    initialise();

    // Recorded scans of the simulator come out as the image library makes them.
    // clang-format off
    const ScanCase cases[] = {{"easy", pensim::Style::Camera, 3}, {"easy", pensim::Style::Usb500, 4},
                              {"backward", pensim::Style::Usb800, 5}, {"extras", pensim::Style::Usb650, 6}};
    // clang-format on
    int withImage = 0;
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + pensim::styleInfo(c.style).name);
        const pensim::Scan scan = pensim::simulate(pensim::scenario(c.scenario, c.style, c.seed));
        // The same recorded bytes go to the image library directly and, below, through
        // SendDATBlock, so any difference comes from the road between them.
        const Result expected = referenceOf(scan.dat);
        // Without this check two results with no callback at all would count as equal.
        ASSERT_EQ(expected.calls, 1);
        viaLibrary = {};
        const int sent = SendDATBlock(scan.dat.data(), int(scan.dat.size()));
        EXPECT_EQ(viaLibrary, expected);
        // The return value follows the status: 0 for a scan that ended with status 0, and 1 for
        // any other.
        EXPECT_EQ(sent, expected.status == 0 ? 0 : 1);
        // Resolution and width are checked only where the image library built a line image; the
        // number of such scans decides at the end whether the test counts as skipped.
        if (expected.status == KORVI_SCAN_OK && !expected.pixels.empty()) {
            ++withImage;
            EXPECT_EQ(viaLibrary.resolution, pensim::styleInfo(c.style).dpi);
            EXPECT_GT(viaLibrary.width, 0);
        }
    }

    // A scan ended right after its start: status 4 and no image.
    const Bytes startStop = {0x03, 0x01, 0x61, 0x02, 0x01, 0x20, 0x03, 0x01, 0x61, 0x02, 0x02, 0x20};
    viaLibrary = {};
    EXPECT_EQ(SendDATBlock(startStop.data(), int(startStop.size())), 1);
    EXPECT_EQ(viaLibrary.calls, 1);
    EXPECT_EQ(viaLibrary.status, KORVI_SCAN_NO_FRAMES_RECEIVED);
    // The callback did run and wrote these zeros over the -1 that the cleared result started with.
    EXPECT_EQ(viaLibrary.width, 0);
    EXPECT_EQ(viaLibrary.height, 0);
    EXPECT_TRUE(viaLibrary.pixels.empty());

    // A scan in an unknown protocol version is refused at its first message.
    pensim::Params params = pensim::scenario("easy", pensim::Style::Usb500, 8);
    // Overrides the version the scenario brings, so the simulated messages carry one the library
    // does not accept.
    params.protocolVersion = 0x0104;
    const pensim::Scan foreign = pensim::simulate(params);
    viaLibrary = {};
    EXPECT_EQ(SendDATBlock(foreign.dat.data(), int(foreign.dat.size())), 1);
    // The start message itself is refused, so no scan is opened and there is none to report an
    // image for.
    EXPECT_EQ(viaLibrary.calls, 0);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(UnInitializeKorviCore(), 0);
    // Only a lower bound: the call must take at least 2000 ms, measured with a clock that does not
    // jump when the system time is set.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000)) << "the exit wait";

    // Comes last so that all checks above have run; a check that failed before still makes the
    // test fail. With four cases, three line images are enough to have it reported as skipped.
    if (withImage < int(std::size(cases)))
        GTEST_SKIP() << "status 0 with a line image: the scan image library does not build the line image yet ("
                     << withImage << " of " << std::size(cases) << " scans had one)";
}
