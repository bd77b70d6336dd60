/* The public header as a C host sees it: it compiles as C, the library
 * answers a C program as the interface says, and one whole scan goes through
 * the exports as a C host walks it: initialise, register the callbacks, send
 * a recorded scan, copy the image out, free it, uninitialise.
 *
 *   pencore_c_tests SCAN.dat */
#define _POSIX_C_SOURCE 200809L /* setenv, mkdtemp */
#include "KorviCore.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures;

// clang-format off
#define CHECK(expr, expected)                                                                      \
    do {                                                                                           \
        const int got_ = (int)(expr);                                                              \
        if (got_ != (expected)) {                                                                  \
            fprintf(stderr, "%s: %d, expected %d\n", #expr, got_, (expected));                      \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

// clang-format on
enum { kScanContext = 42 };

/* What the callbacks saw; they run on the thread inside SendDATBlock. */
static struct {
    int starts, stops, images, buttons;
    int stopContext, imageContext, imageStatus;
    ScanImage *image; /* the host's from the callback on, until DestroyScanImage */
} seen;

static void onButton(uint8_t button, uint8_t state)
{
    (void)button;
    (void)state;
    ++seen.buttons;
}

static int onScanStart(void)
{
    ++seen.starts;
    return kScanContext;
}

static void onScanStop(int scanContext)
{
    ++seen.stops;
    seen.stopContext = scanContext;
}

static int onImage(ScanImage *image, int scanContext, int scanStatus)
{
    ++seen.images;
    seen.imageContext = scanContext;
    seen.imageStatus = scanStatus;
    if (seen.image)
        DestroyScanImage(seen.image);
    seen.image = image;
    return 0;
}

/* The whole file, or NULL. */
static unsigned char *readFile(const char *path, long *size)
{
    unsigned char *bytes = NULL;
    FILE *f = fopen(path, "rb");
    if (!f)
        return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        bytes = malloc((size_t)*size);
        if (bytes && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(f);
    return bytes;
}

/* Removes the folder with the files the library wrote into it. */
static void removeFolder(const char *folder)
{
    char path[4096 + 256];
    struct dirent *entry;
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        if (snprintf(path, sizeof path, "%s/%s", folder, entry->d_name) < (int)sizeof path)
            unlink(path);
    }
    closedir(dir);
    rmdir(folder);
}

/* Before initialisation every call gets its refusal. */
static void answersWithoutInitialisation(void)
{
    char owner[KORVI_OWNER_NAME_SIZE] = "";
    char *text = NULL;
    ScanSettings *settings = NULL;
    int width = -1;
    uint64_t address = 1;

    CHECK(InitializeKorviCore("1.2.7.0", "C host", owner), KORVI_WRONG_VERSION);
    CHECK(SetButtonCallbackFunc(NULL), KORVI_FAILED);
    CHECK(SetButtonCallbackFunc(onButton), KORVI_NOT_INITIALIZED);
    CHECK(SetScanImageCallbackFunc(onImage), KORVI_NOT_INITIALIZED);
    CHECK(CreateScanSettings(&settings), KORVI_NOT_INITIALIZED);
    CHECK(settings == NULL, 1);
    CHECK(GetScanImageWidth(NULL, &width), KORVI_NOT_INITIALIZED);
    CHECK(width, -1);
    CHECK(SendDATBlock(NULL, 0), KORVI_FAILED);
    CHECK(EnableBarCode(NULL, 1), KORVI_NOT_IN_USE);
    CHECK(GetCurrentBTPenAddress(&address), KORVI_FAILED);
    CHECK(address == 0, 1);
    CHECK(KorviCoreReleaseString(&text), KORVI_OK);
    CHECK(SetOcrLanguages("BARCODE"), 2);
    CHECK(SetTreshValues(1, 2.5, "any"), KORVI_OK);
    CHECK(UnInitializeKorviCore(), KORVI_OK);
}

/* Counts the black pixels of 1-bit rows (0 is black), within the width. */
static long blackPixels(const unsigned char *rows, int byteWidth, int width, int height)
{
    long black = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (!(rows[(long)y * byteWidth + x / 8] & (0x80 >> (x % 8))))
                ++black;
    return black;
}

/* One recorded scan through the library, as a C host handles it. */
static void walksOneScan(const char *scanPath)
{
    char owner[KORVI_OWNER_NAME_SIZE] = "";
    long scanSize = 0;
    unsigned char *scan = readFile(scanPath, &scanSize);
    int width = 0, height = 0, byteWidth = 0, rawSize = 0, bitmapSize = 0;
    unsigned char *pixels, *bitmap;

    if (!scan) {
        fprintf(stderr, "cannot read the recorded scan %s\n", scanPath);
        ++failures;
        return;
    }
    CHECK(InitializeKorviCore(KORVI_CORE_CALLER_VERSION, "C host", owner), KORVI_OK);
    CHECK(SetButtonCallbackFunc(onButton), KORVI_OK);
    CHECK(SetScanStartCallbackFunc(onScanStart), KORVI_OK);
    CHECK(SetScanStopCallbackFunc(onScanStop), KORVI_OK);
    CHECK(SetScanImageCallbackFunc(onImage), KORVI_OK);

    CHECK(SendDATBlock(scan, (int)scanSize), KORVI_OK);
    free(scan);
    CHECK(seen.starts, 1);
    CHECK(seen.stops, 1);
    CHECK(seen.stopContext, kScanContext);
    CHECK(seen.images, 1);
    CHECK(seen.imageContext, kScanContext);
    CHECK(seen.imageStatus, KORVI_SCAN_OK);

    if (seen.image) {
        CHECK(GetScanImageWidth(seen.image, &width), KORVI_OK);
        CHECK(GetScanImageHeight(seen.image, &height), KORVI_OK);
        CHECK(GetScanImageByteWidth(seen.image, &byteWidth), KORVI_OK);
        CHECK(width > 100 && height > 10, 1);
        CHECK(byteWidth >= (width + 7) / 8, 1);

        /* The pixel rows, into a buffer of the host's. */
        CHECK(GetScanImageRawSize(seen.image, &rawSize), KORVI_OK);
        CHECK(rawSize, byteWidth * height);
        pixels = malloc(rawSize > 0 ? (size_t)rawSize : 1);
        CHECK(WriteRawScanImage(seen.image, pixels, rawSize - 1), KORVI_FAILED);
        CHECK(WriteRawScanImage(seen.image, pixels, rawSize), KORVI_OK);
        /* Ink and paper: a printed line, neither blank nor black. */
        if (rawSize == byteWidth * height) {
            const long black = blackPixels(pixels, byteWidth, width, height);
            CHECK(black > 0 && black < (long)width * height / 2, 1);
        }
        free(pixels);

        /* The same image as a bitmap file. */
        CHECK(GetScanImageBitmapSize(seen.image, &bitmapSize), KORVI_OK);
        CHECK(bitmapSize > rawSize, 1);
        bitmap = malloc(bitmapSize > 0 ? (size_t)bitmapSize : 1);
        CHECK(WriteScanImageBitmap(seen.image, bitmap, bitmapSize), KORVI_OK);
        CHECK(bitmap[0] == 'B' && bitmap[1] == 'M', 1);
        free(bitmap);

        CHECK(DestroyScanImage(seen.image), KORVI_OK);
        seen.image = NULL;
    }
    CHECK(DestroyScanImage(NULL), KORVI_OK);
    CHECK(UnInitializeKorviCore(), KORVI_OK);
    CHECK(seen.images, 1); /* nothing more after the end */
}

int main(int argc, char **argv)
{
    char scope[64];
    char logs[4096];
    const char *tmp = getenv("TMPDIR");

    if (argc != 2) {
        fprintf(stderr, "usage: pencore_c_tests SCAN.dat\n");
        return EXIT_FAILURE;
    }
    /* A one-process guard of its own, and a log folder of its own. */
    snprintf(scope, sizeof scope, "korvicore-c-test-%ld", (long)getpid());
    setenv("KORVI_GUARD_SCOPE", scope, 1);
    snprintf(logs, sizeof logs, "%s/korvicore-c-test-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(logs)) {
        perror("mkdtemp");
        return EXIT_FAILURE;
    }
    CHECK(SetKorviCoreAPILogPath(logs), KORVI_OK);

    answersWithoutInitialisation();
    walksOneScan(argv[1]);

    removeFolder(logs);
    if (failures == 0)
        printf("ok\n");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
