/*
 * Checks that a per-user shared memory object is private, starts as zeros, is shared between opens
 * and carries byte-range locks. The fixture builds the name from the process id and the test name
 * and removes the object before and after each test. plant() creates an object by hand under the
 * name OpenPerUser looks for, so the open has to judge the mode, size and owner of something it
 * did not make.
 */
#include "pal/sharedmemory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Shm : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = "korvi-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Such an object outlives its process, so one left by an aborted run would be opened
        // instead of created.
        pal::SharedMemory::Remove(base);
    }
    void TearDown() override { pal::SharedMemory::Remove(base); }
    // Plants an object under the per-user name, as another program could.
    void plant(mode_t mode, off_t size, uid_t owner = ::geteuid())
    {
        const std::string name = pal::SharedMemory::PerUserName(base);
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // The mode given to shm_open is reduced by the umask; fchmod sets it exactly, so 0666
        // really is open to others.
        ASSERT_EQ(::fchmod(fd, mode), 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        if (owner != ::geteuid()) {
            ASSERT_EQ(::fchown(fd, owner, owner), 0);
        }
        ::close(fd);
    }
    std::string base;
};

} // namespace

TEST_F(Shm, APerUserObjectIsPrivateZeroFilledAndShared)
{
    pal::SharedMemory::Error error;
    auto a = pal::SharedMemory::OpenPerUser(base, 51, &error);
    ASSERT_TRUE(a);
    EXPECT_EQ(error, pal::SharedMemory::Error::None);
    EXPECT_TRUE(a->created());
    EXPECT_EQ(a->name(), "/" + base + "-" + std::to_string(::geteuid()));
    for (size_t i = 0; i < 51; ++i)
        EXPECT_EQ(a->data()[i], 0);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + a->name()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Byte 50 is the last of the 51, so seeing it through b shows that both map the same memory to
    // its end.
    a->data()[50] = 1;
    auto b = pal::SharedMemory::OpenPerUser(base, 51);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->created());
    EXPECT_EQ(b->data()[50], 1);
}

TEST_F(Shm, RefusesAnObjectOthersCanReachOrThatHasAnotherSize)
{
    plant(0666, 51);
    pal::SharedMemory::Error error;
    EXPECT_FALSE(pal::SharedMemory::OpenPerUser(base, 51, &error));
    EXPECT_EQ(error, pal::SharedMemory::Error::OpenAccess);
    // plant() creates with O_EXCL and would fail while the first object still exists.
    pal::SharedMemory::Remove(base);

    // Larger than asked for, so 51 bytes would fit in it; an exact size comparison is what refuses
    // it.
    plant(0600, 4096);
    EXPECT_FALSE(pal::SharedMemory::OpenPerUser(base, 51, &error));
    EXPECT_EQ(error, pal::SharedMemory::Error::WrongSize);
}

TEST_F(Shm, RefusesAnObjectOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can plant an object owned by another user";
    plant(0600, 51, 65534);
    pal::SharedMemory::Error error;
    EXPECT_FALSE(pal::SharedMemory::OpenPerUser(base, 51, &error));
    EXPECT_EQ(error, pal::SharedMemory::Error::NotOwner);
}

TEST_F(Shm, ALockBelongsToTheOpenObjectAndEndsWithIt)
{
    auto a = pal::SharedMemory::OpenPerUser(base, 51);
    auto b = pal::SharedMemory::OpenPerUser(base, 51);
    ASSERT_TRUE(a && b);
    // Both opens are in one process, so a lock held per process would let b in as well. The range
    // 0 to 49 tried afterwards stops just short of the locked byte 50.
    EXPECT_TRUE(a->TryLock(50, 1));
    EXPECT_FALSE(b->TryLock(50, 1));
    EXPECT_TRUE(b->TryLock(0, 50)) << "other bytes are free";
    a.reset();
    EXPECT_TRUE(b->TryLock(50, 1)) << "a holder that is gone holds nothing";
}
