#include "soundplayer.h"

#include <QFileInfo>
#include <QSound>

namespace sound {

namespace {
// A function-local static is built on first use, so it is ready whatever the order of static
// initialisation.
std::function<void(const QString &)> &observer()
{
    static std::function<void(const QString &)> o;
    return o;
}
} // namespace

void play(const QString &file)
{
    if (observer()) {
        observer()(file);
        return;
    }
    if (QFileInfo::exists(file))
        QSound::play(file);
}

namespace test {
void setObserver(std::function<void(const QString &)> o)
{
    observer() = std::move(o);
}
} // namespace test

} // namespace sound
