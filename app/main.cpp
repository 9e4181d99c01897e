#include "app/Application.h"
#include "ui/StyleSheet.h"

#include <QApplication>
#include <QMetaType>

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Application controller;

    // Signals carrying std::string cross threads queued.
    qRegisterMetaType<std::string>("std::string");

    StyleSheet::apply();

    // A later process hands its command to the running one and ends. Registering at once
    // (rather than after the update check) makes two processes that start together agree
    // on exactly one first instance; the other forwards its command.
    // A channel that cannot be used never ends the program: it then runs as the first (and
    // only) instance and says why.
    bool forward = false;
    try {
        forward = controller.channel().IsAnotherInstanceRunning() || !controller.channel().RegisterRunningPid();
    } catch (const std::exception& error) {
        std::cerr << "velmora: " << error.what() << "; running without the command channel" << std::endl;
    }
    if (forward) {
        try {
            controller.SendArguments(Application::processArguments());
        } catch (const InstanceChannel::CommandTooLarge& error) {
            std::cerr << "velmora: " << error.what() << " (too many or too long paths)" << std::endl;
            return 2;
        } catch (const std::exception& error) {
            std::cerr << "velmora: " << error.what() << std::endl;
            return 2;
        }
        return 0;
    }

    // With no update to install the updater asks for the login at once; otherwise its
    // download dialog comes first and the sign-in waits.
    controller.updater().Start();

    return app.exec();
}
