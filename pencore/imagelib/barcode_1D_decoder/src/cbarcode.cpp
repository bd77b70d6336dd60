// The barcode decoder's two worker threads: the process thread tracks the
// bars of the fed frames and merges each track into an edge sequence; the
// receiver thread hands the finished edge sets to the result callback. The
// library side only sends records to them.
#include "cbarcode.h"

#include "imglib_alloc.h"

#include "pal/sync.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Module state, touched by the library side only.
bool started = false;
bool feeding = false;
uint32_t receiver_thread = 0;
uint32_t process_thread = 0;
intptr_t scan_context = 0;
// The worker threads, joined when they are stopped. One that is still
// running when the program ends (the library was never exited) is left to
// the end of the process.
struct Worker {
    std::thread thread;
    ~Worker()
    {
        if (thread.joinable())
            thread.detach();
    }
};
Worker receiver_handle;
Worker process_handle;
// Set by each thread as its last step, so that a thread that will never hear
// a stop is not waited for.
std::atomic<bool> receiver_done{false};
std::atomic<bool> process_done{false};
// Held by the library side around every post to the process thread, and by
// the process thread while it ends and frees what still waits in its queue:
// no record is left in the queue of an ended thread.
std::mutex process_queue;
// Set when the process thread has handed the receiver its last record: the
// forwarded stop, or the report that it ended for want of memory.
std::atomic<bool> receiver_told{false};
// The stop for the process thread (which forwards it) and a second one for
// the receiver alone, made when the threads start, so that stopping them
// never depends on an allocation. They stay the library side's: the threads
// never free a stop, and the library frees both once the threads are joined.
proc_msg *stop_record = nullptr;
proc_msg *receiver_stop_record = nullptr;
// The stops of threads that could not be joined, which may still read them.
proc_msg *parked_stop_records[2] = {nullptr, nullptr};

// Hands a record to a thread, trying again until it is taken or the thread
// has ended; the record stays the caller's. With a lock, each try holds it.
bool deliver(uint32_t thread, proc_msg *record, const std::atomic<bool> &done, std::mutex *lock = nullptr)
{
    for (;;) {
        {
            std::unique_lock held = lock ? std::unique_lock(*lock) : std::unique_lock<std::mutex>();
            if (thread == 0 || done.load())
                return false;
            if (msg_try_post(thread, record))
                return true;
        }
        pal::Sleep(pal::Millis(10));
    }
}

// Library side: a feed record for the process thread. False when it was not
// delivered (the thread has ended); the record is freed then.
bool send_to_process(proc_msg *record)
{
    std::lock_guard lock(process_queue);
    if (process_done.load()) {
        imglib_free(record);
        return false;
    }
    return msg_post(process_thread, record);
}

template <typename T> T *new_record(uint32_t type)
{
    auto *record = static_cast<T *>(msg_alloc(sizeof(T), 2));
    if (record) {
        std::memset(static_cast<void *>(record), 0, sizeof(T));
        record->type = type;
    }
    return record;
}

void free_sequences(barcode_edges &edges)
{
    if (edges.items) {
        for (int i = 0; i < edges.nbr && i < BARCODE_MAX_SEQUENCES; ++i)
            imglib_free(edges.items[i].positions);
        imglib_free(edges.items);
    }
    edges = {};
}

void barcode_receiver_thread(uintptr_t arg)
{
    const auto callback = reinterpret_cast<barcode_result_cb>(arg);
    for (bool running = true; running;) {
        proc_msg *record = msg_receive_tmo();
        switch (record->type) {
        case MSG_STOP:
            if (callback)
                callback(nullptr, 0, 4);
            running = false;
            continue; // the stop belongs to the library side
        case MSG_IMAGE_FINISHED: {
            auto *r = static_cast<msg_result *>(record);
            if (callback)
                callback(r->edges, r->context, r->status);
            else
                barcode_edges_free(r->edges);
            break;
        }
        case MSG_IMAGE_START:
            break;
        case MSG_PROCESS_ENDED: {
            auto *r = static_cast<msg_result *>(record);
            if (callback)
                callback(r->edges, r->context, r->status);
            running = false;
            break;
        }
        default:
            dbg_print("received 0x%x in receiving thread\n", record->type);
            break;
        }
        imglib_free(record);
    }
    dbg_print("leaving receiver thread\n");
    receiver_done.store(true);
}

// Working state of the process thread.
struct Process {
    uint32_t receiver = 0;
    // Made before the thread starts: the receiver can always be told that
    // this thread ended for want of memory.
    msg_result *ended = nullptr;
    // Candidate arrays by track frame parity.
    uint32_t *costs[2] = {nullptr, nullptr};
    int *displacements[2] = {nullptr, nullptr};
    int64_t velocity[BARCODE_MAX_CANDIDATES] = {};
    int **table = nullptr; // bars of the track, frame k in slot k-1
    int *blocks[2] = {nullptr, nullptr};
    int *working = nullptr; // bin 0 of the working histogram
    int *best = nullptr;    // bin 0 of the best histogram
    match *chain = nullptr;
    int chain_length = 0;
    barcode_edges edges{};

    bool receiving = false;
    int width = 0, height = 0;
    int length = 0, half = 0; // profile length and its half
    int frames = 0;           // taken in this scan
    int j = 0;                // frame number within the track
    int angle = 0, range = 90, step = 1;
    int threshold = 0;
    uint32_t previous_timestamp = 0;
    int dt = 0, previous_dt = 0;

    bool allocate()
    {
        for (int p = 0; p < 2; ++p) {
            costs[p] = static_cast<uint32_t *>(imglib_alloc(sizeof(uint32_t) * BARCODE_MAX_CANDIDATES));
            displacements[p] = static_cast<int *>(imglib_alloc(sizeof(int) * BARCODE_MAX_CANDIDATES));
            if (!costs[p] || !displacements[p])
                return false;
        }
        table = static_cast<int **>(imglib_alloc(sizeof(int *) * BARCODE_MAX_FRAMES));
        if (!table)
            return false;
        std::fill(table, table + BARCODE_MAX_FRAMES, nullptr);
        for (int b = 0; b < 2; ++b) {
            blocks[b] = static_cast<int *>(imglib_alloc(sizeof(int) * BARCODE_HIST_BLOCK));
            if (!blocks[b])
                return false;
            std::fill(blocks[b], blocks[b] + BARCODE_HIST_BLOCK, 0);
        }
        return true;
    }

    void free_chain()
    {
        while (chain) {
            match *next = chain->next;
            imglib_free(chain->offs);
            imglib_free(chain->best);
            imglib_free(chain);
            chain = next;
        }
        chain_length = 0;
    }

    void free_bars(int from, int to)
    {
        if (!table)
            return;
        for (int k = from; k <= to && k < BARCODE_MAX_FRAMES; ++k) {
            imglib_free(table[k]);
            table[k] = nullptr;
        }
    }

    void release()
    {
        free_bars(0, BARCODE_MAX_FRAMES - 1);
        free_chain();
        for (int p = 0; p < 2; ++p) {
            imglib_free(costs[p]);
            imglib_free(displacements[p]);
        }
        imglib_free(table);
        table = nullptr;
        imglib_free(blocks[0]);
        imglib_free(blocks[1]);
    }

    void reset_track()
    {
        free_chain();
        j = 0;
        range = 90;
        step = 1;
        angle = 0;
    }

    // The candidate of frame j's node with the lowest cost (lowest index on ties).
    int final_best(int frame) const
    {
        const uint32_t *c = costs[frame % 2];
        int at = 0;
        for (int k = 1; chain && k < chain->n; ++k) {
            if (c[k] < c[at])
                at = k;
        }
        return at;
    }

    // 0 on success, 1 when the thread must end for want of memory.
    int image_start(const msg_image_start *m)
    {
        if (receiving) {
            // The previous scan was never finished: discard it.
            free_bars(0, BARCODE_MAX_FRAMES - 1);
            free_sequences(edges);
        }
        width = m->width;
        height = m->height;
        length = std::min(width, height) * 7 / 8;
        half = static_cast<int>(static_cast<unsigned>(length) >> 1);
        edges = {};
        edges.items =
            static_cast<barcode_edge_sequence *>(imglib_alloc(sizeof(barcode_edge_sequence) * BARCODE_MAX_SEQUENCES));
        if (!edges.items)
            return 1;
        reset_track();
        working = blocks[0] + BARCODE_HIST_ZERO;
        best = blocks[1] + BARCODE_HIST_ZERO;
        receiving = true;
        frames = 0;
        return 0;
    }

    int image(barcode_frame *frame)
    {
        if (!receiving || frames >= BARCODE_MAX_FRAMES) {
            imglib_free(frame);
            return 0;
        }
        ++frames;
        if (frames == 1)
            threshold = length * (frame->feed_format == BARCODE_FEED_HISTOGRAM ? 240 : 16) / 6;
        dt = static_cast<int32_t>(frame->timestamp - previous_timestamp) >> 4;
        previous_timestamp = frame->timestamp;

        const int64_t score = findAngle(&angle, range, step, &working, &best, frame, half, width, height);
        if (step == 1 && score > 100) {
            dbg_print("Iteration procedure start\n");
            findAngle(&angle, 9, 3, &working, &best, frame, half, width, height);
        }
        range = 6;
        step = 1;
        imglib_free(frame);

        ++j;
        if (createBars(table, best, j, threshold, length, half) != 0)
            return 1;
        if (j == 1) {
            free_chain();
            return 0;
        }
        int *disp = displacements[j % 2];
        uint32_t *cost = costs[j % 2];
        int *offs = nullptr;
        int n = spotNMatch(table, disp, j, &offs, length);
        int *links = nullptr;
        if (n > 0) {
            if (j == 2) {
                const int limit = 2 * length / 3;
                int reference = 0;
                for (int k = 0; k < n; ++k) {
                    const int magnitude = static_cast<uint8_t>(std::abs(disp[k]));
                    if (magnitude <= limit) {
                        cost[k] = 0;
                        reference = k;
                    } else if (magnitude < static_cast<uint8_t>(std::abs(disp[reference]))) {
                        cost[k] = 0;
                        cost[reference] = BARCODE_RULED_OUT;
                        reference = k;
                    } else {
                        cost[k] = BARCODE_RULED_OUT;
                    }
                }
                links = static_cast<int *>(imglib_alloc(sizeof(int) * BARCODE_MAX_CANDIDATES));
                if (links) {
                    std::fill(links, links + BARCODE_MAX_CANDIDATES, 0);
                    std::fill(velocity, velocity + BARCODE_MAX_CANDIDATES, 0);
                } else {
                    dbg_print("Failed to malloc *best\n");
                    n = 0;
                }
            } else {
                const int *previous = displacements[(j - 1) % 2];
                n = findBest(previous, velocity, chain->n, disp, n, &links, costs[(j - 1) % 2], cost, offs, dt,
                             previous_dt, half);
                // The survivors' velocity changes, for the next frame's links.
                int64_t changes[BARCODE_MAX_CANDIDATES] = {};
                for (int k = 0; k < n && k < BARCODE_MAX_CANDIDATES; ++k)
                    changes[k] = int64_t(disp[k]) * previous_dt - int64_t(previous[links[k]]) * dt;
                for (int k = 0; k < BARCODE_MAX_CANDIDATES; ++k)
                    velocity[k] = changes[k];
            }
            previous_dt = dt;
        }
        if (n > 0) {
            auto *node = static_cast<match *>(imglib_alloc(sizeof(match)));
            if (node) {
                *node = {n, offs, links, chain};
                chain = node;
                ++chain_length;
                return 0;
            }
            n = 0;
        }
        imglib_free(offs);
        imglib_free(links);

        // The frame does not continue the track: it starts the next one.
        if (j > 5) {
            createEdges(table, chain, chain_length, final_best(j - 1), &edges);
            dbg_print("Creating edges: frames: %d edges: %d\n", j - 1, edges.total);
        }
        free_bars(0, j - 2);
        table[0] = table[j - 1];
        table[j - 1] = nullptr;
        reset_track();
        j = 1;
        return 0;
    }

    void image_finished(const msg_result *incoming)
    {
        if (j > 5) {
            createEdges(table, chain, chain_length, final_best(j), &edges);
            dbg_print("Creating edges in the end: frames: %d edges: %d\n", j, edges.total);
        }
        free_bars(0, BARCODE_MAX_FRAMES - 1);
        reset_track();
        int status = 0;
        auto *copy = static_cast<barcode_edges *>(imglib_alloc(sizeof(barcode_edges)));
        if (copy) {
            *copy = edges;
        } else {
            dbg_print("RECEIVE. Could not allocate barcode_edges\n");
            free_sequences(edges);
            status = 1;
        }
        auto *finish = new_record<msg_result>(MSG_IMAGE_FINISHED);
        if (finish) {
            finish->edges = copy;
            finish->status = status;
            finish->context = incoming->context;
            if (!msg_post(receiver, finish))
                barcode_edges_free(copy);
        } else {
            dbg_print("RECEIVE. Could not allocate p_finish_message\n");
            barcode_edges_free(copy);
        }
        edges = {};
        receiving = false;
    }
};

// What the process thread is started with; the thread frees it and takes
// over the record of its last word.
struct ProcessStart {
    uint32_t receiver;
    msg_result *ended;
    std::promise<void> ready; // kept once its working memory is allocated (or not)
};

// The end of the process thread: without a stop (it ran out of memory) the
// receiver is told to end as well.
void end_process(Process &p, bool stopped)
{
    p.release();
    free_sequences(p.edges);
    msg_result *ended = std::exchange(p.ended, nullptr);
    if (!stopped) {
        ended->status = 1;
        // An undelivered record is freed by the post.
        if (msg_post(p.receiver, ended))
            receiver_told.store(true);
    } else {
        imglib_free(ended);
    }
    dbg_print("RECEIVE. CBarcode_Receive Process ENDED!\n");
    // Records sent meanwhile go with the thread; its stop is the library's.
    std::lock_guard lock(process_queue);
    process_done.store(true);
    while (proc_msg *record = msg_take_waiting()) {
        if (record->type == MSG_IMAGE)
            imglib_free(static_cast<msg_image *>(record)->frame);
        if (record->type != MSG_STOP)
            imglib_free(record);
    }
}

void CBarcode_ReceiveImages(uintptr_t arg)
{
    dbg_print("RECEIVE. Started CBarcode_ReceiveImages_Main (process)\n");
    auto *start = reinterpret_cast<ProcessStart *>(arg);
    Process p;
    p.receiver = start->receiver;
    p.ended = start->ended;
    std::promise<void> ready = std::move(start->ready);
    delete start;
    // The starter waits for the set-up, so that it never interleaves with
    // the library's own allocations; a failed one has ended the thread by then.
    if (!p.allocate()) {
        end_process(p, false);
        ready.set_value();
        return;
    }
    ready.set_value();
    bool stopped = false;
    for (bool running = true; running;) {
        proc_msg *record = msg_receive_tmo();
        switch (record->type) {
        case MSG_IMAGE_START:
            running = p.image_start(static_cast<msg_image_start *>(record)) == 0;
            imglib_free(record);
            break;
        case MSG_IMAGE:
            // The library's named mutex would be released here; nothing
            // ever waits on it.
            running = p.image(static_cast<msg_image *>(record)->frame) == 0;
            imglib_free(record);
            break;
        case MSG_IMAGE_FINISHED:
            p.image_finished(static_cast<msg_result *>(record));
            imglib_free(record);
            dbg_print("RECEIVE. Received message MSG_IMAGE_FINISHED in Cbarcode_RecieveImages\n");
            break;
        case MSG_STOP:
            if (deliver(p.receiver, record, receiver_done))
                receiver_told.store(true);
            stopped = true;
            running = false;
            break;
        default:
            dbg_print("Received illegal message in CBarcode_ReceiveImages 0x%x\n", record->type);
            imglib_free(record);
            break;
        }
    }
    end_process(p, stopped);
}

// Joins a thread that has ended or will end; false when it may still run. A
// result callback that stops the decoder runs on the receiver thread, which
// cannot wait for itself: it ends once the callback has returned. A thread
// whose handle the end of the program has already let go (the library is
// exited from a later exit handler) cannot be joined either.
bool join(std::thread &thread, uint32_t id)
{
    if (!thread.joinable())
        return id == 0;
    if (thread.get_id() != std::this_thread::get_id()) {
        thread.join();
        return true;
    }
    thread.detach();
    return false;
}

void free_stop_records()
{
    imglib_free(std::exchange(stop_record, nullptr));
    imglib_free(std::exchange(receiver_stop_record, nullptr));
}

} // namespace

void barcode_start_threads(barcode_result_cb result)
{
    if (started)
        return;
    // Everything that ending the threads needs is made first: without it
    // they are not started at all.
    stop_record = new_record<proc_msg>(MSG_STOP);
    receiver_stop_record = new_record<proc_msg>(MSG_STOP);
    auto *ended = new_record<msg_result>(MSG_PROCESS_ENDED);
    if (!stop_record || !receiver_stop_record || !ended) {
        dbg_print("barcode_start_threads : no memory for the stop records\n");
        free_stop_records();
        imglib_free(ended);
        return;
    }
    receiver_done.store(false);
    process_done.store(false);
    receiver_told.store(false);
    receiver_thread =
        proc_create(barcode_receiver_thread, reinterpret_cast<uintptr_t>(result), &receiver_handle.thread);
    if (receiver_thread == 0) {
        free_stop_records();
        imglib_free(ended);
        return;
    }
    auto *start = new ProcessStart{receiver_thread, ended, {}};
    std::future<void> ready = start->ready.get_future();
    process_thread = proc_create(CBarcode_ReceiveImages, reinterpret_cast<uintptr_t>(start), &process_handle.thread);
    if (process_thread == 0) {
        delete start;
        imglib_free(ended);
        // The receiver alone would wait for ever: it ends again.
        deliver(receiver_thread, receiver_stop_record, receiver_done);
        join(receiver_handle.thread, receiver_thread);
        receiver_thread = 0;
        free_stop_records();
        return;
    }
    ready.wait();
    started = true;
    feeding = false;
}

int barcode_stop_threads(void)
{
    if (!started)
        return 3;
    started = false;
    feeding = false;
    // The process thread forwards the stop to the receiver. When it is gone
    // (it ended for want of memory) it has told the receiver itself, or the
    // receiver is told directly.
    deliver(process_thread, stop_record, process_done, &process_queue);
    const bool processJoined = join(process_handle.thread, process_thread);
    if (!receiver_told.load())
        deliver(receiver_thread, receiver_stop_record, receiver_done);
    const bool receiverJoined = join(receiver_handle.thread, receiver_thread);
    // Both have ended: whichever stop went where, nobody holds it any more. A
    // thread that may still run may still read its stop: the records then
    // stay (reachable here) until the process ends.
    if (processJoined && receiverJoined) {
        free_stop_records();
    } else {
        parked_stop_records[0] = std::exchange(stop_record, nullptr);
        parked_stop_records[1] = std::exchange(receiver_stop_record, nullptr);
    }
    process_thread = 0;
    receiver_thread = 0;
    return 0;
}

void barcode_thread_ids(uint32_t *receiver, uint32_t *process)
{
    *receiver = receiver_thread;
    *process = process_thread;
}

int barcode_feed_start(intptr_t context, int width, int height)
{
    if (!started || feeding)
        return 3;
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF)
        return 3;
    auto *start = new_record<msg_image_start>(MSG_IMAGE_START);
    if (!start)
        return 1;
    scan_context = context;
    start->width = width;
    start->height = height;
    if (!send_to_process(start))
        return 1;
    feeding = true;
    return 0;
}

int barcode_feed_frame(const barcode_frame *frame, size_t size)
{
    if (!started || !feeding)
        return 3;
    if (!frame || size < sizeof(barcode_frame) || frame->len > size - sizeof(barcode_frame))
        return 3;
    auto *image = new_record<msg_image>(MSG_IMAGE);
    // The data rounded up to whole 32-bit words, the tail zeroed.
    const size_t data = (size_t(frame->len) + 3) & ~size_t(3);
    auto *copy = static_cast<barcode_frame *>(imglib_alloc(sizeof(barcode_frame) + data));
    if (!image || !copy) {
        imglib_free(image);
        imglib_free(copy);
        return 1;
    }
    std::memset(reinterpret_cast<uint8_t *>(copy) + sizeof(barcode_frame) + frame->len, 0, data - frame->len);
    std::memcpy(copy, frame, sizeof(barcode_frame) + frame->len);
    image->frame = copy;
    if (!send_to_process(image)) {
        imglib_free(copy);
        return 1;
    }
    return 0;
}

int barcode_feed_finish(void)
{
    if (!started || !feeding)
        return 3;
    feeding = false;
    auto *finish = new_record<msg_result>(MSG_IMAGE_FINISHED);
    if (!finish)
        return 1;
    finish->edges = nullptr;
    finish->context = scan_context;
    return send_to_process(finish) ? 0 : 1;
}

int barcode_decode_edges(barcode_edges *edges, int mask, char **text, int *length, int *symbology)
{
    *text = nullptr;
    *length = 0;
    *symbology = 0;
    if (!edges || edges->nbr <= 0 || !edges->items)
        return 3;
    barcode_decode(edges, text, length, symbology, mask);
    if (*length != 0)
        return 0;
    return (edges->nbr <= 2 && edges->total / edges->nbr >= 12) ? 4 : 3;
}

int barcode_edges_free(barcode_edges *edges)
{
    if (!edges)
        return 0;
    free_sequences(*edges);
    imglib_free(edges);
    return 0;
}
