// Motion estimation as frame intake sees it: started after the warm-up, fed
// one decoded frame at a time in capture order (ownership passes with the
// frame, which goes back through imglib_free), told of gaps, and finished at
// scan stop, when it fills the result.
#pragma once

#include <cstdint>

#include "imagelib.h"
#include "scanresult.h"

int motion_start(ScanSettings *settings);
int motion_track(uint32_t *frame, uint32_t timestamp);
void motion_gap(void);
int motion_finish(ScanResult *result);

// Where motion estimation hands its reference frames (see front.h): the line
// builder's placement front unless a test puts its own receiver here. Null
// restores the front.
struct FrontSink {
    int (*start)(ScanSettings *settings);
    int (*place)(uint32_t *frame, int x, int y);
    void (*gap)(void);
    int (*finish)(ScanResult *result);
    void (*discard)(void);
};
void motion_set_front_sink(const FrontSink *sink);

// What the node and link pools hold now, and how often in this scan a frame
// found one of them exhausted (each time the tracks were resolved to free
// entries).
struct MotionPoolUsage {
    int nodes_in_use;
    int links_in_use;
    int node_shortages;
    int link_shortages;
};
MotionPoolUsage motion_pool_usage(void);
