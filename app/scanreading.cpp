#include "scanreading.h"

#include "codeline.h"
#include "greyimage.h"
#include "readinggate.h"
#include "readingmode.h"
#include "zaltoocr.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>

#include <memory>
#include <new>

namespace {

Q_LOGGING_CATEGORY(lcReading, "zalto.reading", QtWarningMsg)

bool passesCheck(const QString &line)
{
    Codeline parsed;
    return !line.isEmpty() && parsed.parse(line.toLatin1()) == Codeline::Valid;
}

// The re-send under way on this thread: the image it gives, and the
// settings to make active again as soon as it is built.
struct Capture {
    bool taken = false;
    ScanCopy copy;
    ScanSettings *restore = nullptr;
    bool restored = false;
};
thread_local Capture *t_capture = nullptr;

using SettingsRecord = std::unique_ptr<ScanSettings, int (*)(ScanSettings *)>;

SettingsRecord newSettings()
{
    ScanSettings *record = nullptr;
    if (CreateScanSettings(&record) != KORVI_OK)
        record = nullptr;
    return {record, DestroyScanSettings};
}

// Feeds the recording and takes the image it gives; restore, when given,
// is made active right after the image was built, before the pen library
// lets another feeder in. False when no image came.
bool resendCapturing(PenDataHandle recording, ScanSettings *restore, ScanCopy *copy, bool *restored)
{
    Capture capture;
    capture.restore = restore;
    t_capture = &capture;
    ResendPenDataToImageLib(recording);
    t_capture = nullptr;
    if (restored)
        *restored = capture.restored;
    if (!capture.taken)
        return false;
    *copy = std::move(capture.copy);
    return true;
}

bool sameImage(const ScanCopy &a, const ScanCopy &b)
{
    return a.status == b.status && a.width == b.width && a.height == b.height && a.byteWidth == b.byteWidth &&
           a.bits == b.bits;
}

// After a re-send that did not build its scan (refused while a pen's scan
// was open), the defaults go back once that scan is over.
void restoreWhenIdle(ScanSettings *defaults)
{
    for (int i = 0; i < 500; ++i) {
        if (SetScanSettings(defaults) == KORVI_OK)
            return;
        QThread::msleep(20);
    }
    qCWarning(lcReading) << "the scan settings could not be restored: a scan stays open";
}

} // namespace

QString statusReport(int status)
{
    switch (status) {
    case KORVI_SCAN_OUT_OF_MEMORY:
        return QObject::tr("System out of memory");
    case KORVI_SCAN_TOO_LONG_LINE:
        return QObject::tr("The scanned line is to long to process");
    case KORVI_SCAN_INTERNAL_ERROR:
        return QObject::tr("Scan image library internal error");
    case KORVI_SCAN_BAD_IMAGE_MODE:
        return QObject::tr("Bad image settings");
    default:
        return {};
    }
}

bool statusIsRead(int status)
{
    return status == KORVI_SCAN_OK || status == KORVI_SCAN_DIRECTION_CHANGE || status < 1 || status > 7;
}

bool copyScanImage(ScanImage *image, int status, ScanCopy *copy)
{
    *copy = ScanCopy{};
    copy->status = status;
    if (!statusIsRead(status))
        return true;
    int raw = 0;
    if (GetScanImageRawSize(image, &raw) != 0 || GetScanImageWidth(image, &copy->width) != 0 ||
        GetScanImageHeight(image, &copy->height) != 0 || GetScanImageByteWidth(image, &copy->byteWidth) != 0 ||
        GetScanImageResolution(image, &copy->resolution) != 0)
        return false;
    GetScanImageScanDirection(image, &copy->scanDirection);
    GetScanImageMaxSpeed(image, &copy->maxSpeed);
    GetScanImageNumDirectionChange(image, &copy->directionChanges);
    // The sizes come from the pen library: the rows must fit in the copy.
    if (copy->width <= 0 || copy->height <= 0 || copy->byteWidth < (copy->width + 7) / 8 || raw <= 0 ||
        qint64(copy->byteWidth) * copy->height > raw)
        return false;
    // The copy and the widened image (eight times the copy): no exception may
    // leave the pen library's thread.
    try {
        copy->bits.resize(size_t(raw));
        if (WriteRawScanImage(image, copy->bits.data(), raw) != 0) {
            copy->bits.clear();
            return false;
        }
        copy->grey = unpackScanBitmap(copy->bits.data(), copy->width, copy->height, copy->byteWidth);
    } catch (const std::bad_alloc &) {
        copy->bits.clear();
        copy->grey.clear();
        return false;
    }
    return !copy->grey.isEmpty();
}

Reading readScan(const ScanCopy &copy, int mode, const QString &language)
{
    QElapsedTimer clock;
    clock.start();
    Reading reading;
    reading.mode = mode;
    const readinggate::LineImage image{copy.grey, copy.width, copy.height, copy.resolution};
    ZaltoOcr::CodelineGlyphs read = ZaltoOcr::readCodelineGlyphs(copy.grey, copy.width, copy.height);
    // A code line the gate refuses is handed on as none.
    readinggate::Verdict verdict = readinggate::judgeCodeline(image, read.text, read.glyphs);
    // In Banking mode a line that does not stand is read once more with the
    // engine's light noise removal (faded print whose strokes break up); that
    // reading stands only on its check and the gate.
    if (mode == ModeBanking && !(verdict.accepted() && passesCheck(read.text))) {
        const ZaltoOcr::CodelineGlyphs light =
            ZaltoOcr::readCodelineGlyphs(copy.grey, copy.width, copy.height, ZaltoOcr::NoiseRemoval::Light);
        const readinggate::Verdict lightVerdict = readinggate::judgeCodeline(image, light.text, light.glyphs);
        if (lightVerdict.accepted() && passesCheck(light.text)) {
            qCInfo(lcReading).noquote() << "code line read with light noise removal";
            read = light;
            verdict = lightVerdict;
            reading.lightNoiseRemoval = true;
        }
    }
    reading.codeline = read.text;
    QString codeline = reading.codeline;
    if (!verdict.accepted()) {
        reading.refusal = QString::fromLatin1(readinggate::refusalName(verdict.refusal));
        codeline.clear();
        qCInfo(lcReading).noquote() << "code line refused:" << reading.refusal << "-" << verdict.detail;
    }
    switch (mode) {
    case ModeBanking:
        reading.line = codeline;
        break;
    case ModeBarcode: {
        const ZaltoOcr::BarcodeReading barcode = ZaltoOcr::readBarcodeSymbol(copy.grey, copy.width, copy.height);
        reading.line = barcode.text;
        reading.barcodeFormat = barcode.format;
        reading.ocrb = codeline;
        break;
    }
    default:
        reading.line = ZaltoOcr::readText(copy.grey, copy.width, copy.height, language);
        reading.ocrb = codeline;
        break;
    }
    reading.recognitionMs = clock.nsecsElapsed() / 1e6;
    return reading;
}

bool wantsReread(const Reading &reading)
{
    return reading.mode == ModeBanking && !passesCheck(reading.line);
}

const char *rereadName(Reread outcome)
{
    switch (outcome) {
    case Reread::Read:
        return "read again";
    case Reread::NotThisScan:
        return "the recording is another scan's";
    case Reread::Busy:
        return "a scan was open";
    case Reread::NoImage:
        return "no image";
    }
    return "";
}

Reread rereadWithOtherSkew(PenDataHandle recording, const ScanCopy &first, const QString &language, Reading *reading)
{
    QElapsedTimer clock;
    clock.start();
    const SettingsRecord defaults = newSettings();
    const SettingsRecord other = newSettings();
    if (!recording || !defaults || !other)
        return Reread::NoImage;

    // Only this scan's own recording may be read again: built with the
    // settings that built the scan, it must give the very same image.
    ScanCopy again;
    if (!resendCapturing(recording, nullptr, &again, nullptr))
        return Reread::Busy;
    if (!sameImage(again, first)) {
        qCInfo(lcReading) << "second reading:" << rereadName(Reread::NotThisScan);
        return Reread::NotThisScan;
    }

    char deskew = 0;
    GetAdjustDeskewForAsianCharacters(other.get(), &deskew);
    EnableAdjustDeskewForAsianCharacters(other.get(), deskew ? 0 : 1);
    if (SetScanSettings(other.get()) != KORVI_OK)
        return Reread::Busy;
    ScanCopy rebuilt;
    bool restored = false;
    const bool built = resendCapturing(recording, defaults.get(), &rebuilt, &restored);
    if (!restored)
        restoreWhenIdle(defaults.get());
    if (!built) {
        qCInfo(lcReading) << "second reading:" << rereadName(Reread::Busy);
        return Reread::Busy;
    }
    if (!statusIsRead(rebuilt.status) || rebuilt.grey.isEmpty()) {
        qCInfo(lcReading) << "second reading:" << rereadName(Reread::NoImage) << "status" << rebuilt.status;
        return Reread::NoImage;
    }
    // The rebuilt image's line goes through the gate as the first did: a
    // second build is a second chance for a misread to pass the check digits.
    *reading = readScan(rebuilt, ModeBanking, language);
    reading->retried = true;
    reading->confirmed = passesCheck(reading->line);
    reading->recognitionMs = clock.nsecsElapsed() / 1e6;
    qCInfo(lcReading) << "second reading with the other skew estimation:"
                      << (reading->confirmed            ? "passes its check and the gate"
                          : !reading->refusal.isEmpty() ? "refused by the gate"
                                                        : "fails its check");
    return Reread::Read;
}

Reading settle(const Reading &first, const Reading &second)
{
    Reading result = passesCheck(second.line) && second.confirmed ? second : first;
    result.retried = true;
    result.firstCodeline = first.codeline;
    result.firstRefusal = first.refusal;
    result.secondCodeline = second.codeline;
    result.secondRefusal = second.refusal;
    result.confirmed = second.confirmed;
    result.recognitionMs = first.recognitionMs + second.recognitionMs;
    return result;
}

bool captureResent(ScanImage *image, int status)
{
    Capture *capture = t_capture;
    if (!capture)
        return false;
    if (capture->restore && !capture->restored)
        capture->restored = SetScanSettings(capture->restore) == KORVI_OK;
    if (!capture->taken) {
        capture->taken = true;
        if (!copyScanImage(image, status, &capture->copy))
            capture->copy.grey.clear();
    }
    DestroyScanImage(image);
    return true;
}

bool resending()
{
    return t_capture != nullptr;
}
