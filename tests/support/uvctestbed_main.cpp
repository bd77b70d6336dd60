// The main of a test program that uses the camera test bed: it runs the
// program again under umockdev's preload library when it was started
// without it, so that the program sees the test bed's sysfs, nodes and
// uevents in place of the machine's.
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
