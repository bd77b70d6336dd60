// Stand-in for motion estimation until it is built: frames are taken and
// freed, nothing is placed, so a finished scan has no image.
#include "motion.h"

#include "imglib_alloc.h"

int motion_start(ScanSettings *)
{
    return SCAN_OK;
}

int motion_track(uint32_t *frame, uint32_t)
{
    imglib_free(frame);
    return SCAN_OK;
}

void motion_gap(void)
{
}

int motion_finish(ScanResult *)
{
    return SCAN_NO_FRAMES_RECEIVED;
}
