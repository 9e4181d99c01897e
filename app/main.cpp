#include "app/Application.h"
#include "ui/StyleSheet.h"

#include <QApplication>
#include <QMetaType>

#include <string>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Application controller;

    // Signals carrying std::string cross threads queued.
    qRegisterMetaType<std::string>("std::string");

    StyleSheet::apply();

    return app.exec();
}
