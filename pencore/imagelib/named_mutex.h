// Process-local named mutexes: created or opened by name without being taken,
// released without effect when not owned, closed by handle. The library's
// mutex is never waited on, so no cross-process naming is needed.
#pragma once

struct NamedMutex;

NamedMutex *named_mutex_open(const char *name);
// Releases ownership; false when the caller did not own it.
bool named_mutex_release(NamedMutex *mutex);
void named_mutex_close(NamedMutex *mutex);
// Open handles of that name (for checks).
int named_mutex_open_handles(const char *name);
