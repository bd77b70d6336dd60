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
