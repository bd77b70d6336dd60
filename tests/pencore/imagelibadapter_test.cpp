// The image-library adapter: the scan road from a recorded block to the
// host's callbacks, the scan status, the scan-settings and scan-image exports
// on the images the host receives, and feeding from two threads at once.
//
// Where a scan must end with a finished line image, a stand-in takes the
// place of motion estimation and hands intake's finish a known image.
#include "core_fixture.h"

#include "imagelib_support.h"

#include <thread>

namespace {

// Joins the parts in the order given into one block, the way recorded messages lie one behind the
// other for SendDATBlock. An empty part adds nothing.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A short scan of 16x96 frames (500 dpi).
Bytes scanBlock(int frames, uint32_t seed = 1)
{
    // The block grows by joining itself with the next frame, so the start message stays first and
    // the stop message is added last. With frames 0 the result is a start followed at once by a
    // stop, which the library ends with status 4.
    Bytes block = scan_start_msg();
    for (int i = 0; i < frames; ++i) {
        // Each frame gets a seed of its own: seed 1 with three frames uses 1, 2 and 3. The same
        // arguments therefore give the same block again, while the frames within it are drawn from
        // different seeds.
        uint32_t s = seed + static_cast<uint32_t>(i);
        block = cat({block, frame_msg(1000 + 12048 * static_cast<uint32_t>(i), random_pixels(16, 96, s, 300))});
    }
    return cat({block, scan_stop_msg()});
}

// Hands over the whole block in one call and returns the library's answer: 0 when the walk went
// through, 1 when a message was refused or a scan ended with a status other than 0.
int send(const Bytes &block)
{
    return SendDATBlock(block.data(), static_cast<int>(block.size()));
}

class Adapter : public CoreTest {
protected:
    // The order counts: the library refuses to register callbacks before it is initialised, so
    // registerScanCallbacks comes after init. Each test then starts with an initialised library
    // and an empty recorder.
    void SetUp() override
    {
        CoreTest::SetUp();
        MotionRecorder::reset();
        ASSERT_EQ(init(), 0);
        Host::registerScanCallbacks();
    }
    // The motion sink is set through a free function and would outlive the test, so it is taken
    // out before the recorder behind it is reset, and the next test again starts with intake's own
    // finish.
    void TearDown() override
    {
        frame_intake_set_motion_sink(nullptr);
        MotionRecorder::reset();
        CoreTest::TearDown();
    }
    // Scans end with this code and image from now on.
    static void finishWith(int code, const ScanResult &result = {}, const Bytes &pixels = {})
    {
        // Stays in force for every later scan until it is called again or TearDown removes the
        // sink. Without arguments for the image, a scan finishes with an empty one, reported as
        // 0x0.
        frame_intake_set_motion_sink(&MotionRecorder::sink);
        MotionRecorder::finish_code = code;
        MotionRecorder::finish_result = result;
        MotionRecorder::finish_pixels = pixels;
    }
};

} // namespace

TEST(ScanCodes, StatusAndLogLineOfEveryCode)
{
    struct Case {
        int code, status;
        const char *line;
    };
    // Status and code are separate scales: 0 to 6 keep their number, 9 becomes 7, and 7, 8, 10 and
    // the codes outside the range fold into 5. A missing line means the code leaves nothing in the
    // log, as with 0, 8, 11 and -1.
    const Case cases[] = {
        {0, 0, nullptr},
        {1, 1, "Scan code: SCAN_OUT_OF_MEMORY"},
        {2, 2, "Scan code: SCAN_TOO_LONG_LINE"},
        {3, 3, "Scan code: SCAN_DIRECTION_CHANGE"},
        {4, 4, "Scan code: SCAN_NO_FRAMES_RECEIVED"},
        {5, 5, "Scan code: SCAN_INTERNAL_ERROR"},
        {6, 6, "Scan code: SCAN_BAD_IMAGE_MODE"},
        {7, 5, "Scan code: SCAN_NOT_READY"},
        {8, 5, nullptr},
        {9, 7, "Scan code: SCAN_ABORT"},
        {10, 5, "Scan code: SCAN_VERSION_ERROR"},
        {11, 5, nullptr},
        {-1, 5, nullptr},
    };
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    ASSERT_EQ(SetKorviCoreAPILogPath(folder.c_str()), 0);
    SetKorviCoreAPILogLevel(0);
    std::string expected;
    for (const Case &c : cases) {
        EXPECT_EQ(korvi::ScanCodeToScanStatus(c.code), c.status) << c.code;
        // True for code 0 alone; codes that write no line, such as 8 and 11, still answer false.
        EXPECT_EQ(korvi::LogScanCode(c.code), c.code == 0) << c.code;
        if (c.line)
            expected += c.line + std::string("\n");
    }
    const std::string log = readFile(folder + "/KorviCore.log");
    std::string texts;
    // Cuts the prefix off each log line: it looks for the first "][", then for the next "] "
    // behind it, and keeps what follows. A line "[a][b] text" gives "text".
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        texts += line.substr(line.find("] ", line.find("][")) + 2) + "\n";
    // The whole log is compared, so a line written for a code that should stay silent fails here
    // just as a missing one does.
    EXPECT_EQ(texts, expected);
}

TEST_F(Adapter, TheStatusOfEveryFinishingCodeReachesTheHost)
{
    // For the codes in this list status and code are the same number, which lets the check below
    // compare the reported status with the code itself.
    for (int code : {0, 1, 2, 4, 5, 6}) {
        SCOPED_TRACE(code);
        // Drops the calls recorded for the previous code; the registered callbacks stay in force.
        Host::reset();
        finishWith(code);
        EXPECT_EQ(send(scanBlock(3)), code == 0 ? 0 : 1) << "a scan that fails ends the walk";
        const auto seen = Host::seen();
        // One scan gives three entries: start, stop, image. The context is read from the start
        // entry behind "start ", and the image entry must carry the same one.
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[2].substr(0, seen[2].find(" 0x0")),
                  "image " + seen[0].substr(6) + " status " + std::to_string(code));
    }
}

TEST_F(Adapter, AFinishedImageReachesTheHostWhole)
{
    const Bytes pixels = {0xFF, 0xF0, 0x0F, 0xFF, 0x81, 0xF0};
    // The image is 12 pixels wide and 3 rows high at 2 bytes a row, which makes the 6 bytes of
    // pixels.
    finishWith(SCAN_OK, ScanResult{12, 3, 2, 6, nullptr, 8, 2, 1, 40, 0, 20, 3}, pixels);
    // The lambda captures nothing, so what it finds goes into static locals, where the test can
    // read it once SendDATBlock has returned.
    static Bytes bitmapShort, bitmapWhole;
    static int shortResult, wholeResult, direction, speed, changes;
    static ScanImage record;
    Host::inImageCallback = [](ScanImage *image) {
        // A copy of the record's fields, to compare with the exports after the callback is over.
        record = *image;
        int size = 0;
        GetScanImageBitmapSize(image, &size);
        // The buffer is filled with 0xAB beforehand, so a write into it would show even though the
        // call reports a failure.
        bitmapShort.assign(size_t(size - 1), 0xAB);
        shortResult = WriteScanImageBitmap(image, bitmapShort.data(), size - 1);
        bitmapWhole.assign(size_t(size), 0xAB);
        wholeResult = WriteScanImageBitmap(image, bitmapWhole.data(), size);
        GetScanImageScanDirection(image, &direction);
        GetScanImageMaxSpeed(image, &speed);
        GetScanImageNumDirectionChange(image, &changes);
        return 0;
    };
    ASSERT_EQ(send(scanBlock(3)), 0);
    EXPECT_EQ(Host::lastStatus, 0);
    EXPECT_EQ(Host::lastImage, pixels);
    EXPECT_EQ(Host::lastWidth, 12);
    EXPECT_EQ(Host::lastHeight, 3);
    EXPECT_EQ(Host::lastByteWidth, 2);
    EXPECT_EQ(Host::lastResolution, 500);
    // The statistics as the library finished them, read through the exports.
    EXPECT_EQ(direction, record.scan_direction);
    EXPECT_EQ(speed, record.max_speed);
    EXPECT_EQ(changes, record.nr_direction_changes);

    EXPECT_EQ(shortResult, 1) << "a buffer one byte short";
    EXPECT_EQ(bitmapShort, Bytes(bitmapShort.size(), 0xAB)) << "nothing written";
    EXPECT_EQ(wholeResult, 0);
    // A row takes 16 bytes, one for each bit of its 2 raw bytes, and three rows make 48. In front
    // lie 1078 bytes: 14 of file header, 40 of info header and a palette of 256 entries of 4
    // bytes.
    ASSERT_EQ(bitmapWhole.size(), 16u * 3 + 1078);
    EXPECT_EQ(bitmapWhole[0], 'B');
    EXPECT_EQ(bitmapWhole[1], 'M');
    // The last image row first: 0x81 0xF0 is white, six black, white, then white.
    const Bytes firstRow(bitmapWhole.begin() + 1078, bitmapWhole.begin() + 1078 + 16);
    // The row covers all 16 bits and not just the width of 12: the four zeros at the end are the
    // low bits of 0xF0.
    EXPECT_EQ(firstRow, (Bytes{255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0}));
}

TEST_F(Adapter, CallbacksInTheirOrderWithTheScanContext)
{
    // A button message carries the state of all buttons as bits, and the host hears of the bits
    // that changed. After 1, the message 3 adds bit 2 and gives "button 2 2"; going back to 1
    // gives "button 2 0", and 0 gives "button 1 0". Of the six coordinate values the host gets the
    // first four.
    const Bytes block = cat({button_msg(1), scan_start_msg(), frame_gap_msg(), coord_msg({7, 8, 9, 10, 11, 12}),
                             button_msg(3), button_msg(1), frame_gap_msg(), button_msg(0), scan_stop_msg()});
    EXPECT_EQ(send(block), 1) << "the scan ends without frames";
    EXPECT_EQ(Host::seen(),
              (std::vector<std::string>{"button 1 1", "start 101", "coord 7 8 9 10", "button 2 2", "button 2 0",
                                        "button 1 0", "stop 101", "image 101 status 4 0x0 raw 1"}));
    EXPECT_EQ(countOf(log(), "Scan code: SCAN_NO_FRAMES_RECEIVED"), 2) << "the receiver and the walk";
}

TEST_F(Adapter, WithoutAScanImageCallbackTheLibraryFreesTheImage)
{
    ASSERT_EQ(UnInitializeKorviCore(), 0); // clears the scan callbacks
    ASSERT_EQ(init(), 0);
    finishWith(SCAN_OK, ScanResult{8, 2, 1, 2, nullptr, 8, 1, 0, 0, 0, 0, 3}, Bytes{0xFF, 0x00});
    EXPECT_EQ(send(scanBlock(3)), 0);
    // The start, stop and button callbacks are gone too, so nothing is recorded, and the 0 above
    // shows that a missing image callback does not make the scan fail.
    EXPECT_TRUE(Host::seen().empty());
}

TEST_F(Adapter, SettingsAreRefusedWhileAScanIsOpen)
{
    ScanSettings *settings = nullptr;
    ASSERT_EQ(CreateScanSettings(&settings), 0);
    // A start without a stop leaves the scan open between two calls of SendDATBlock.
    ASSERT_EQ(send(scan_start_msg()), 0);
    // Marks the end of the log so far, so that only lines written by SetScanSettings are searched.
    const size_t before = log().size();
    EXPECT_EQ(SetScanSettings(settings), 1);
    const std::string added = log().substr(before);
    // A text that is not found gives npos, the largest value. If the second line were missing this
    // comparison would still hold, hence the separate check that follows.
    EXPECT_LT(added.find("UseSettings"), added.find("Scan code: SCAN_NOT_READY"));
    EXPECT_NE(added.find("Scan code: SCAN_NOT_READY"), std::string::npos);
    // The stop answers 1 because no frames came, yet it closes the scan, and the same settings are
    // then accepted.
    EXPECT_EQ(send(scan_stop_msg()), 1);
    EXPECT_EQ(SetScanSettings(settings), 0);
    EXPECT_EQ(DestroyScanSettings(settings), 0);
}

TEST_F(Adapter, TheSupportLogFollowsTheAppliedRecord)
{
    ScanSettings *settings = nullptr;
    ASSERT_EQ(CreateScanSettings(&settings), 0);
    SetSupportLogCallbackFunc(Host::supportLog);

    ASSERT_EQ(EnableSupportLog(settings, 256), 0); // low byte 0: off
    // Starts at a value the getter never gives for a switch, so the 0 below must have been written
    // by the call.
    char on = 9;
    ASSERT_EQ(GetSupportLog(settings, &on), 0);
    EXPECT_EQ(on, 0);
    send(scanBlock(0));
    EXPECT_EQ(countOf(supportLog(), "Scan results"), 0);

    // No call of SetScanSettings follows: switching the log on in the record is enough for the
    // next scan.
    ASSERT_EQ(EnableSupportLog(settings, 1), 0);
    Host::reset();
    send(scanBlock(0));
    const auto seen = Host::seen();
    ASSERT_EQ(seen.size(), 18u) << "start, stop, 15 support lines, image";
    EXPECT_EQ(seen[2], "support \nScan results: |101|4");
    EXPECT_EQ(seen[16], "support \nEnd Scan results... |101|4");
    EXPECT_EQ(countOf(supportLog(), "[SUPPORT] \nScan results: \n"), 1);
    EXPECT_EQ(countOf(supportLog(), "[SUPPORT] Image resolution: 0\n"), 1);
    EXPECT_EQ(DestroyScanSettings(settings), 0);
}

TEST_F(Adapter, SettingsRecordsHoldThePartsValues)
{
    ScanSettings *s = nullptr;
    ASSERT_EQ(CreateScanSettings(&s), 0);
    char c = 9;
    int direction = 9;
    EXPECT_EQ(GetThickness(s, &c), 0);
    EXPECT_EQ(c, 8);
    EXPECT_EQ(GetLineExtraction(s, &c), 0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(GetHorizontalScan(s, &c), 0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(EnableAdjustDeskewForAsianCharacters(s, 0x100), 0);
    EXPECT_EQ(s->adjust_deskew_asian, 0) << "only the low byte counts";
    // The low byte of 0x102 is 2, but the field holds 1: a low byte other than 0 is stored as a
    // plain on.
    EXPECT_EQ(EnableRasterFilter(s, 0x102), 0);
    EXPECT_EQ(s->raster_filter, 1);
    EXPECT_EQ(SetUlResulution(s, 123456), 0);
    EXPECT_EQ(s->ul_resolution, 123456);
    EXPECT_EQ(SetThickness(s, 200), 0);
    EXPECT_EQ(GetThickness(s, &c), 0);
    // Where char is signed, 200 reads back as -56, so it is compared as an unsigned byte.
    EXPECT_EQ(static_cast<uint8_t>(c), 200);
    for (int d : {1, 2, 0}) {
        EXPECT_EQ(SetEnforcedScanDirection(s, d), 0);
        EXPECT_EQ(GetEnforcedScanDirection(s, &direction), 0);
        EXPECT_EQ(direction, d);
    }
    // Sets 2 first, as the loop ended on 0: a refused 3 that reset the direction to 0 would
    // otherwise go unnoticed.
    EXPECT_EQ(SetEnforcedScanDirection(s, 2), 0);
    EXPECT_EQ(SetEnforcedScanDirection(s, 3), 1);
    EXPECT_EQ(GetEnforcedScanDirection(s, &direction), 0);
    EXPECT_EQ(direction, 2) << "a refused direction changes nothing";
    EXPECT_EQ(DestroyScanSettings(s), 0);
}

TEST_F(Adapter, AWrongProtocolVersionIsRefusedAndTheScanStaysOpen)
{
    ASSERT_EQ(send(scan_start_msg()), 0);
    // The walk ends at the refused message, so the valid stop behind it in the same block is left
    // out. The scan is still open and the stop sent on its own below closes it.
    EXPECT_EQ(send(cat({header(FRAME_GAP_MSG_ID, 0x0104), scan_stop_msg()})), 1);
    EXPECT_EQ(countOf(log(), "Scan code: SCAN_VERSION_ERROR"), 1);
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"start 101"})) << "the stop behind it was not fed";
    EXPECT_EQ(send(scan_stop_msg()), 1);
    EXPECT_EQ(Host::seen().back(), "image 101 status 4 0x0 raw 1");
}

TEST_F(Adapter, TheWalkFeedsWholeMessagesOnly)
{
    // Three stray bytes behind whole messages: every whole one is fed.
    EXPECT_EQ(send(cat({button_msg(1), button_msg(0), Bytes{1, 2, 3}})), 1);
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"button 1 1", "button 1 0"}));

    // A frame cut short is never read past the block: it is refused, and the
    // open scan ends.
    Host::reset();
    uint32_t seed = 5;
    Bytes frame = frame_msg(1000, random_pixels(16, 96, seed, 300));
    // One byte short of a whole frame. Unlike a wrong version, this ends the open scan: stop and
    // image are reported although the block holds no stop message.
    frame.resize(frame.size() - 1);
    EXPECT_EQ(send(cat({scan_start_msg(), frame})), 1);
    EXPECT_EQ(countOf(log(), "Scan code: SCAN_INTERNAL_ERROR"), 1);
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"start 101", "stop 101", "image 101 status 4 0x0 raw 1"}));

    // A null block is refused whatever length comes with it, and so is an empty one.
    EXPECT_EQ(SendDATBlock(nullptr, 10), 1);
    EXPECT_EQ(send({}), 1);
}

TEST_F(Adapter, TwoFeedersNeverShareTheLibrary)
{
    constexpr int kScans = 40;
    // Sends one whole scan per call. The seeds run from 1000 to 1039 and from 5000 to 5039, so the
    // two threads never send from the same starting seed.
    auto feeder = [](uint32_t seed) {
        for (int i = 0; i < kScans; ++i)
            send(scanBlock(2, seed + static_cast<uint32_t>(i)));
    };
    std::thread a(feeder, 1000), b(feeder, 5000);
    a.join();
    b.join();
    const auto seen = Host::seen();
    // Three entries for each of the 80 scans make 240; a lost or doubled callback changes the
    // count.
    ASSERT_EQ(seen.size(), size_t(3 * 2 * kScans));
    // Takes the entries in threes and reads the context from the first. If a second scan began
    // before the first had ended, two starts would lie side by side and the stop check would fail.
    // The image entry is compared only up to the context, so its status does not matter here.
    for (size_t i = 0; i < seen.size(); i += 3) {
        const std::string context = seen[i].substr(6);
        EXPECT_EQ(seen[i], "start " + context);
        EXPECT_EQ(seen[i + 1], "stop " + context) << "scans do not interleave";
        EXPECT_EQ(seen[i + 2].substr(0, 6 + context.size()), "image " + context);
    }
}
