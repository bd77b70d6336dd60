// The one-process guard: a 51-byte block of shared memory that tells which
// program holds the initialised library (bytes 0-49 the owner's name,
// NUL-terminated, byte 50 the in-use byte).
//
// The block is per user (its name carries the user id, mode 0600, refused
// when another user owns it or others may open it). Taking it is atomic: the
// holder keeps a lock on the in-use byte that the system drops when the
// holder ends, however it ends, so two programs starting at once cannot both
// hold it, and a holder that died does not lock the pen out: the next program
// finds the byte set but the lock free and takes the block over.
#pragma once

#include "pal/sharedmemory.h"

#include <memory>
#include <string>

namespace korvi {

class OwnerGuard {
public:
    static constexpr size_t kBlockSize = 51;
    static constexpr size_t kNameSize = 50;
    static constexpr size_t kInUseOffset = 50;

    enum class Take {
        Taken,       // this process holds the library now
        Held,        // another live process holds it; its name was read
        Unavailable, // the block could not be made or was refused
    };

    OwnerGuard() = default;
    ~OwnerGuard();
    OwnerGuard(const OwnerGuard &) = delete;
    OwnerGuard &operator=(const OwnerGuard &) = delete;

    // Creates or opens the block; true when it is mapped (also when it was
    // already). Failures are logged.
    bool Open();
    // Takes the block for ownerName (cut to 49 bytes). When it is held, the
    // holder's name (at most 49 bytes, NUL-terminated) goes to holderOut when
    // that is not null.
    Take TryTake(const char *ownerName, char *holderOut);
    // Clears the in-use byte and drops the holder lock.
    void Release();
    // Unmaps the block without touching the in-use byte.
    void Close();

    bool IsOpen() const { return bool(block_); }
    bool Holding() const { return holding_; }

    // The block's base name ("{070DE082-22DC-495a-95A9-4E58D45A457C}103").
    static std::string BaseName();
    // The part of the name that tells the user's display sessions apart, and
    // the programs started with kScopeVariable set.
    static std::string SessionScope();
    static constexpr const char *kScopeVariable = "KORVI_GUARD_SCOPE";

private:
    std::unique_ptr<pal::SharedMemory> block_;
    std::string openedName_; // the name block_ was opened under
    bool holding_ = false;
};

namespace test {
// Another base name for the guard's block (empty: the real one); takes effect
// at the next OwnerGuard::Open of a closed guard.
void SetGuardBaseName(const std::string &name);
} // namespace test

} // namespace korvi
