#include <QApplication>
#include <gtest/gtest.h>

// Every test program runs with a Qt application object, headless unless the
// caller chose a display platform. The account service is asked on loopback,
// where nothing answers unless a test starts a service of its own.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TESSEL_API_V1"))
        qputenv("TESSEL_API_V1", "http://127.0.0.1:9/v1/");
    if (qEnvironmentVariableIsEmpty("TESSEL_API_V2"))
        qputenv("TESSEL_API_V2", "http://127.0.0.1:9/v2/");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
