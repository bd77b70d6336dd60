// In-process tests of the pen library (the static build of the same code as
// libKorviCore.so): a private log folder at the most verbose level, a private
// roaming folder, a guard block of the test's own, a short exit wait, and a
// recorder of the host callbacks.
#pragma once

#include "KorviCore.h"
#include "corestate.h"
#include "filetext.h"
#include "imagelib.h"
#include "imagelibadapter.h"
#include "ownerguard.h"

#include "pal/sharedmemory.h"
#include "pal/system.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

// What the host's callbacks saw, in order, as text.
struct Host {
    static inline std::mutex lock;
    static inline std::vector<std::string> events;
    static inline std::vector<uint8_t> lastImage; // raw rows copied out in the callback
    static inline int lastStatus = -1;
    static inline int lastWidth = -1, lastHeight = -1, lastByteWidth = -1, lastResolution = -1;
    static inline std::atomic<int> nextContext{100};
    // Runs inside the scan-image callback, before the image is released.
    static inline int (*inImageCallback)(ScanImage *) = nullptr;

    static void reset()
    {
        std::lock_guard l(lock);
        events.clear();
        lastImage.clear();
        lastStatus = lastWidth = lastHeight = lastByteWidth = lastResolution = -1;
        inImageCallback = nullptr;
        nextContext = 100;
    }
    static void add(const std::string &e)
    {
        std::lock_guard l(lock);
        events.push_back(e);
    }
    static std::vector<std::string> seen()
    {
        std::lock_guard l(lock);
        return events;
    }

    // Copies the image out the way the tray program does, then releases it.
    static int scanImage(ScanImage *image, int context, int status)
    {
        int raw = -1, width = -1, height = -1, byteWidth = -1, dpi = -1;
        GetScanImageRawSize(image, &raw);
        GetScanImageWidth(image, &width);
        GetScanImageHeight(image, &height);
        GetScanImageByteWidth(image, &byteWidth);
        GetScanImageResolution(image, &dpi);
        std::vector<uint8_t> pixels(raw > 0 ? size_t(raw) : 0);
        const int written = WriteRawScanImage(image, pixels.data(), raw);
        std::string extra;
        if (inImageCallback)
            extra = " inner " + std::to_string(inImageCallback(image));
        {
            std::lock_guard l(lock);
            lastImage = written == 0 ? pixels : std::vector<uint8_t>{};
            lastStatus = status;
            lastWidth = width;
            lastHeight = height;
            lastByteWidth = byteWidth;
            lastResolution = dpi;
        }
        add("image " + std::to_string(context) + " status " + std::to_string(status) + " " + std::to_string(width) +
            "x" + std::to_string(height) + " raw " + std::to_string(written) + extra);
        // While the library is being ended it frees nothing: the host's
        // image would be lost, so the test frees it itself.
        if (DestroyScanImage(image) == KORVI_NOT_INITIALIZED)
            scan_image_destroy(&image);
        return 0;
    }
    static int scanStart()
    {
        const int context = ++nextContext;
        add("start " + std::to_string(context));
        return context;
    }
    static void scanStop(int context) { add("stop " + std::to_string(context)); }
    static void button(uint8_t b, uint8_t s) { add("button " + std::to_string(b) + " " + std::to_string(s)); }
    static void coord(int a, int b, int c, int d)
    {
        add("coord " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d));
    }
    static int supportLog(const char *text, int context, int status)
    {
        add(std::string("support ") + text + "|" + std::to_string(context) + "|" + std::to_string(status));
        return 0;
    }
    static void registerScanCallbacks()
    {
        ASSERT_EQ(SetScanImageCallbackFunc(scanImage), 0);
        ASSERT_EQ(SetScanStartCallbackFunc(scanStart), 0);
        ASSERT_EQ(SetScanStopCallbackFunc(scanStop), 0);
        ASSERT_EQ(SetButtonCallbackFunc(button), 0);
        ASSERT_EQ(SetScanImageCoordCallbackFunc(coord), 0);
    }
};

using filetext::countOf;
using filetext::readFile;

// A guard block of its own unless realGuard is set; Init and the callbacks
// are left to the test.
class CoreTest : public ::testing::Test {
protected:
    explicit CoreTest(bool realGuard = false) : realGuard_(realGuard) {}

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        guardName = realGuard_ ? std::string() : "korvi-test-guard-" + std::to_string(::getpid());
        korvi::test::UseGuardName(guardName);
        korvi::test::SetExitWait(pal::Millis(0));
        pal::test::SetRoamingDataFolder(std::filesystem::path(folder) / "roaming");
        ASSERT_EQ(SetKorviCoreAPILogPath(folder.c_str()), 0);
        SetKorviCoreAPILogLevel(0);
        Host::reset();
    }
    void TearDown() override
    {
        UnInitializeKorviCore();
        Host::reset();
        if (!realGuard_)
            pal::SharedMemory::Remove(guardName);
        korvi::test::UseGuardName({});
        pal::test::ResetRoamingDataFolder();
    }
    int init(const char *owner = "test host", char *ownerOut = nullptr)
    {
        return InitializeKorviCore("1.2.6.0", owner, ownerOut);
    }
    std::string log() const { return readFile(folder + "/KorviCore.log"); }
    std::string supportLog() const { return readFile(folder + "/SupportKorviCore.log"); }
    // The block's bytes as another process would see them.
    std::unique_ptr<pal::SharedMemory> block() const
    {
        return pal::SharedMemory::OpenPerUser(korvi::OwnerGuard::BaseName(), korvi::OwnerGuard::kBlockSize);
    }

    QTemporaryDir dir;
    std::string folder;
    std::string guardName;

private:
    bool realGuard_;
};
