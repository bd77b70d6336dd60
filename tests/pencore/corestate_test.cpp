// InitializeKorviCore and UnInitializeKorviCore: their order of checks, the
// one-process guard's block, a failed start undoing what it made, and what
// survives a restart.
#include "core_fixture.h"

#include "device/usbaccess.h"
#include "imagelib.h"
#include "imglib_state.h"
#include "pal/messages.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The lines of the log in order, without the thread prefix.
std::vector<std::string> lines(const std::string &log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // Finds the "][" between thread and level, then the "] " that ends the level: "[Thread
        // 0x1f][DEBUG] Init" becomes "Init". A line without such a prefix is kept whole.
        const size_t at = line.find("] ", line.find("]["));
        out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
}

std::string owner(const uint8_t *block)
{
    // The name field is the first 50 bytes; strnlen keeps the read inside it even when no NUL was
    // written.
    return std::string(reinterpret_cast<const char *>(block), strnlen(reinterpret_cast<const char *>(block), 50));
}

class Lifecycle : public CoreTest {};

} // namespace

TEST_F(Lifecycle, ChecksInTheirOrderAndLogsEachStep)
{
    // A wrong version and a null one both give 3 and the same log line, which is why that line
    // stands twice in the list below.
    EXPECT_EQ(InitializeKorviCore("1.2.7.0", "x", nullptr), 3);
    EXPECT_EQ(InitializeKorviCore(nullptr, "x", nullptr), 3);
    EXPECT_TRUE(fs::is_directory(fs::path(folder) / "roaming/Brantel/KorviCore"))
        << "the per-user folder comes before any check";
    EXPECT_EQ(InitializeKorviCore("1.2.6.0", "x", nullptr), 0);
    // Already initialised comes before the version.
    EXPECT_EQ(InitializeKorviCore("9.9", "y", nullptr), 0);
    EXPECT_EQ(UnInitializeKorviCore(), 0);
    // Ending twice is no error: the second call returns 0 and only logs that there was nothing to
    // end.
    EXPECT_EQ(UnInitializeKorviCore(), 0);
    EXPECT_EQ(lines(log()), (std::vector<std::string>{
                                "Failed to initialize, using wrong version of KorviCore.dll",
                                "Failed to initialize, using wrong version of KorviCore.dll",
                                "Failed to initialize OCR, Intentionally skipped",
                                "Init",
                                "KorviCore initialized",
                                "KorviCore is already initialized",
                                "pre DestroyWindow",
                                "post DestroyWindow",
                                "Exit",
                                "KorviCore uninitialized",
                                "KorviCore is already uninitialized",
                            }));
}

TEST_F(Lifecycle, WithoutARoamingFolderInitialisationGoesOn)
{
    // With nullopt there is no per-user folder to create, and that must not stop the start.
    pal::test::SetRoamingDataFolder(std::nullopt);
    EXPECT_EQ(init(), 0);
}

TEST_F(Lifecycle, TheBlockCarriesTheOwnerWhileHeld)
{
    // The name field holds 49 characters and a NUL, so a longer owner is cut: of 49 times 'n' plus
    // "-cut here" only the n's are left.
    const std::string name49(49, 'n');
    ASSERT_EQ(init((name49 + "-cut here").c_str()), 0);
    auto other = block();
    ASSERT_TRUE(other);
    EXPECT_EQ(owner(other->data()), name49);
    EXPECT_EQ(other->data()[49], 0);
    // Byte 50, right after the name, is the in-use mark. The same byte also carries the lock, so a
    // holder is known by both.
    EXPECT_EQ(other->data()[50], 1);
    EXPECT_FALSE(other->TryLock(50, 1)) << "the holder keeps its lock";

    // Ending clears the mark and gives up the lock; the second mapping opened above sees both at
    // once.
    ASSERT_EQ(UnInitializeKorviCore(), 0);
    EXPECT_EQ(other->data()[50], 0);
    EXPECT_TRUE(other->TryLock(50, 1));
}

TEST_F(Lifecycle, HeldByAnotherHolderGivesOneAndItsName)
{
    // A second opening of the block in this same process plays the other holder, so its lock must
    // conflict with the library's own.
    auto other = block();
    ASSERT_TRUE(other);
    // Lock and mark are both needed to look like a live holder; the mark alone is treated as left
    // over, as the end of this test shows.
    ASSERT_TRUE(other->TryLock(50, 1));
    std::memset(other->data(), 'z', 50); // no NUL: read as at most 49 bytes
    other->data()[50] = 1;

    char out[50];
    // Filled with 'x' so that a missing NUL would show up in the comparison. Fifty z's come back
    // as 49 and a NUL.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(init("me", out), 1);
    EXPECT_EQ(std::string(out), std::string(49, 'z'));
    EXPECT_EQ(init("me", nullptr), 1);
    EXPECT_EQ(countOf(log(), "Failed to initialize API, API is used by another process"), 2);
    EXPECT_EQ(SendDATBlock(nullptr, 0), 1) << "nothing was initialised";

    // The holder ends without clearing the byte: the block is taken over.
    other->Unlock(50, 1);
    // The mark is still 1 but the lock is free, which tells an ended holder from a live one. The
    // start succeeds and logs the old name before the new one replaces it.
    EXPECT_EQ(init("me", out), 0);
    EXPECT_EQ(countOf(log(), "left held by '" + std::string(49, 'z') + "', which has ended; taken over"), 1);
    EXPECT_EQ(owner(other->data()), "me");
}

TEST_F(Lifecycle, OnlyTheValueOneCountsAsInUse)
{
    auto other = block();
    ASSERT_TRUE(other);
    // A mark of 2 with no lock held is neither in use nor left over: the start succeeds without a
    // take-over line.
    other->data()[50] = 2;
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(countOf(log(), "taken over"), 0);
}

TEST_F(Lifecycle, ABlockOthersCouldTouchIsRefused)
{
    const std::string name = pal::SharedMemory::PerUserName(guardName);
    // One way for the block to be open to someone else, and the log line that must name the
    // reason.
    struct Case {
        const char *what;
        mode_t mode;
        bool otherOwner;
        const char *line;
    };
    std::vector<Case> cases = {{"open to others", 0644, false, "other users have access to it"},
                               {"open to the group", 0660, false, "other users have access to it"}};
    // Only root may give a file to another user, so this case is left out for everyone else.
    if (::geteuid() == 0)
        cases.push_back({"owned by another user", 0600, true, "it belongs to another user"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // O_EXCL below fails if the name exists, so the block of the previous round must go first.
        pal::SharedMemory::Remove(guardName);
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // 51 bytes: the 50-byte name field and the mark.
        ASSERT_EQ(::ftruncate(fd, 51), 0);
        // Set after creation because the mode given to shm_open is narrowed by the umask, while
        // fchmod sets it exactly.
        ASSERT_EQ(::fchmod(fd, c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        }
        ::close(fd);
        korvi::test::UseGuardName(guardName); // as at load: the block is opened anew

        char out[50] = "untouched";
        // The first two cases log the same text, so the count is taken as a difference: the second
        // case starts from 1 and expects 2.
        const int before = countOf(log(), c.line);
        // 2 means the block can't be used, as opposed to 1 for a block in use, and the caller's
        // owner buffer is left alone.
        EXPECT_EQ(init("me", out), 2);
        EXPECT_STREQ(out, "untouched");
        EXPECT_EQ(countOf(log(), c.line), before + 1);
        EXPECT_EQ(SendDATBlock(nullptr, 0), 1) << "nothing was initialised";
    }
    // Made sound again, the block is opened at the next try.
    pal::SharedMemory::Remove(guardName);
    EXPECT_EQ(init(), 0);
}

TEST_F(Lifecycle, AFailedStartUndoesWhatItMade)
{
    // Makes the device step fail, which comes after the guard and the image library, so there is
    // something to undo.
    pal::test::FailDeviceNotifications(korvi::kPenInterfaceClass, true);
    EXPECT_EQ(init(), 1);
    pal::test::FailDeviceNotifications(korvi::kPenInterfaceClass, false);
    const std::vector<std::string> expected = {
        "Failed to initialize OCR, Intentionally skipped",
        "Init",
        "Failed to initialize API, device manager initialization failed",
        "pre DestroyWindow",
        "post DestroyWindow",
        "Exit",
        "KorviCore failed to initialize",
    };
    EXPECT_EQ(lines(log()), expected);
    EXPECT_EQ(countOf(log(), "Failed to initialize API, the one-process guard is not usable"), 0);
    auto other = block();
    // The guard must be free again in both respects, mark and lock, or the next start would be
    // turned away.
    ASSERT_TRUE(other);
    EXPECT_EQ(other->data()[50], 0);
    EXPECT_TRUE(other->TryLock(50, 1));
    other->Unlock(50, 1);
    EXPECT_EQ(SendDATBlock(nullptr, 0), 1);
    // The image library was stopped again.
    ASSERT_EQ(imglib_init(IMGLIB_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Stopped again at once: an image library left running makes the next start fail, as the
    // following test shows.
    ASSERT_EQ(imglib_exit(), 0);

    EXPECT_EQ(init(), 0);
}

TEST_F(Lifecycle, AnImageLibraryThatWillNotStartFailsTheStart)
{
    // Started behind the library's back, so that its own attempt to start the image library is
    // refused.
    ASSERT_EQ(imglib_init(IMGLIB_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(countOf(log(), "Scan code: SCAN_NOT_READY\n"), 1);
    EXPECT_EQ(countOf(log(), "Failed to initialize API, Image library initialization failed"), 1);
    EXPECT_EQ(countOf(log(), "device manager"), 0) << "nothing after the failed step";
    auto other = block();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->data()[50], 0);
    // Nothing in this test calls imglib_exit, so this start can only succeed if the failed one
    // did.
    EXPECT_EQ(init(), 0) << "the failed start stopped the image library";
}

TEST_F(Lifecycle, RestartKeepsCoordinatesAndSupportLogButNotTheScanCallbacks)
{
    ASSERT_EQ(init(), 0);
    Host::registerScanCallbacks();
    SetSupportLogCallbackFunc(Host::supportLog);
    ASSERT_EQ(UnInitializeKorviCore(), 0);
    ASSERT_EQ(init(), 0);

    Bytes block = {0x03, 0x01, 0x61, 0x02, 0x00, 0x10};
    // Appends six 32-bit values, lowest byte first: 1 becomes 01 00 00 00. The first four reach
    // the coordinate callback.
    for (uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u})
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<uint8_t>(v >> (8 * i)));
    const Bytes startStop = {0x03, 0x01, 0x61, 0x02, 0x01, 0x20, 0x03, 0x01, 0x61, 0x02, 0x02, 0x20};
    block.insert(block.end(), startStop.begin(), startStop.end());
    // The scan ends without frames (code 4), which ends the walk with 1.
    ASSERT_EQ(SendDATBlock(block.data(), int(block.size())), 1);
    // Had the other callbacks survived the restart, a start event with context 101 and an image
    // event would stand here too.
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"coord 1 2 3 4"}));
}

TEST_F(Lifecycle, UninitialisingWaitsForAScanCallbackUnderWay)
{
    ASSERT_EQ(init(), 0);
    Host::registerScanCallbacks();
    // Static because the callback slot is a plain function pointer, so the lambda can't capture.
    // They are cleared by hand since statics outlive one run of the test.
    static std::atomic<bool> entered{false}, left{false};
    entered = left = false;
    Host::inImageCallback = [](ScanImage *) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        left = true;
        return 0;
    };
    const Bytes startStop = {0x03, 0x01, 0x61, 0x02, 0x01, 0x20, 0x03, 0x01, 0x61, 0x02, 0x02, 0x20};
    // The image callback runs inside SendDATBlock, so the feed needs its own thread for the test
    // to end the library meanwhile.
    std::thread feeder([&] { SendDATBlock(startStop.data(), int(startStop.size())); });
    // Ending the library before the callback is entered would prove nothing, so the test waits for
    // it.
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(UnInitializeKorviCore(), 0);
    EXPECT_TRUE(left) << "no host callback is still running when it returns";
    feeder.join();
    const size_t seen = Host::seen().size();
    // After the end the same bytes are refused with 1 and cause no further event.
    EXPECT_EQ(SendDATBlock(startStop.data(), int(startStop.size())), 1);
    EXPECT_EQ(Host::seen().size(), seen);
}

TEST_F(Lifecycle, ACallbackCannotEndOrFeedTheLibraryItRunsIn)
{
    ASSERT_EQ(init(), 0);
    Host::registerScanCallbacks();
    Host::inImageCallback = [](ScanImage *) {
        static const Bytes stop = {0x03, 0x01, 0x61, 0x02, 0x02, 0x20};
        // Packs both results into one number: 1 from each gives 11, which the fixture appends to
        // the event as "inner 11".
        return UnInitializeKorviCore() * 10 + SendDATBlock(stop.data(), int(stop.size()));
    };
    const Bytes startStop = {0x03, 0x01, 0x61, 0x02, 0x01, 0x20, 0x03, 0x01, 0x61, 0x02, 0x02, 0x20};
    ASSERT_EQ(SendDATBlock(startStop.data(), int(startStop.size())), 1);
    ASSERT_EQ(Host::seen().size(), 3u);
    // The context is 101 because the fixture counts up from 100 before use. The scan had no
    // frames, so the image is 0x0 and copying its rows returns 1.
    EXPECT_EQ(Host::seen()[2], "image 101 status 4 0x0 raw 1 inner 11");
    EXPECT_TRUE(korvi::CoreState::Get().IsInitialised());
    EXPECT_EQ(countOf(log(), "UnInitializeKorviCore refused: called from a scan callback"), 1);
    EXPECT_EQ(countOf(log(), "Feeding refused: the scan image library is busy on this thread"), 1);
}

TEST_F(Lifecycle, TheExitWaitEndsWhenTheLibraryAcknowledges)
{
    korvi::test::SetExitWait(pal::Millis(400));
    ASSERT_EQ(init(), 0);
    // No acknowledgement comes in this half, so the whole 400 ms must pass.
    auto started = Clock::now();
    ASSERT_EQ(UnInitializeKorviCore(), 0);
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(400));

    ASSERT_EQ(init(), 0);
    korvi::test::SetExitWait(pal::Millis(20000));
    // An exit acknowledgement (code 8) from the library releases the wait.
    ScanImage *image = static_cast<ScanImage *>(std::calloc(1, sizeof(ScanImage)));
    // Hands the acknowledgement over before the library is ended, so it must not be lost by the
    // time the wait begins.
    imglib_state().image_done(image, 0, SCAN_EXIT_ACKNOWLEDGED);
    started = Clock::now();
    ASSERT_EQ(UnInitializeKorviCore(), 0);
    // With the wait set to 20 seconds, returning within 5 can only come from the acknowledgement.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}
