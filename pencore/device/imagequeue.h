// The bounded queue between the USB receiver thread and the image-library
// thread: heap copies of whole pen messages, first in, first out.
//
// The receiver pushes and never blocks in push; the image-library thread pops
// and waits on the queue's auto-reset event until a message arrives or its
// stop is set. A receiver that finds the queue full can wait for room, a wait
// that a pop ends as well as a wake-up at the receiver's stop.
#pragma once

#include "pal/sync.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace korvi {

class ImageQueue {
public:
    static constexpr size_t kCapacity = 1024;

    using Message = std::vector<uint8_t>;

    explicit ImageQueue(size_t capacity = kCapacity) : capacity_(capacity) {}
    ImageQueue(const ImageQueue &) = delete;
    ImageQueue &operator=(const ImageQueue &) = delete;

    // Appends a copy of the message and sets the event; false (nothing kept)
    // when the queue is full.
    bool push(const uint8_t *message, size_t size);
    // The front message; waits without a time limit while the queue is empty.
    // Nullopt once stopped() holds (checked before every look at the queue).
    std::optional<Message> pop(const std::function<bool()> &stopped);
    // Sets the event, so that a waiting pop looks at its stop again.
    void wake();

    // Waits at most timeout until the queue has room or interrupted() holds;
    // true when there is room.
    bool waitForRoom(pal::Millis timeout, const std::function<bool()> &interrupted);
    // Waits the whole timeout unless interrupted() comes to hold first.
    void pause(pal::Millis timeout, const std::function<bool()> &interrupted);
    // Ends a waitForRoom or pause early (it then looks at interrupted() again).
    void wakeRoomWaiters();

    // Drops every queued message; returns how many there were.
    size_t clear();
    size_t size() const;
    // The most messages the queue has held at once.
    size_t peak() const;
    size_t capacity() const { return capacity_; }

private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Message> messages_;
    size_t peak_ = 0;
    pal::Event event_{pal::Event::Mode::AutoReset};
};

} // namespace korvi
