// The one-process guard between two programs: this test process and
// korvi_guard_helper, a C program using libKorviCore.so, on the real block.
#include "childprocess.h"
#include "core_fixture.h"
#include "privateguard.h"

#include "pal/sync.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// The pen library of these tests never meets another program's.
const PrivateGuard privateGuard("korvicore-guard-tests");

class GuardProcess : public CoreTest {
protected:
    GuardProcess() : CoreTest(true) {}
    static std::vector<std::string> helper(const std::string &owner, bool wait = false)
    {
        std::vector<std::string> argv = {KORVI_GUARD_HELPER, owner};
        if (wait)
            argv.push_back("--wait");
        return argv;
    }
};

} // namespace

TEST_F(GuardProcess, TheSecondProgramGetsOneAndTheHoldersName)
{
    const std::string name49 = "Holder " + std::string(42, 'h');
    ChildProcess first(helper(name49 + " beyond the 49th byte"));
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.readLine(), "result 0 owner ");

    char out[50];
    EXPECT_EQ(init("test host", out), 1);
    EXPECT_EQ(std::string(out), name49);
    EXPECT_EQ(countOf(log(), "Failed to initialize API, API is used by another process"), 1);

    first.write("release\n");
    ASSERT_EQ(first.readLine(), "released");
    EXPECT_EQ(init("test host", out), 0);
    EXPECT_EQ(countOf(log(), "taken over"), 0);

    // And the other way round.
    ChildProcess second(helper("second"));
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.readLine(), "result 1 owner test host");
    EXPECT_EQ(second.finish(), 0);
}

TEST_F(GuardProcess, AHolderThatEndsWithoutReleasingDoesNotLockThePenOut)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "ended");
        ChildProcess holder(helper("vanishing holder"));
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(holder.readLine(), "result 0 owner ");
        if (killed)
            holder.kill();
        else
            EXPECT_EQ(holder.finish(), 0);

        const int before = countOf(log(), "left held by 'vanishing holder', which has ended; taken over");
        // The system lets go of an ended program's lock a moment after the
        // program is reaped (the longer, the more the program had mapped).
        int result = init();
        for (int tries = 0; result == 1 && tries < 100; ++tries) {
            pal::Sleep(std::chrono::milliseconds(20));
            result = init();
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(countOf(log(), "left held by 'vanishing holder', which has ended; taken over"), before + 1);
        EXPECT_EQ(UnInitializeKorviCore(), 0);
    }
}

TEST_F(GuardProcess, ProgramsStartingAtOnceCannotBothHoldIt)
{
    constexpr int kPrograms = 8;
    std::vector<std::unique_ptr<ChildProcess>> programs;
    for (int i = 0; i < kPrograms; ++i) {
        programs.push_back(std::make_unique<ChildProcess>(helper("program " + std::to_string(i), true)));
        ASSERT_TRUE(programs.back()->started());
    }
    for (auto &p : programs)
        p->write("go\n");
    std::vector<std::string> results;
    for (auto &p : programs)
        results.push_back(p->readLine());
    const auto winners =
        std::count_if(results.begin(), results.end(), [](const std::string &r) { return r == "result 0 owner "; });
    ASSERT_EQ(winners, 1) << ::testing::PrintToString(results);
    const int winner = int(std::find(results.begin(), results.end(), "result 0 owner ") - results.begin());
    for (int i = 0; i < kPrograms; ++i)
        if (i != winner) {
            EXPECT_EQ(results[i], "result 1 owner program " + std::to_string(winner));
        }
    for (auto &p : programs)
        p->finish();
}

// While this program holds the pen, a program started with the variable
// set as given takes a guard of its own.
TEST_F(GuardProcess, ProgramsOfAnotherDisplayOrGuardScopeHaveAGuardOfTheirOwn)
{
    char out[50];
    ASSERT_EQ(init("test host", out), 0);
    const char *display = std::getenv("DISPLAY");
    const std::string scope = korvi::OwnerGuard::SessionScope();
    EXPECT_EQ(scope.rfind('@', 0) == 0, display && *display) << scope;
    EXPECT_NE(scope.find("#" + privateGuard.scope()), std::string::npos) << scope;

    const std::string otherDisplay = std::string(display ? display : "") == ":77.0" ? ":78.0" : ":77.0";
    const struct {
        const char *what;
        std::string assignment;
    } others[] = {
        // A second desktop session of the same user: its own pen, its own guard.
        {"another desktop", "DISPLAY=" + otherDisplay},
        // Another test run.
        {"another scope", "KORVI_GUARD_SCOPE=" + privateGuard.scope() + "-other"},
    };
    for (const auto &other : others) {
        SCOPED_TRACE(other.what);
        std::vector<std::string> argv = {"/usr/bin/env", other.assignment};
        for (const std::string &arg : helper(other.what))
            argv.push_back(arg);
        ChildProcess elsewhere(argv);
        ASSERT_TRUE(elsewhere.started());
        EXPECT_EQ(elsewhere.readLine(), "result 0 owner ");
        elsewhere.write("release\n");
        EXPECT_EQ(elsewhere.readLine(), "released");
        EXPECT_EQ(elsewhere.finish(), 0);
    }
}

// A host that sets its scope only after the library has loaded (and opened
// the guard) still takes the guard of that scope.
TEST_F(GuardProcess, AScopeSetAfterTheLibraryHasLoadedChoosesTheGuard)
{
    char out[50];
    ASSERT_EQ(init("test host", out), 0);
    ChildProcess late(
        {"/usr/bin/env", "-u", "KORVI_GUARD_SCOPE", KORVI_GUARD_HELPER, "late scope", "--scope", privateGuard.scope()});
    ASSERT_TRUE(late.started());
    EXPECT_EQ(late.readLine(), "result 1 owner test host");
    EXPECT_EQ(late.finish(), 0);
}
