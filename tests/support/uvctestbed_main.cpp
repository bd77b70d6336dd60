// The main of a test program that uses the camera test bed: it runs the
// program again under umockdev's preload library when it was started
// without it, so that the program sees the test bed's sysfs, nodes and
// uevents in place of the machine's (the programs it starts do not inherit
// the preload library: TestBed::environment gives it to those that need it).
#include "uvctestbed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (!uvctest::UnderTestBed()) {
        for (const auto &[name, value] : uvctest::PreloadEnvironment())
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("running under the umockdev preload library");
        return 1;
    }
    // The library stays loaded here; the programs a test starts choose for themselves.
    ::unsetenv("LD_PRELOAD");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
