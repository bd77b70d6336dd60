// barcode_decode: the first sequence of an edge set that one of the enabled
// symbologies reads gives the text.
#include "decode.h"
#include "cbarcode.h"

#include "imglib_alloc.h"

#include <cstring>

// The object owns pos, which comes from imglib_alloc. Copying is deleted in the class, so no
// second object can free the same block.
EdgeCopy::~EdgeCopy()
{
    imglib_free(pos);
}

bool EdgeCopy::take(const barcode_edge_sequence *sequence)
{
    // The previous block goes first, so one object can take several sequences in turn. After a
    // failed allocation pos is null and n is 0, a state in which mirror does nothing.
    imglib_free(pos);
    pos = nullptr;
    n = 0;
    // Reduced to 0 or 1 because mirror flips it with 1 - kind.
    kind = sequence->first_kind ? 1 : 0;
    // A null position array or a count of zero or less is taken as an empty sequence.
    const int count = (sequence->positions && sequence->count > 0) ? sequence->count : 0;
    pos = static_cast<int *>(imglib_alloc(sizeof(int) * size_t(count)));
    if (!pos)
        return false;
    if (count > 0)
        std::memcpy(pos, sequence->positions, sizeof(int) * size_t(count));
    n = count;
    return true;
}

void EdgeCopy::mirror()
{
    if (n == 0)
        return;
    // Saved before the loop, which overwrites the last element in its first pass. Positions 0, 10,
    // 30, 60 become 0, 30, 50, 60: the gaps 10, 20, 30 now run 30, 20, 10 and the list still
    // ascends from 0.
    const int last = pos[n - 1];
    for (int i = 0, k = n - 1; i < k; ++i, --k) {
        const int a = pos[i];
        pos[i] = last - pos[k];
        pos[k] = last - a;
    }
    // With odd n the loop ends before the middle element, which has no partner. For 0, 10, 30 it
    // becomes 30 - 10 = 20.
    if (n % 2 == 1)
        pos[n / 2] = last - pos[n / 2];
    // Read backwards every edge changes its kind; the first edge is the old
    // last one, which is of the first edge's kind when n is odd.
    if (n % 2 == 1)
        kind = 1 - kind;
}

namespace {

struct Found {
    int code;
    int length;
    const char *note;
};

// An add-on in the sequence next to a main symbol: i+1 first, then i-1.
bool find_addon(const barcode_edges *edges, int i, int mask, int mask5, int mask2, char *addon, int *digits)
{
    const int neighbours[2] = {i + 1, i - 1};
    for (int nb : neighbours) {
        if (nb < 0 || nb >= edges->nbr)
            continue;
        dbg_print("Find addon\n");
        // Both lengths are tried on one neighbour before the next, so a two-digit add-on at i + 1
        // wins over a five-digit one at i - 1.
        if ((mask & mask5) && decode_ean_upc(&edges->items[nb], 5, addon)) {
            dbg_print("Found addon 5\n");
            *digits = 5;
            return true;
        }
        if ((mask & mask2) && decode_ean_upc(&edges->items[nb], 2, addon)) {
            dbg_print("Found addon 2\n");
            *digits = 2;
            return true;
        }
    }
    return false;
}

} // namespace

// The outputs are cleared first and set only on a hit, so a null *text means that nothing was read
// or that memory ran out. The text is a fresh imglib_alloc block that passes to the caller. The
// lowest sequence index wins, and within a sequence the order of the branches decides.
void barcode_decode(barcode_edges *edges, char **text, int *length, int *symbology, int mask)
{
    dbg_print("Decoding...\n");
    *text = nullptr;
    *length = 0;
    *symbology = 0;
    if (!edges || !edges->items)
        return;
    const int nbr = edges->nbr < BARCODE_MAX_SEQUENCES ? edges->nbr : BARCODE_MAX_SEQUENCES;
    char buffer[BARCODE_TEXT_MAX];
    for (int i = 0; i < nbr; ++i) {
        const barcode_edge_sequence *sequence = &edges->items[i];
        int code = 0;
        int len = 0;
        // Main symbol and add-on in one sequence, then the main symbols with
        // an add-on searched beside them, then the other symbologies.
        auto main_with_addon = [&](int mode, int found_code, int found_length, int mask5, int mask2, int code5,
                                   int code2) {
            // A miss leaves code and len untouched, so the chain goes on to the next symbology.
            if (!decode_ean_upc(sequence, mode, buffer))
                return false;
            code = found_code;
            len = found_length;
            char addon[8];
            int digits = 0;
            if (find_addon(edges, i, mask, mask5, mask2, addon, &digits)) {
                dbg_print("make full code\n");
                // The digits follow the main text without a terminating zero. EAN-13 with five
                // digits gives 13 + 5 = 18 characters, the same length and code as the
                // single-sequence branch.
                std::memcpy(buffer + found_length, addon, size_t(digits));
                code = digits == 5 ? code5 : code2;
                len = found_length + digits;
            }
            return true;
        };
        // An add-on bit without its main symbology bit finds add-ons only within the same
        // sequence, since the neighbour search belongs to the main branch.
        if ((mask & BARCODE_MASK_EAN13_ADDON5) && decode_ean_upc(sequence, 18, buffer)) {
            code = SYMBOLOGY_EAN13_ADDON5, len = 18;
            dbg_print("Found EANUPC 18\n");
        } else if ((mask & BARCODE_MASK_EAN13_ADDON2) && decode_ean_upc(sequence, 15, buffer)) {
            code = SYMBOLOGY_EAN13_ADDON2, len = 15;
            dbg_print("Found EANUPC 15\n");
        } else if ((mask & BARCODE_MASK_EAN13) &&
                   main_with_addon(13, SYMBOLOGY_EAN13, 13, BARCODE_MASK_EAN13_ADDON5, BARCODE_MASK_EAN13_ADDON2,
                                   SYMBOLOGY_EAN13_ADDON5, SYMBOLOGY_EAN13_ADDON2)) {
            dbg_print("Found EANUPC 13\n");
        } else if ((mask & BARCODE_MASK_EAN8) && decode_ean_upc(sequence, 8, buffer)) {
            code = SYMBOLOGY_EAN8, len = 8;
            dbg_print("Found EANUPC 8\n");
        } else if ((mask & BARCODE_MASK_UPCE_ADDON5) && decode_ean_upc(sequence, 11, buffer)) {
            // Mode 11 yields 18 characters of text, matching the 13 + 5 of the neighbour path.
            code = SYMBOLOGY_UPCE_ADDON5, len = 18;
            dbg_print("Found UPC-E 18\n");
        } else if ((mask & BARCODE_MASK_UPCE_ADDON2) && decode_ean_upc(sequence, 9, buffer)) {
            code = SYMBOLOGY_UPCE_ADDON2, len = 15;
            dbg_print("Found UPC-E 15\n");
        } else if ((mask & BARCODE_MASK_UPCE) &&
                   main_with_addon(6, SYMBOLOGY_UPCE, 13, BARCODE_MASK_UPCE_ADDON5, BARCODE_MASK_UPCE_ADDON2,
                                   SYMBOLOGY_UPCE_ADDON5, SYMBOLOGY_UPCE_ADDON2)) {
            dbg_print("Found UPC-E 6\n");
        } else if ((mask & BARCODE_MASK_CODE128) && decode_code128(sequence, &len, buffer)) {
            code = SYMBOLOGY_CODE128;
            dbg_print("Found EAN128\n");
        } else if ((mask & BARCODE_MASK_CODE39) &&
                   decode_code39(sequence, &len, buffer, (mask & BARCODE_MASK_CODE39_CHECK) ? 1 : 0)) {
            // The check bit alone does not enable Code 39; it only sets the decoder's last
            // argument.
            code = SYMBOLOGY_CODE39;
            dbg_print("Found Code39\n");
        } else if ((mask & BARCODE_MASK_ITF) && decode_itf(sequence, &len, buffer)) {
            code = SYMBOLOGY_ITF;
            dbg_print("Found ITF\n");
        }
        // A match with no characters also moves on to the next sequence, without trying the
        // remaining symbologies on this one.
        if (code == 0 || len <= 0)
            continue;
        char *out = static_cast<char *>(imglib_alloc(size_t(len) + 1));
        if (!out)
            return;
        std::memcpy(out, buffer, size_t(len));
        out[len] = '\0';
        dbg_print("hit=%d, edges->nbr=%d\n", i, edges->nbr);
        *text = out;
        *length = len;
        *symbology = code;
        return;
    }
}
