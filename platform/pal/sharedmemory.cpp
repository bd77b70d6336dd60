/*
 * Opens a POSIX shared memory object under a per-user name, checks its owner, mode and size, and
 * maps it shared and writable. The returned object owns the descriptor and the mapping, and its
 * byte-range locks go through that same descriptor. Destroying it leaves the named object in
 * place; Remove unlinks the name.
 */
#include "pal/sharedmemory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pal {

std::string SharedMemory::PerUserName(std::string_view baseName)
{
    return "/" + std::string(baseName) + "-" + std::to_string(::geteuid());
}

bool SharedMemory::Remove(std::string_view baseName)
{
    return ::shm_unlink(PerUserName(baseName).c_str()) == 0;
}

std::unique_ptr<SharedMemory> SharedMemory::OpenPerUser(std::string_view baseName, size_t size, Error *error,
                                                        int *systemError)
{
    auto fail = [&](Error e, int err) -> std::unique_ptr<SharedMemory> {
        if (error)
            *error = e;
        if (systemError)
            *systemError = err;
        return nullptr;
    };
    const std::string name = PerUserName(baseName);
    bool created = true;
    // O_EXCL lets one opener alone create the object; the others get EEXIST and open the existing
    // one, with created_ false.
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    }
    if (fd < 0)
        return fail(Error::System, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        return fail(Error::System, err);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return fail(Error::NotOwner, 0);
    }
    // The mask covers the group and other bits: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and
    // is refused.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        return fail(Error::OpenAccess, 0);
    }
    // Size 0 also occurs when another process has created the object but not sized it yet, so the
    // size decides here and not created. ftruncate fills the new bytes with zeros.
    if (st.st_size == 0) {
        if (::ftruncate(fd, off_t(size)) != 0) {
            const int err = errno;
            ::close(fd);
            return fail(Error::System, err);
        }
    } else if (size_t(st.st_size) != size) {
        ::close(fd);
        return fail(Error::WrongSize, 0);
    }
    void *map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        return fail(Error::System, err);
    }
    std::unique_ptr<SharedMemory> shm(new SharedMemory);
    shm->fd_ = fd;
    shm->data_ = static_cast<uint8_t *>(map);
    shm->size_ = size;
    shm->name_ = name;
    shm->created_ = created;
    if (error)
        *error = Error::None;
    if (systemError)
        *systemError = 0;
    return shm;
}

SharedMemory::~SharedMemory()
{
    if (data_)
        ::munmap(data_, size_);
    if (fd_ >= 0)
        ::close(fd_);
}

static bool setLock(int fd, short type, size_t offset, size_t length)
{
    // The braces also zero l_pid, which open file description locks require.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool SharedMemory::TryLock(size_t offset, size_t length)
{
    return setLock(fd_, F_WRLCK, offset, length);
}

void SharedMemory::Unlock(size_t offset, size_t length)
{
    (void)setLock(fd_, F_UNLCK, offset, length);
}

} // namespace pal
