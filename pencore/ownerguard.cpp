#include "ownerguard.h"

#include "corelog.h"
#include "pal/sync.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace korvi {

namespace {

std::mutex &baseNameLock()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

std::string &baseNameOverride()
{
    static std::string *s = new std::string;
    return *s;
}

// The holder writes its name before it sets the in-use byte, so that a
// program that finds the block held reads a whole name.
std::atomic_ref<uint8_t> inUse(uint8_t *block)
{
    return std::atomic_ref<uint8_t>(block[OwnerGuard::kInUseOffset]);
}

// A name read from the block is outside input: at most 49 bytes, and only up
// to its first NUL.
void copyName(char *out, const uint8_t *block)
{
    size_t n = 0;
    while (n < OwnerGuard::kNameSize - 1 && block[n] != 0)
        ++n;
    std::memcpy(out, block, n);
    out[n] = '\0';
}

const char *errorName(pal::SharedMemory::Error error)
{
    switch (error) {
    case pal::SharedMemory::Error::NotOwner:
        return "it belongs to another user";
    case pal::SharedMemory::Error::OpenAccess:
        return "other users have access to it";
    case pal::SharedMemory::Error::WrongSize:
        return "it has the wrong size";
    default:
        return "the system refused it";
    }
}

} // namespace

std::string OwnerGuard::BaseName()
{
    std::lock_guard lock(baseNameLock());
    const std::string &name = baseNameOverride();
    if (!name.empty())
        return name;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%X", 259);
    return std::string("{070DE082-22DC-495a-95A9-4E58D45A457C}") + suffix + SessionScope();
}

namespace {

// A name part made of the plain characters of text (others become '_').
std::string plainPart(char mark, const char *text, size_t maxSize)
{
    std::string part(1, mark);
    for (const char *c = text; *c && part.size() < maxSize; ++c) {
        const bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                           *c == '.' || *c == ':' || *c == '-';
        part += plain ? *c : '_';
    }
    return part;
}

} // namespace

// Named objects of this kind live in the namespace of the user's session, so
// the guard is one per user and display session: the programs of one desktop
// contend for the pen, a second desktop (or a virtual display) has its own.
// Programs started with KORVI_GUARD_SCOPE contend only with those started
// with the same value (test runs, which must never meet the user's program).
std::string OwnerGuard::SessionScope()
{
    std::string scope;
    const char *display = std::getenv("DISPLAY");
    if (display && *display)
        scope = plainPart('@', display, 33);
    const char *own = std::getenv(kScopeVariable);
    if (own && *own)
        scope += plainPart('#', own, 65);
    return scope;
}

OwnerGuard::~OwnerGuard()
{
    Close();
}

bool OwnerGuard::Open()
{
    // The guard is opened when the library loads; a scope set after that
    // (before the pen is taken) still chooses the guard that is taken.
    const std::string name = BaseName();
    if (block_ && !holding_ && name != openedName_)
        block_.reset();
    if (block_)
        return true;
    pal::SharedMemory::Error error = pal::SharedMemory::Error::None;
    int systemError = 0;
    openedName_ = name;
    block_ = pal::SharedMemory::OpenPerUser(name, kBlockSize, &error, &systemError);
    if (!block_) {
        core_logf(kLogError, "The one-process guard is not usable: %s (%d)", errorName(error), systemError);
        return false;
    }
    return true;
}

OwnerGuard::Take OwnerGuard::TryTake(const char *ownerName, char *holderOut)
{
    if (holding_)
        return Take::Taken;
    if (!Open())
        return Take::Unavailable;
    uint8_t *block = block_->data();
    if (!block_->TryLock(kInUseOffset, 1)) {
        // Held by a live process. Give a holder that is just taking the
        // block a moment to finish writing its name.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (inUse(block).load(std::memory_order_acquire) != 1 && std::chrono::steady_clock::now() < until)
            pal::Sleep(pal::Millis(1));
        if (holderOut)
            copyName(holderOut, block);
        return Take::Held;
    }
    if (inUse(block).load(std::memory_order_acquire) == 1) {
        char stale[kNameSize];
        copyName(stale, block);
        core_logf(kLogError, "The one-process guard was left held by '%s', which has ended; taken over", stale);
    }
    const size_t n = ownerName ? strnlen(ownerName, kNameSize - 1) : 0;
    std::memset(block, 0, kNameSize);
    if (n)
        std::memcpy(block, ownerName, n);
    inUse(block).store(1, std::memory_order_release);
    holding_ = true;
    return Take::Taken;
}

void OwnerGuard::Release()
{
    if (!holding_ || !block_)
        return;
    inUse(block_->data()).store(0, std::memory_order_release);
    block_->Unlock(kInUseOffset, 1);
    holding_ = false;
}

void OwnerGuard::Close()
{
    // The in-use byte stays as it is; the holder lock goes with the mapping.
    block_.reset();
    holding_ = false;
}

namespace test {
void SetGuardBaseName(const std::string &name)
{
    std::lock_guard lock(baseNameLock());
    baseNameOverride() = name;
}
} // namespace test

} // namespace korvi
