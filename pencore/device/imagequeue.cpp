#include "device/imagequeue.h"

#include <new>

namespace korvi {

bool ImageQueue::push(const uint8_t *message, size_t size)
{
    Message copy;
    try {
        copy.assign(message, message + size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (messages_.size() >= capacity_)
            return false;
        messages_.push_back(std::move(copy));
        if (messages_.size() > peak_)
            peak_ = messages_.size();
    }
    event_.set();
    return true;
}

std::optional<ImageQueue::Message> ImageQueue::pop(const std::function<bool()> &stopped)
{
    while (!stopped()) {
        {
            std::lock_guard lock(mutex_);
            if (!messages_.empty()) {
                Message front = std::move(messages_.front());
                messages_.pop_front();
                room_.notify_all();
                return front;
            }
        }
        // Every push and every stop sets the event; an auto-reset event keeps
        // a set that came while nobody waited, so none is missed.
        event_.wait();
    }
    return std::nullopt;
}

void ImageQueue::wake()
{
    event_.set();
}

bool ImageQueue::waitForRoom(pal::Millis timeout, const std::function<bool()> &interrupted)
{
    std::unique_lock lock(mutex_);
    room_.wait_for(lock, timeout, [&] { return messages_.size() < capacity_ || interrupted(); });
    return messages_.size() < capacity_;
}

void ImageQueue::pause(pal::Millis timeout, const std::function<bool()> &interrupted)
{
    std::unique_lock lock(mutex_);
    room_.wait_for(lock, timeout, interrupted);
}

void ImageQueue::wakeRoomWaiters()
{
    // Under the lock, so that a waiter between its check and its wait does
    // not miss the wake-up.
    std::lock_guard lock(mutex_);
    room_.notify_all();
}

size_t ImageQueue::clear()
{
    std::deque<Message> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(messages_);
        room_.notify_all();
    }
    return dropped.size();
}

size_t ImageQueue::size() const
{
    std::lock_guard lock(mutex_);
    return messages_.size();
}

size_t ImageQueue::peak() const
{
    std::lock_guard lock(mutex_);
    return peak_;
}

} // namespace korvi
