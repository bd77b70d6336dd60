// The reading of one scan, shared by the tray program and zalto-replay:
//  - copyScanImage: what a scan-image callback takes out of the pen library
//    (sizes, pixel rows, and the rows widened for recognition);
//  - readScan: the code-line reading that every mode does first and the
//    mode's own reading (digits, text in a language, the IBAN mode's text,
//    a 1-D barcode);
//  - the acceptance gate (readinggate.h): a code line that passes its check
//    stands for the scan only when the gate accepts it; a refused one is
//    handed on as nothing read (Banking) or as no code line (the other
//    modes: no wrong-mode question), so nothing is typed for it;
//  - rereadWithOtherSkew: when a code line read in Banking mode fails its
//    check or is refused, the pen library builds the scan again from its
//    recording with the other skew estimation, and the new image is read
//    again, through the gate again.
//
// Threads: copyScanImage runs inside a scan-image callback; readScan on any
// thread (recognition serialises itself); rereadWithOtherSkew feeds the pen
// library, so it must run on a thread that is not inside the library (never
// in one of its callbacks). While it feeds, the pen library calls the host's
// callbacks on the feeding thread: a host's scan-image callback first offers
// the image to captureResent, and its scan-start and scan-stop callbacks stay
// quiet while resending() is true.
#pragma once

#include "KorviCore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct ScanCopy {
    int status = -1; // the scan status the callback received
    int width = 0, height = 0, byteWidth = 0, resolution = 0;
    int scanDirection = 0, maxSpeed = 0, directionChanges = 0;
    std::vector<uint8_t> bits; // pixel rows as the pen library gives them: 1 bit a pixel, 1 white
    QByteArray grey;           // the rows widened for recognition: paper 0, ink 255
};

// What the tray program reports to the user for a scan status: a text for
// 1, 2, 5 and 6; empty for those it reads (0, 3 and values outside 1..7) and
// for those it passes over in silence (4, 7).
QString statusReport(int status);
// Whether a scan of this status is read.
bool statusIsRead(int status);
// Takes the status and, when the status is read, the image's sizes and
// pixels out of the pen library and widens them. False when an image that is
// to be read cannot be copied (no pixels, sizes that do not fit, no memory).
// The image stays the caller's.
bool copyScanImage(ScanImage *image, int status, ScanCopy *copy);

struct Reading {
    int mode = 0;
    QString line;                   // the mode's reading: what the agent acts on
    QString ocrb;                   // the code-line reading handed on beside it; empty in Banking mode
    QString codeline;               // the code-line reading, in every mode, as read (refused or not)
    QString refusal;                // why the gate refused the code line read; empty when it did not
    QString barcodeFormat;          // Barcode mode: the decoded symbol's format
    bool lightNoiseRemoval = false; // the code line used was read with light noise removal
    bool retried = false;           // the scan was built again and read a second time
    bool confirmed = false;         // after a second build: its line passed its check and the gate
    QString firstCodeline;          // after a second reading: the code line read first
    QString firstRefusal;           // ... why the gate refused it (empty: it did not)
    QString secondCodeline;         // ... and the code line read second (used or not)
    QString secondRefusal;          // ... why the gate refused that (empty: it did not)
    double recognitionMs = 0;       // all readings, the second build included
};

// Reads a copied scan in mode; language is the text engine's setup for the
// mode (Settings::scanLanguage, readingmode::scanLanguage).
Reading readScan(const ScanCopy &copy, int mode, const QString &language);
// Whether the reading asks for a second one: Banking mode and a code line
// that fails its check or was refused (an empty one included).
bool wantsReread(const Reading &reading);

// What became of the attempt at a second reading.
enum class Reread {
    Read,        // the scan was built again with the other skew estimation and read
    NotThisScan, // the recording does not give this scan's image: it is another scan's
    Busy,        // a scan was open in the pen library: nothing was fed
    NoImage,     // the second build gave no image to read
};
const char *rereadName(Reread outcome);

// Feeds the recording once with the active settings, to make sure it gives
// first's very image, then with the other skew estimation, and reads that
// image. The active settings are the pen library's defaults, and they are
// active again afterwards. With Read, reading holds the second reading
// (retried set); the result of the whole scan is then settle(first, ...).
Reread rereadWithOtherSkew(PenDataHandle recording, const ScanCopy &first, const QString &language, Reading *reading);
// The reading to hand on after a second one: the second when its code line
// passes its check and the gate, else the first; retried set either way.
Reading settle(const Reading &first, const Reading &second);

// In a scan-image callback: when this thread is re-sending a recording, the
// image is the re-send's: it is taken and released, and true is returned.
bool captureResent(ScanImage *image, int status);
// True on a thread that is re-sending a recording.
bool resending();
