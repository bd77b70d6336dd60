// Diagnostic files: the timing report of a scan and the bitmaps of its
// frames, written when the host switches diagnostics on.
#include "nesto_support.h"

#include <algorithm>
#include <fstream>

namespace nestotest {
namespace {

// The header fields that the tests look at. data holds the whole file with its headers, so
// positions in it are file positions: pixels start at offset, not at 0.
struct Bitmap {
    uint32_t fileSize = 0, offset = 0;
    int width = 0, height = 0, bits = 0;
    Bytes data;
};

// The 54 bytes are the file header of 14 and the information header of 40. A shorter file or one
// without the BM mark gives an empty Bitmap, whose zero sizes then fail the caller's checks.
Bitmap ParseBitmap(const Bytes &file)
{
    Bitmap b;
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M')
        return b;
    auto u32 = [&](size_t at) {
        // Numbers are stored low byte first, so 36 00 00 00 in hex is 54. The top byte is made
        // unsigned before the shift, because shifting it as an int could reach the sign bit.
        return uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24);
    };
    b.fileSize = u32(2);
    b.offset = u32(10);
    EXPECT_EQ(u32(14), 40u);
    b.width = int(u32(18));
    b.height = int(u32(22));
    EXPECT_EQ(file[26], 1);
    b.bits = file[28];
    EXPECT_EQ(u32(30), 0u); // no compression
    b.data = file;
    return b;
}

class NestoDiagnostics : public NestoTest {
protected:
    // Has to run before scan(), which uses pen_. It waits for polling because a scan is begun
    // through the pen.
    void connect()
    {
        pen_ = plugPen();
        initialiseConnected();
        waitPolling();
    }
    // Frame k is drawn at position 20 + 10k with counter firstCounter + k. So frames(3) gives
    // positions 20, 30 and 40 with counters 0, 1 and 2, a sequence without gaps.
    std::vector<Bytes> frames(int count, int firstCounter = 0)
    {
        std::vector<Bytes> out;
        for (int k = 0; k < count; ++k)
            out.push_back(CameraFrame(CodeLine().page, CodeLinePose(20 + 10.0 * k), firstCounter + k, {}, k));
        return out;
    }
    void scan(const std::vector<Bytes> &samples, bool trailer = true)
    {
        beginScan(*pen_);
        for (const Bytes &s : samples)
            ASSERT_EQ(pen_->deliverSample(s), 0);
        endScan(*pen_, trailer);
    }
    // Reads the file afresh at each call, so it can be used in a wait until the report is
    // complete.
    std::string timers() { return filetext::readFile(dataFolder() / "timers.txt"); }
    std::shared_ptr<SimCameraPen> pen_;
};

TEST_F(NestoDiagnostics, TimingReportOfEachScan)
{
    connect();
    // The first setting switches the timing report on. The others stay 0, so the check below finds
    // no bitmaps.
    EXPECT_EQ(DebugSettings(1, 0, 0, 0, 0, 0, 0), NESTO_OK);
    scan(frames(20));
    std::string text = timers();
    EXPECT_EQ(filetext::countOf(text, "\n--------------------------- imgage: "), 20);
    // Images are numbered from 0, so the last of 20 is 19. The texts are matched letter by letter
    // as the report spells them.
    EXPECT_NE(text.find("imgage: 19 ----------------------------------\nprocess number: \t19\n"), std::string::npos);
    EXPECT_EQ(filetext::countOf(text, "RLE HANDLER"), 20);
    // Each search starts where the previous section was found, so the loop checks the order of the
    // sections and not only their presence.
    size_t at = 0;
    for (const char *section :
         {"~~ DERIVE ~~", "DERIVE RLE", "== RECIVE ==", "== PROCESS ==", "== POST ==", "== COMP =="}) {
        const size_t next = text.find(section, at);
        ASSERT_NE(next, std::string::npos) << section;
        at = next;
    }
    EXPECT_NE(text.find("BW width = 240, hight = 176\n"), std::string::npos);
    EXPECT_NE(text.find("Total recived frames = 20\n"), std::string::npos);
    // The line about the largest gap appears only when frames were lost, as in the next test.
    EXPECT_EQ(text.find("Largest gap"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dataFolder() / "scanimages"));

    // The next scan replaces the report; collected scans have no sender part.
    SetDatFrames(0);
    scan(frames(10), false);
    ASSERT_TRUE(pal::PumpUntil([&] { return filetext::countOf(timers(), "== COMP ==") == 1; }, 5000ms));
    text = timers();
    // Ten and not thirty: the report was replaced, not added to.
    EXPECT_EQ(filetext::countOf(text, "imgage: "), 10);
    EXPECT_EQ(text.find("RLE HANDLER"), std::string::npos);
    EXPECT_EQ(text.find("DERIVE RLE"), std::string::npos);
    EXPECT_EQ(text.find("Wait RLE handler"), std::string::npos);
}

TEST_F(NestoDiagnostics, SummaryCountsLostAndRepeatedFrames)
{
    connect();
    DebugSettings(1, 0, 0, 0, 0, 0, 0);
    std::vector<Bytes> samples;
    int k = 0;
    // Counter 102 is left out and 103 comes twice. That makes one missing frame and one continuity
    // failure, each 1 of 5 frames or 0.2. The gap of one lies before the sample at index 2, the
    // first with 103.
    for (int counter : {100, 101, 103, 103, 104})
        samples.push_back(CameraFrame(CodeLine().page, CodeLinePose(10.0 * k++), counter));
    scan(samples);
    const std::string text = timers();
    EXPECT_NE(text.find("Missing frames = 1 \tpart = 0.200000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Continuity fails = 1 \tpart = 0.200000\n"), std::string::npos);
    EXPECT_NE(text.find("Largest gap = 1 \tstart index = 2\n"), std::string::npos);
    EXPECT_NE(text.find("Total recived frames = 5\n"), std::string::npos);
}

TEST_F(NestoDiagnostics, BitmapsOfTheKeptFrames)
{
    connect();
    // The second setting asks for the black-and-white bitmaps and the third for the colour ones.
    DebugSettings(1, 1, 1, 0, 0, 0, 0);
    const auto samples = frames(17);
    scan(samples);
    for (int position : {0, 16}) {
        const Bitmap rgb =
            ParseBitmap(ReadFile(dataFolder() / "scanimages" / ("scan_" + std::to_string(position) + "_rgb.bmp")));
        EXPECT_EQ(rgb.offset, 54u);
        EXPECT_EQ(rgb.width, 320);
        EXPECT_EQ(rgb.height, 240);
        EXPECT_EQ(rgb.bits, 24);
        // 320 by 240 pixels of 3 bytes make 230400 bytes, and these rows of 960 bytes need no
        // padding.
        EXPECT_EQ(rgb.fileSize, 54u + 230400u);
        EXPECT_EQ(rgb.data.size(), rgb.fileSize);
    }
    // The black-and-white bitmaps hold the frames that were streamed.
    std::vector<Message> messages;
    ASSERT_TRUE(SplitMessages(Stream::instance().joined(), &messages));
    // Each frame message overwrites the one before, so after the loop this holds the last streamed
    // frame, which is compared with the bitmap of position 16.
    Bytes streamed;
    for (const Message &m : messages)
        if (m.id == 0x2000)
            streamed = DecodeRuns(m.runs, m.width, m.height, false);
    ASSERT_FALSE(streamed.empty());
    const Bitmap bw = ParseBitmap(ReadFile(dataFolder() / "scanimages" / "Scan_16_bw.bmp"));
    EXPECT_EQ(bw.offset, 62u);
    EXPECT_EQ(bw.width, 240);
    EXPECT_EQ(bw.height, 176);
    EXPECT_EQ(bw.bits, 1);
    // A row of 240 bits takes 30 bytes and is padded to 32, as bitmap rows are multiples of four
    // bytes. The 62 bytes before the pixels are the 54 of the headers and two palette entries of
    // 4.
    ASSERT_EQ(bw.data.size(), 62u + 32u * 176u);
    // Palette entry 0 is black and entry 1 is white.
    EXPECT_EQ(Bytes(bw.data.begin() + 54, bw.data.begin() + 62), (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
    EXPECT_EQ(UnpackBits(bw.data.data() + 62, 240, 176, 32), streamed);
    for (int row = 0; row < 176; ++row)
        EXPECT_EQ(bw.data[62 + size_t(row) * 32 + 30] | bw.data[62 + size_t(row) * 32 + 31], 0);
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "scanimages" / "Scan_17_bw.bmp"));

    // The small window's bitmaps have rows of 20 bytes.
    KorviUVCScanSettings(0);
    DebugSettings(1, 1, 0, 0, 0, 0, 0);
    scan(frames(3));
    const Bitmap small = ParseBitmap(ReadFile(dataFolder() / "scanimages" / "Scan_2_bw.bmp"));
    EXPECT_EQ(small.width, 152);
    EXPECT_EQ(small.height, 96);
    // 152 bits take 19 bytes, padded to 20.
    EXPECT_EQ(small.data.size(), 62u + 20u * 96u);
}

TEST_F(NestoDiagnostics, BitmapsOfOneScanAtTheMost)
{
    connect();
    const auto folder = dataFolder() / "scanimages";
    const auto bitmaps = [&] {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // A file of someone else's stays.
    {
        std::ofstream(folder / "notes.txt") << "mine";
    }
    DebugSettings(1, 1, 1, 0, 0, 0, 0);
    scan(frames(4));
    // Four black-and-white bitmaps, four colour ones and notes.txt.
    EXPECT_EQ(bitmaps().size(), 9u);
    // The next scan's frames replace the last one's.
    DebugSettings(1, 1, 0, 0, 0, 0, 0);
    scan(frames(2));
    // The old colour bitmaps have to go too, although this scan writes none. Capitals sort before
    // small letters, so notes.txt comes last.
    EXPECT_EQ(bitmaps(), (std::vector<std::string>{"Scan_0_bw.bmp", "Scan_1_bw.bmp", "notes.txt"}));

    // A long scan keeps its first 500.
    Bytes sample = CameraFrame(CodeLine().page, CodeLinePose(100), 0);
    std::vector<Bytes> samples;
    for (int counter = 0; counter < 503; ++counter) {
        // The counter is stored high byte first: the last one, 502, becomes 0x01 and 0xF6.
        sample[595] = uint8_t(counter >> 8);
        sample[596] = uint8_t(counter);
        samples.push_back(sample);
    }
    scan(samples);
    const auto names = bitmaps();
    // The 500 bitmaps kept, numbered 0 to 499, and notes.txt.
    EXPECT_EQ(names.size(), 501u);
    EXPECT_TRUE(std::filesystem::exists(folder / "Scan_499_bw.bmp"));
    EXPECT_FALSE(std::filesystem::exists(folder / "Scan_500_bw.bmp"));
}

TEST(NestoCoreSpeed, CountsTheProcessorsClock)
{
    const float mhz = nesto::MeasureCoreSpeed(std::chrono::milliseconds(20));
#if defined(__x86_64__) || defined(__i386__)
    // A very low limit, as the speed depends on the machine. On other processors the function
    // answers 0.
    EXPECT_GT(mhz, 10.0f);
#else
    EXPECT_EQ(mhz, 0.0f);
#endif
}

} // namespace
} // namespace nestotest
