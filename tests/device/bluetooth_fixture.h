// What a Bluetooth link test needs: the library's log in a folder of its
// own at the most verbose level, short pauses and time limits, and a
// recorder of the link's three callbacks.
#pragma once

#include "corelog.h"
#include "device/bluetoothdevice.h"
#include "filetext.h"

#include "pal/sync.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace bttest {

using Bytes = std::vector<uint8_t>;

// The link's callbacks as they came, from whichever thread.
class LinkRecorder {
public:
    void attach(korvi::BTDevice &device)
    {
        // clang-format off
        device.SetCallbacks([this](int up) { add([&] { links.push_back(up); }); },
                            [this](uint32_t low, uint32_t high) {
                                add([&] { foreign.push_back(uint64_t(high) << 32 | low); });
                            },
                            [this](const uint8_t *p, int n) { add([&] { packets.emplace_back(p, p + n); }); });
        // clang-format on
    }
    // Waits until done() holds (under the recorder's lock).
    template <class F> bool waitFor(F done, pal::Millis timeout = pal::Millis(5000))
    {
        std::unique_lock l(m_);
        return cv_.wait_for(l, timeout, [&] { return done(); });
    }
    template <class F> auto read(F f)
    {
        std::lock_guard l(m_);
        return f();
    }

    std::vector<int> links;
    std::vector<uint64_t> foreign;
    std::vector<Bytes> packets;

private:
    template <class F> void add(F f)
    {
        {
            std::lock_guard l(m_);
            f();
        }
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(korvi::corelog::SetLogFolder(dir.path().toUtf8().constData()), 0);
        korvi::corelog::SetApiLogLevel(0);
        korvi::BtTimings t;
        t.pairBeforeStop = t.pairAfterStop = t.pairAfterRemove = pal::Millis(0);
        t.readTimeout = pal::Millis(300);
        t.inquiryWait = pal::Millis(100);
        t.reopenWait = pal::Millis(100);
        korvi::test::SetBtTimings(t);
    }
    void TearDown() override
    {
        korvi::test::ResetBtTimings();
        korvi::corelog::test::Reset();
    }
    std::string log() const { return filetext::readFile(dir.path().toStdString() + "/KorviCore.log"); }
    bool logged(const std::string &text) const { return log().find(text) != std::string::npos; }
    bool waitLogged(const std::string &text, pal::Millis timeout = pal::Millis(5000)) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!logged(text)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pal::Sleep(pal::Millis(5));
        }
        return true;
    }

    QTemporaryDir dir;
    LinkRecorder recorder;
};

} // namespace bttest
