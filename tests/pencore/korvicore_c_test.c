/* The public header as a C host sees it: it compiles as C, and the library
 * answers a C program as the interface says. */
#include "KorviCore.h"

#include <stdio.h>
#include <stdlib.h>

static int failures;

/* The expression runs once, its result held in got_ as an int, so a call with side effects is safe
   to pass. A mismatch only adds to failures, so one run reports every wrong answer; the do/while
   makes the macro a single statement. */
#define CHECK(expr, expected)                                                                      \
    do {                                                                                           \
        const int got_ = (int)(expr);                                                              \
        if (got_ != (expected)) {                                                                  \
            fprintf(stderr, "%s: %d, expected %d\n", #expr, got_, (expected));                      \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static void onButton(uint8_t button, uint8_t state)
{
    (void)button;
    (void)state;
}

static int onImage(ScanImage *image, int scanContext, int scanStatus)
{
    (void)scanContext;
    (void)scanStatus;
    return DestroyScanImage(image);
}

int main(void)
{
    char owner[KORVI_OWNER_NAME_SIZE] = "";
    char *text = NULL;
    ScanSettings *settings = NULL;
    int width = -1;
    uint64_t address = 1;

    /* The refused version leaves the library uninitialised, and the answers checked below depend
       on that state. */
    CHECK(InitializeKorviCore("1.2.7.0", "C host", owner), KORVI_WRONG_VERSION);
    /* NULL gives KORVI_FAILED where a real function gives KORVI_NOT_INITIALIZED, so the argument
       is checked before the state. */
    CHECK(SetButtonCallbackFunc(NULL), KORVI_FAILED);
    CHECK(SetButtonCallbackFunc(onButton), KORVI_NOT_INITIALIZED);
    CHECK(SetScanImageCallbackFunc(onImage), KORVI_NOT_INITIALIZED);
    CHECK(CreateScanSettings(&settings), KORVI_NOT_INITIALIZED);
    CHECK(settings == NULL, 1);
    CHECK(GetScanImageWidth(NULL, &width), KORVI_NOT_INITIALIZED);
    /* The -1 set at the declaration is still there: the refused getter leaves its output alone. */
    CHECK(width, -1);
    CHECK(SendDATBlock(NULL, 0), KORVI_FAILED);
    CHECK(EnableBarCode(NULL, 1), KORVI_NOT_IN_USE);
    CHECK(GetCurrentBTPenAddress(&address), KORVI_FAILED);
    /* Here the failing call does write its output: address began as 1 and must come back as 0. */
    CHECK(address == 0, 1);
    CHECK(KorviCoreReleaseString(&text), KORVI_OK);
    CHECK(SetOcrLanguages("BARCODE"), 2);
    CHECK(SetTreshValues(1, 2.5, "any"), KORVI_OK);
    CHECK(UnInitializeKorviCore(), KORVI_OK);
    if (failures == 0)
        printf("ok\n");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
