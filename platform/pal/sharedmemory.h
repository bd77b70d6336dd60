// Named shared memory that only the current user can see.
//
// The name carries the effective user id, the object is created with mode
// 0600, and an existing object is used only when it belongs to this user,
// grants nobody else any access and has the expected size: another account
// cannot read it, change it, or plant one under the name beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pal {

class SharedMemory {
public:
    enum class Error {
        None,
        System,     // shm_open, ftruncate or mmap failed (errno in systemError)
        NotOwner,   // the object belongs to another user
        OpenAccess, // others or the group have access to it
        WrongSize,  // it exists with another size
    };

    // Opens or creates the per-user object for baseName, zero-filled when new.
    static std::unique_ptr<SharedMemory> OpenPerUser(std::string_view baseName, size_t size, Error *error = nullptr,
                                                     int *systemError = nullptr);
    // The object name for baseName: "/<baseName>-<euid>".
    static std::string PerUserName(std::string_view baseName);
    static bool Remove(std::string_view baseName);

    ~SharedMemory();
    SharedMemory(const SharedMemory &) = delete;
    SharedMemory &operator=(const SharedMemory &) = delete;

    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    const std::string &name() const { return name_; }
    bool created() const { return created_; }

    // A lock on bytes of the object, held by this open object (not by the
    // thread) and released by the system when the process ends, however it
    // ends. Fails at once when another open object holds it.
    bool TryLock(size_t offset, size_t length);
    void Unlock(size_t offset, size_t length);

private:
    SharedMemory() = default;
    int fd_ = -1;
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    std::string name_;
    bool created_ = false;
};

} // namespace pal
