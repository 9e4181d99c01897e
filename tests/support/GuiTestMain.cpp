// main() for GoogleTest programs that drive real Qt widgets: a QApplication exists for the
// whole run (offscreen unless a display is chosen) and std::string is a queued-signal type,
// as in the program itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaType>

#include <string>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qRegisterMetaType<std::string>("std::string");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
