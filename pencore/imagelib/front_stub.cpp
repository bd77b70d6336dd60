// Stand-in for the line builder until it is built: placed frames are freed,
// so a finished scan has no image.
#include "front.h"

#include "imglib_alloc.h"

int front_start(ScanSettings *)
{
    return SCAN_OK;
}

int front_place(uint32_t *frame, int, int)
{
    imglib_free(frame);
    return SCAN_OK;
}

void front_gap(void)
{
}

int front_finish(ScanResult *)
{
    return SCAN_NO_FRAMES_RECEIVED;
}

void front_discard(void)
{
}
