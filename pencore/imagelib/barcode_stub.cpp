// Library side of the barcode decoder until the decoder itself is built: the
// threads are counted as started and stopped but none runs, and decoding
// finds no symbol.
#include "barcode.h"

#include "imglib_alloc.h"

namespace {
bool started = false;
barcode_result_cb result_callback = nullptr;
} // namespace

void barcode_start_threads(barcode_result_cb result)
{
    if (started)
        return;
    result_callback = result;
    started = true;
}

int barcode_stop_threads(void)
{
    if (!started)
        return 3;
    started = false;
    result_callback = nullptr;
    return 0;
}

int barcode_decode_edges(barcode_edges *edges, int, char **text, int *length, int *symbology)
{
    *length = 0;
    *symbology = 0;
    *text = nullptr;
    if (!edges || edges->nbr <= 0)
        return 3;
    // No symbology decoder yet: nothing is ever read from the sequences.
    return (edges->nbr <= 2 && edges->total / edges->nbr >= 12) ? 4 : 3;
}

int barcode_edges_free(barcode_edges *edges)
{
    if (!edges)
        return 0;
    if (edges->items) {
        for (int i = 0; i < edges->nbr && i < BARCODE_MAX_SEQUENCES; ++i)
            imglib_free(edges->items[i].positions);
        imglib_free(edges->items);
    }
    imglib_free(edges);
    return 0;
}
