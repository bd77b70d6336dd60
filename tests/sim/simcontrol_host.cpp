// A small host of the pen library, as the tray program holds it: it
// initialises the library on its main thread, registers its callbacks,
// pumps the library's messages from a Qt event loop and prints one line per
// callback. It ends when its standard input closes.
//
//   simcontrol_host LOGFOLDER
//
// Lines: "ready", "connect N", "media N", "button B S", "battery L 0|1",
// "start", "stop", "image STATUS WIDTHxHEIGHT", "bye"; and "version V" (the
// pen's version) for each line "version" on its standard input.
#include "KorviCore.h"
#include "corestate.h"

#include "pal/qtpump.h"
#include "pal/sharedmemory.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::mutex printLock;

void say(const std::string &line)
{
    std::lock_guard lock(printLock);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void onConnect(int event)
{
    say("connect " + std::to_string(event));
}
void onMedia(int event)
{
    say("media " + std::to_string(event));
}
void onButton(uint8_t button, uint8_t state)
{
    say("button " + std::to_string(button) + " " + std::to_string(state));
}
void onBattery(uint32_t level, bool charging)
{
    say("battery " + std::to_string(level) + " " + (charging ? "1" : "0"));
}
int onStart()
{
    say("start");
    return 1;
}
void onStop(int)
{
    say("stop");
}
int onImage(ScanImage *image, int, int status)
{
    int width = 0, height = 0;
    GetScanImageWidth(image, &width);
    GetScanImageHeight(image, &height);
    say("image " + std::to_string(status) + " " + std::to_string(width) + "x" + std::to_string(height));
    DestroyScanImage(image);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        SetKorviCoreAPILogPath(argv[1]);
    SetKorviCoreAPILogLevel(0);
    // A guard block of its own, so that it never meets another holder.
    const std::string guard = "korvi-simctl-host-" + std::to_string(::getpid());
    korvi::test::UseGuardName(guard);
    char holder[50] = {};
    const int result = InitializeKorviCore("1.2.6.0", "simctl host", holder);
    if (result != 0) {
        say("init failed " + std::to_string(result) + " " + holder);
        pal::SharedMemory::Remove(guard);
        return 1;
    }
    SetPenConnectCallbackFunc(onConnect);
    SetMediaChangeCallbackFunc(onMedia);
    SetButtonCallbackFunc(onButton);
    SetBatteryStatusCallbackFunc(onBattery);
    SetScanStartCallbackFunc(onStart);
    SetScanStopCallbackFunc(onStop);
    SetScanImageCallbackFunc(onImage);
    pal::InstallQtMessagePump(&app);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string command;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0) {
            input.setEnabled(false);
            app.quit();
        } else if (c != '\n') {
            command += c;
        } else {
            if (command == "version") {
                char *version = nullptr;
                GetPenVersion(&version);
                say(std::string("version ") + (version ? version : "?"));
                KorviCoreReleaseString(&version);
            }
            command.clear();
        }
    });
    say("ready");
    app.exec();
    UnInitializeKorviCore();
    pal::SharedMemory::Remove(guard);
    say("bye");
    return 0;
}
