/*
 * Keeps two process-wide tables of byte data keyed by type and id, and answers lookups from them
 * under one mutex. Registrations fill the built-in table; test overrides sit in the other one,
 * which is consulted first. Lookups hand out views and not copies, so the bytes must outlive their
 * use.
 */
#include "pal/resources.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pal {

namespace {
struct Key {
    std::string type;
    int id;
    bool operator<(const Key &o) const { return type != o.type ? type < o.type : id < o.id; }
};
struct Store {
    std::mutex mutex;
    std::map<Key, std::span<const uint8_t>> builtIn;
    // Overrides stay allocated until cleared, so that spans handed out stay valid.
    std::map<Key, std::shared_ptr<std::optional<std::vector<uint8_t>>>> overrides;
    std::vector<std::shared_ptr<std::optional<std::vector<uint8_t>>>> retired;
};
Store &store()
{
    static Store *s = new Store; // registered from static constructors of other files
    return *s;
}
} // namespace

detail::ResourceRegistration::ResourceRegistration(const char *type, int id, const uint8_t *data, size_t size)
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    s.builtIn[{type, id}] = std::span<const uint8_t>(data, size);
}

std::optional<std::span<const uint8_t>> FindResource(std::string_view type, int id)
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    const Key key{std::string(type), id};
    if (auto o = s.overrides.find(key); o != s.overrides.end()) {
        // An empty optional marks the resource as missing, so the lookup ends here even when a
        // built-in entry exists.
        if (!*o->second)
            return std::nullopt;
        return std::span<const uint8_t>(**o->second);
    }
    if (auto b = s.builtIn.find(key); b != s.builtIn.end())
        return b->second;
    return std::nullopt;
}

namespace test {

void OverrideResource(std::string_view type, int id, std::optional<std::vector<uint8_t>> bytes)
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    auto &slot = s.overrides[{std::string(type), id}];
    if (slot)
        s.retired.push_back(slot);
    slot = std::make_shared<std::optional<std::vector<uint8_t>>>(std::move(bytes));
}

// Frees current and replaced overrides alike, so spans taken from either dangle after this call;
// spans of built-in data are not affected.
void ClearResourceOverrides()
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    s.overrides.clear();
    s.retired.clear();
}

} // namespace test

} // namespace pal
