// Every export in the three states of the library (never initialised,
// initialised, uninitialised again), with null and with real arguments.
#include "core_fixture.h"

#include "imagelib.h"
#include "imglib_alloc.h"
#include "pendata.h"

#include <cstring>
#include <functional>

namespace {

// Results that are not results: the export was asked for a value.
constexpr int kValue = 100;

// One call of an export and what it must answer in each state. The arguments are bound inside run,
// so the table can hold exports of any signature.
struct Call {
    std::function<int()> run;
    int uninitialised; // never initialised and after uninitialisation
    int initialised;
    // The not-initialised line is logged for this call while uninitialised.
    bool logsWhenUninitialised;
};

// Two calls of one export: one with null, or with some other argument that is mostly refused, and
// one with usable arguments. The name only serves the failure messages.
struct Row {
    const char *name;
    Call withNull;
    Call withReal;
};

// A check of the initialised state: 2 and the log line while uninitialised.
Call checked(std::function<int()> run, int initialised)
{
    // The 2 holds for null arguments as well, so such an export must look at the state before it
    // looks at its arguments.
    return {std::move(run), 2, initialised, true};
}
// For exports that answer the same in every state and log nothing about it, whether the answer is
// success or failure.
Call unchecked(std::function<int()> run, int result)
{
    return {std::move(run), result, result, false};
}

void onInt(int) {}
void onData(PenDataHandle) {}
void onBattery(uint32_t, bool) {}
// The callback owns the image it is given, so even this empty one has to free it.
int onImage(ScanImage *image, int, int)
{
    scan_image_destroy(&image);
    return 0;
}
void onButton(uint8_t, uint8_t) {}
int onStart()
{
    // The value is the context of the scan; any number will do here, as no row looks at it.
    return 1;
}
void onStop(int) {}
void onCoord(int, int, int, int) {}
void onText(const char *) {}
void onBarcode(const char *, int, int) {}

// A 16x2 image as the scan image library makes them.
ScanImage *newImage()
{
    // Image and rows come from the image library's own allocator because they are freed by
    // scan_image_destroy or by the export under test, not by this file.
    auto *image = static_cast<ScanImage *>(imglib_alloc(sizeof(ScanImage)));
    *image = ScanImage{};
    // 12 pixels at one bit each fill a row of 2 bytes with 4 bits to spare, so width and byte
    // width differ in meaning. Two rows of 2 bytes make the byte size of 4.
    image->width = 12;
    image->height = 2;
    image->byte_width = 2;
    image->byte_size = 4;
    image->resolution = 650;
    image->scan_direction = 1;
    image->p_image = static_cast<uint8_t *>(imglib_alloc(4));
    const uint8_t rows[4] = {0xF0, 0x0F, 0xAA, 0x5F};
    std::memcpy(image->p_image, rows, 4);
    return image;
}

// Runs an image export on a fresh image and frees what the export left.
int withImage(const std::function<int(ScanImage *)> &f)
{
    // Made and freed here without the exports, so that the call under test works on a real image
    // in each state. The function passed in must not free it.
    ScanImage *image = newImage();
    const int result = f(image);
    scan_image_destroy(&image);
    return result;
}

// Same pattern for settings: CreateScanSettings answers 2 while uninitialised, so the object comes
// from scan_settings_create instead.
int withSettings(const std::function<int(ScanSettings *)> &f)
{
    ScanSettings *settings = scan_settings_create();
    const int result = f(settings);
    scan_settings_destroy(&settings);
    return result;
}

// A recorded block that the library takes whole: the scan button down and up.
const Bytes &buttons()
{
    // A static, so the bytes stay in place for calls that take a bare pointer into them.
    static const Bytes block = {0x03, 0x01, 0x61, 0x02, 0x00, 0x30, 0x01, 0x03, 0x01, 0x61, 0x02, 0x00, 0x30, 0x00};
    return block;
}

// Builds the whole table. The calls run in this order against one library, so what a row sets
// stays set for the rows after it. The last rows put the log back to the given folder and to level
// 0, because checkState counts lines in that log.
std::vector<Row> rows(const std::string &folder)
{
    // Both calls use real settings; only the place for the answer is null in the first, which must
    // give 1 once initialised.
    auto getFlag = [](const char *name, int (*get)(ScanSettings *, char *)) {
        return Row{name, checked([get] { return withSettings([get](ScanSettings *s) { return get(s, nullptr); }); }, 1),
                   checked(
                       [get] {
                           return withSettings([get](ScanSettings *s) {
                               // Starts as neither 0 nor 1. Only the return code is compared, so
                               // these rows say nothing about a flag's default.
                               char on = 9;
                               return get(s, &on);
                           });
                       },
                       0)};
    };
    // The null here is the settings object itself; the flag value is 1 in both calls.
    auto setFlag = [](const char *name, int (*set)(ScanSettings *, int)) {
        return Row{name, checked([set] { return set(nullptr, 1); }, 1),
                   checked([set] { return withSettings([set](ScanSettings *s) { return set(s, 1); }); }, 0)};
    };
    // As with the flags, the image is real in both calls and only the place for the answer is null
    // in the first.
    auto imageField = [](const char *name, int (*get)(ScanImage *, int *)) {
        return Row{name, checked([get] { return withImage([get](ScanImage *i) { return get(i, nullptr); }); }, 1),
                   checked(
                       [get] {
                           return withImage([get](ScanImage *i) {
                               // Left without a value because it is only written to; the row
                               // compares the return code alone.
                               int v;
                               return get(i, &v);
                           });
                       },
                       0)};
    };
    // Null is refused with 1 in every state and without a log line, so here the argument is looked
    // at before the state. A real function gives 2 while uninitialised. The parameters are generic
    // because each callback has its own signature.
    auto callback = [](const char *name, auto set, auto function) {
        return Row{name, unchecked([set] { return set(nullptr); }, 1),
                   checked([set, function] { return set(function); }, 0)};
    };
    // These exports have no null form to try, so the same call fills both places and runs twice in
    // a row. The second run must answer like the first.
    auto bluetooth = [](const char *name, std::function<int()> f, int initialised) {
        return Row{name, checked(f, initialised), checked(f, initialised)};
    };
    return {
        {"KorviCoreReleaseString", unchecked([] { return KorviCoreReleaseString(nullptr); }, 1),
         unchecked(
             [] {
                 // Allocated with new[] as a text the library would hand out; the export has to
                 // free it and set the pointer to null.
                 char *s = new char[4]{'a', 'b', 'c', 0};
                 const int r = KorviCoreReleaseString(&s);
                 // 99 is used throughout the table for a call whose return code was right but
                 // whose side effect was not. No row expects it, so it shows up as a failure.
                 return r == 0 && s == nullptr ? 0 : 99;
             },
             0)},
        callback("SetPenConnectCallbackFunc", SetPenConnectCallbackFunc, onInt),
        callback("SetMediaChangeCallbackFunc", SetMediaChangeCallbackFunc, onInt),
        callback("SetScanImageCallbackFunc", SetScanImageCallbackFunc, onImage),
        callback("SetButtonCallbackFunc", SetButtonCallbackFunc, onButton),
        callback("SetScanStartCallbackFunc", SetScanStartCallbackFunc, onStart),
        callback("SetScanStopCallbackFunc", SetScanStopCallbackFunc, onStop),
        callback("SetScanImageCoordCallbackFunc", SetScanImageCoordCallbackFunc, onCoord),
        {"SetPenDataCallbackFunc", checked([] { return SetPenDataCallbackFunc(nullptr); }, 0),
         checked([] { return SetPenDataCallbackFunc(onData); }, 0)},
        {"SetBatteryStatusCallbackFunc", checked([] { return SetBatteryStatusCallbackFunc(nullptr); }, 0),
         checked([] { return SetBatteryStatusCallbackFunc(onBattery); }, 0)},
        {"SetTextCallbackFunc", unchecked([] { return SetTextCallbackFunc(nullptr); }, 0),
         unchecked([] { return SetTextCallbackFunc(onText); }, 0)},
        {"SetBarCodeCallbackFunc", unchecked([] { return SetBarCodeCallbackFunc(nullptr); }, 4),
         unchecked([] { return SetBarCodeCallbackFunc(onBarcode); }, 4)},

        {"IsPenPresent", unchecked([] { return IsPenPresent(nullptr); }, 1),
         unchecked(
             [] {
                 // Starts at 7 to prove that the export writes: without a pen it returns 1, yet
                 // the product must have been set to 0.
                 short id = 7;
                 const int r = IsPenPresent(&id);
                 return id == 0 ? r : 99;
             },
             1)},
        {"GetPenSerialNumber", checked([] { return GetPenSerialNumber(nullptr); }, 1),
         checked(
             [] {
                 char *text = nullptr;
                 const int r = GetPenSerialNumber(&text);
                 // Without a pen the call still succeeds and gives five dashes as the text.
                 const bool dashes = text && std::strcmp(text, "-----") == 0;
                 KorviCoreReleaseString(&text);
                 // Reads as (r != 0 || dashes) ? r : 99. A refusal passes through unchanged, so 2
                 // still reaches the table while uninitialised; only a success with the wrong text
                 // becomes 99.
                 return r != 0 || dashes ? r : 99;
             },
             0)},
        {"GetPenVersion", checked([] { return GetPenVersion(nullptr); }, 1),
         checked(
             [] {
                 char *text = nullptr;
                 const int r = GetPenVersion(&text);
                 const bool dashes = text && std::strcmp(text, "-----") == 0;
                 KorviCoreReleaseString(&text);
                 // Same rule as for the serial number: the text counts only when the call
                 // succeeded.
                 return r != 0 || dashes ? r : 99;
             },
             0)},
        // No USB pen: reported as done, nothing sent or remembered.
        {"EnableInvertBackgroundAutoDetection", checked([] { return EnableInvertBackgroundAutoDetection(0); }, 0),
         checked([] { return EnableInvertBackgroundAutoDetection(1); }, 0)},
        {"GetInvertBackgroundAutoDetection", checked([] { return GetInvertBackgroundAutoDetection(nullptr); }, 1),
         checked(
             [] {
                 char on = 0;
                 const int r = GetInvertBackgroundAutoDetection(&on);
                 // Adding 100 keeps the value apart from the error codes: on gives 101, while a
                 // plain 1 would look like a failed call.
                 return r == 0 ? kValue + on : r;
             },
             kValue + 1)},
        {"ChangePowerDownSettings", checked([] { return ChangePowerDownSettings(0, 0, 501); }, 1),
         checked([] { return ChangePowerDownSettings(10, 20, 300); }, 1)},
        {"SendFEDERequest", unchecked([] { return int(SendFEDERequest(0)); }, 0),
         unchecked([] { return int(SendFEDERequest(0x108)); }, 0)},

        {"CreateScanSettings", checked([] { return CreateScanSettings(nullptr); }, 1),
         checked(
             [] {
                 // The result is kept before the settings are destroyed, so the clean-up can't
                 // change what the table compares.
                 ScanSettings *s = nullptr;
                 const int r = CreateScanSettings(&s);
                 scan_settings_destroy(&s);
                 return r;
             },
             0)},
        {"DestroyScanSettings", checked([] { return DestroyScanSettings(nullptr); }, 0),
         checked(
             [] {
                 ScanSettings *s = scan_settings_create();
                 const int r = DestroyScanSettings(s);
                 // While uninitialised the export returns 2 and leaves the settings to the caller,
                 // so the test has to free them; after a 0 that would free them twice.
                 if (r != 0)
                     scan_settings_destroy(&s); // nothing was freed
                 return r;
                 // clang-format off
         }, 0)},
        {"SetScanSettings", checked([] { return SetScanSettings(nullptr); }, 1),
         checked([] { return withSettings(SetScanSettings); }, 0)},
        getFlag("GetAdjustDeskewForAsianCharacters", GetAdjustDeskewForAsianCharacters),
        setFlag("EnableAdjustDeskewForAsianCharacters", EnableAdjustDeskewForAsianCharacters),
        getFlag("GetLineExtraction", GetLineExtraction),
        setFlag("EnableLineExtraction", EnableLineExtraction),
        setFlag("SetUlResulution", SetUlResulution),
        getFlag("GetRasterFilter", GetRasterFilter),
        setFlag("EnableRasterFilter", EnableRasterFilter),
        getFlag("GetHorizontalScan", GetHorizontalScan),
        setFlag("SetHorizontalScan", SetHorizontalScan),
        {"GetEnforcedScanDirection", checked([] { return withSettings([](ScanSettings *s) { return GetEnforcedScanDirection(s, nullptr); }); }, 1),
         checked([] { return withSettings([](ScanSettings *s) { int d; return GetEnforcedScanDirection(s, &d); }); }, 0)},
        {"SetEnforcedScanDirection", checked([] { return withSettings([](ScanSettings *s) { return SetEnforcedScanDirection(s, 3); }); }, 1),
         checked([] { return withSettings([](ScanSettings *s) { return SetEnforcedScanDirection(s, 2); }); }, 0)},
        getFlag("GetThickness", GetThickness),
        {"SetThickness", checked([] { return SetThickness(nullptr, 8); }, 1),
         checked([] { return withSettings([](ScanSettings *s) { return SetThickness(s, 9); }); }, 0)},
        getFlag("GetSupportLog", GetSupportLog),
        setFlag("EnableSupportLog", EnableSupportLog),
        {"GetBarCode", checked([] { return GetBarCode(0, nullptr); }, 1),
         checked([] { char on = 9; const int r = GetBarCode(0, &on); return r == 0 ? kValue + on : r; }, kValue)},
        {"EnableBarCode", unchecked([] { return EnableBarCode(nullptr, 1); }, 4),
         unchecked([] { return withSettings([](ScanSettings *s) { return EnableBarCode(s, 1); }); }, 4)},

        imageField("GetScanImageBitmapSize", GetScanImageBitmapSize),
        {"WriteScanImageBitmap", checked([] { return withImage([](ScanImage *i) { return WriteScanImageBitmap(i, nullptr, 4096); }); }, 1),
         checked([] { return withImage([](ScanImage *i) { std::vector<uint8_t> b(16 * 2 + 1078); return WriteScanImageBitmap(i, b.data(), int(b.size())); }); }, 0)},
        imageField("GetScanImageRawSize", GetScanImageRawSize),
        {"WriteRawScanImage", checked([] { return withImage([](ScanImage *i) { return WriteRawScanImage(i, nullptr, 4); }); }, 1),
         checked([] { return withImage([](ScanImage *i) { uint8_t b[4]; return WriteRawScanImage(i, b, 4); }); }, 0)},
        imageField("GetScanImageByteWidth", GetScanImageByteWidth),
        imageField("GetScanImageWidth", GetScanImageWidth),
        imageField("GetScanImageHeight", GetScanImageHeight),
        imageField("GetScanImageResolution", GetScanImageResolution),
        imageField("GetScanImageScanDirection", GetScanImageScanDirection),
        imageField("GetScanImageMaxSpeed", GetScanImageMaxSpeed),
        imageField("GetScanImageNumDirectionChange", GetScanImageNumDirectionChange),
        {"DestroyScanImage", checked([] { return DestroyScanImage(nullptr); }, 0),
         checked([] {
                 // clang-format on
                 ScanImage *image = newImage();
                 const int r = DestroyScanImage(image);
                 // The same rule of ownership for images: a refused call leaves the image with its
                 // caller.
                 if (r != 0)
                     scan_image_destroy(&image); // nothing was freed
                 return r;
             },
             0)},

        {"CreatePenData", checked([] { return CreatePenData(nullptr, "ab", 2); }, 1),
         checked(
             [] {
                 PenDataHandle h = nullptr;
                 // Copies a block the library can take. The handle is given back only if one was
                 // made, which is not so while uninitialised.
                 const int r = CreatePenData(&h, buttons().data(), int(buttons().size()));
                 if (h)
                     DestroyPenData(&h);
                 return r;
             },
             0)},
        {"DestroyPenData", checked([] { return DestroyPenData(nullptr); }, 1),
         checked(
             [] {
                 // Made by the internal function, as CreatePenData would refuse while
                 // uninitialised and leave nothing to destroy.
                 PenDataHandle h = korvi::NewPenData();
                 const int r = DestroyPenData(&h);
                 // A refusal leaves the pen data with the caller, so it is freed directly to avoid
                 // a leak.
                 if (r != 0)
                     korvi::FreePenData(h);
                 // Reads as (r == 0 && h) ? 99 : r: success also requires that the caller's handle
                 // was set to null.
                 return r == 0 && h ? 99 : r;
                 // clang-format off
         }, 0)},
        {"PenDataBufferSize", checked([] { int size; return PenDataBufferSize(nullptr, &size); }, 1),
         checked([] {
             PenDataHandle h = korvi::NewPenData();
             (*h)->data = {1, 2, 3};
             int size = 0;
             const int r = PenDataBufferSize(h, &size);
             korvi::FreePenData(h);
             // Three bytes were put in, so the row expects 103; a refusal comes through as its
             // bare code.
             return r == 0 ? kValue + size : r;
         }, kValue + 3)},
        {"WritePenDataToBuffer", checked([] { uint8_t b[4]; return WritePenDataToBuffer(nullptr, b, 4); }, 1),
         checked([] {
                 // clang-format on
                 PenDataHandle h = korvi::NewPenData();
                 (*h)->data = {1, 2, 3};
                 uint8_t b[3] = {};
                 const int r = WritePenDataToBuffer(h, b, 3);
                 korvi::FreePenData(h);
                 // On success the last of the three bytes must have arrived, which shows that the
                 // copy went to the end of the buffer.
                 return r != 0 || b[2] == 3 ? r : 99;
             },
             0)},
        {"ResendPenDataToImageLib", checked([] { return ResendPenDataToImageLib(nullptr); }, 1),
         checked(
             [] {
                 PenDataHandle h = korvi::NewPenData();
                 (*h)->data = buttons();
                 // The export only reads the pen data: the handle is still the test's and is freed
                 // on the next line in both cases.
                 const int r = ResendPenDataToImageLib(h);
                 korvi::FreePenData(h);
                 return r;
             },
             0)},
        {"NumFrameGapsInScan", unchecked([] { return NumFrameGapsInScan(nullptr); }, 0),
         unchecked(
             [] {
                 PenDataHandle h = korvi::NewPenData();
                 (*h)->timeDeltas = {12048, 24096, 24096, 36144};
                 // The deltas are one, two, two and three times 12048. The expected count is 3, as
                 // many as are longer than the first.
                 const int r = NumFrameGapsInScan(h);
                 korvi::FreePenData(h);
                 // The export returns the count itself, not a code, so it is shifted by 100 to
                 // give 103.
                 return kValue + r;
             },
             kValue + 3)},
        // The one export that answers 1 when not initialised.
        {"SendDATBlock",
         {[] { return SendDATBlock(nullptr, 12); }, 1, 1, true},
         {[] { return SendDATBlock(buttons().data(), int(buttons().size())); }, 1, 0, true}},

        {"KorviNestoScanSettings", unchecked([] { return KorviNestoScanSettings(5); }, 1),
         unchecked([] { return KorviNestoScanSettings(0); }, 0)},
        {"SetKorviUVCDebugParams", unchecked([] { return SetKorviUVCDebugParams(0, 0, 0, 0, 0, 0, 0, false); }, 0),
         unchecked([] { return SetKorviUVCDebugParams(1, 0, 0, 0, 0, 0, 1, true); }, 0)},

        bluetooth(
            "InitializeBTPenSupport", [] { return InitializeBTPenSupport(); }, 1),
        bluetooth(
            "UninitializeBTPenSupport", [] { return UninitializeBTPenSupport(); }, 0),
        bluetooth(
            "DisconnectBTPen", [] { return DisconnectBTPen(); }, 0),
        {"PairBTPen", checked([] { return PairBTPen(0, nullptr); }, 1),
         checked([] { return PairBTPen(0x123456789abcULL, L"1234"); }, 1)},
        bluetooth(
            "RemovePair", [] { return RemovePair(0x123456789abcULL); }, 1),
        bluetooth(
            "RemoveConnectedPair", [] { return RemoveConnectedPair(); }, 1),
        {"ChangeBTPIN", checked([] { return ChangeBTPIN(nullptr); }, 1),
         checked(
             [] {
                 // Sixteen bytes, of which the first four are given and the rest are zero.
                 const uint8_t pin[16] = {1, 2, 3, 4};
                 return ChangeBTPIN(pin);
             },
             1)},
        {"PerformInquiry", checked([] { return PerformInquiry(0, nullptr); }, 1),
         checked(
             [] {
                 // Starts at 5 so that the expected 100 proves the count was set to 0 and not
                 // merely left alone.
                 int count = 5;
                 const int r = PerformInquiry(1, &count);
                 return r == 0 ? kValue + count : r;
             },
             kValue)},
        {"GetCurrentBTPenAddress", unchecked([] { return GetCurrentBTPenAddress(nullptr); }, 1),
         unchecked(
             [] {
                 uint64_t a = 7;
                 const int r = GetCurrentBTPenAddress(&a);
                 // No pen is connected, so the result is 1, but the old 7 must have been replaced
                 // by 0.
                 return a == 0 ? r : 99;
             },
             1)},
        {"GetBTPenAddress", checked([] { return GetBTPenAddress(0, nullptr); }, 1),
         checked(
             [] {
                 uint64_t a = 7;
                 const int r = GetBTPenAddress(0, &a);
                 // The address may be touched only once the state check has passed: after a 2 the
                 // 7 must still be there, after any other result it must be 0.
                 return a == (r == 2 ? 7u : 0u) ? r : 99;
             },
             1)},
        bluetooth(
            "DisableBTUntilUSBDisconnect", [] { return DisableBTUntilUSBDisconnect(); }, 1),
        {"GetPenBTStatus", checked([] { return GetPenBTStatus(nullptr); }, 1),
         checked(
             [] {
                 int s = 42;
                 const int r = GetPenBTStatus(&s);
                 // Here the output must stay as it was in every state, unlike the address calls
                 // above which clear theirs.
                 return s == 42 ? r : 99;
             },
             1)},

        {"SetKorviCoreAPILogPath", unchecked([] { return SetKorviCoreAPILogPath(nullptr); }, 1),
         unchecked([folder] { return SetKorviCoreAPILogPath(folder.c_str()); }, 0)},
        {"SetKorviCoreAPILogLevel", unchecked([] { return SetKorviCoreAPILogLevel(2); }, 0),
         unchecked([] { return SetKorviCoreAPILogLevel(0); }, 0)},
        {"SetOcrLanguages", unchecked([] { return SetOcrLanguages(nullptr); }, 2),
         unchecked([] { return SetOcrLanguages("BARCODE"); }, 2)},
        {"SetTreshValues", unchecked([] { return SetTreshValues(); }, 0),
         unchecked([] { return SetTreshValues(); }, 0)},
    };
}

class ExportTable : public CoreTest {
protected:
    // Runs both calls of each row and checks the return code and the log. The caller has to bring
    // the library into the state it names; the text only goes into the failure messages.
    void checkState(const char *state, bool initialised)
    {
        for (const Row &row : rows(folder)) {
            for (const Call *call : {&row.withNull, &row.withReal}) {
                // Told apart by address, since a Call does not know which of the two places it
                // fills.
                const char *args = call == &row.withNull ? "null" : "real";
                // The log grows with every call, so the count is taken before and after and the
                // difference belongs to this call alone. It relies on the log level 0 that the
                // fixture sets.
                const int before = countOf(log(), "KorviCore is not initialized");
                const int result = call->run();
                const int lines = countOf(log(), "KorviCore is not initialized") - before;
                EXPECT_EQ(result, initialised ? call->initialised : call->uninitialised)
                    << row.name << " with " << args << " arguments, " << state;
                // Exactly one line is wanted from a refused call that logs, and none from the
                // others. Logging the refusal twice would fail as well.
                EXPECT_EQ(lines, !initialised && call->logsWhenUninitialised ? 1 : 0)
                    << row.name << " with " << args << " arguments, " << state << ": not-initialised lines";
            }
        }
    }
};

} // namespace

TEST_F(ExportTable, EveryExportInEveryState)
{
    // The fixture leaves initialisation to the test, so this pass runs before the first init. The
    // three passes share one test because each needs the state the previous one left.
    checkState("never initialised", false);
    ASSERT_EQ(init(), 0);
    checkState("initialised", true);
    ASSERT_EQ(UnInitializeKorviCore(), 0);
    // Expects the same answers as the first pass, although the second has since registered
    // callbacks and fed data.
    checkState("after uninitialisation", false);
}

// The two exports without a result.
TEST_F(ExportTable, SupportLogExportsWithoutResult)
{
    // With no return value, the log line is the only sign that the call was refused.
    SetSupportLogCallbackFunc(Host::supportLog);
    EXPECT_EQ(countOf(log(), "KorviCore is not initialized"), 1);

    ASSERT_EQ(init(), 0);
    SupportLogStr("before"); // the support log is off by default
    SupportLogStr(nullptr);
    SetSupportLogCallbackFunc(Host::supportLog);
    // Still the one line from before init: none of the three calls above added another.
    EXPECT_EQ(countOf(log(), "KorviCore is not initialized"), 1);
    ScanSettings *settings = nullptr;
    ASSERT_EQ(CreateScanSettings(&settings), 0);
    // Takes effect by itself; the settings are not passed to SetScanSettings before the next line
    // is logged.
    ASSERT_EQ(EnableSupportLog(settings, 1), 0);
    // The whole file is compared below, so the text is also the proof that "before" and the null
    // were dropped.
    SupportLogStr("host line");
    EXPECT_EQ(
        supportLog(), "[Thread 0x" + [] {
            // At most eight hex digits and the NUL, so 16 bytes are enough.
            char id[16];
            std::snprintf(id, sizeof id, "%x", pal::CurrentThreadId());
            return std::string(id);
        }() + "][SUPPORT] host line\n");
    DestroyScanSettings(settings);
}
