// Test program of the recognition: a QGuiApplication for the fonts that render
// the test images. No window is shown, so the minimal platform with fonts
// serves (the offscreen one leaves its screen behind at exit).
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
