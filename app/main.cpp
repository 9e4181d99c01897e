#include "app/Application.h"
#include "app/DebugLog.h"
#include "app/LaunchOptions.h"
#include "ui/StyleSheet.h"

#include <QApplication>
#include <QMetaType>

#include <iostream>
#include <string>
#include <vector>

namespace {

// Whether Qt can reach a display: without one QApplication would end the program with a
// message about platform plug-ins.
bool displayAvailable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true; // offscreen, vnc, ...: Qt is told where to draw
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    const LaunchOptions options = LaunchOptions::parse(arguments);
    if (options.help) {
        std::cout << LaunchOptions::usage();
        return 0;
    }
    if (options.version) {
        std::cout << "velmora " << VELMORA_VERSION << std::endl;
        return 0;
    }
    DebugLog::enable(options.verbose);
    if (!displayAvailable()) {
        std::cerr << "velmora: no graphical display is available (DISPLAY and WAYLAND_DISPLAY are not set); Velmora's "
                     "windows need one. On a terminal, use velmora-cli (velmora-cli --help)."
                  << std::endl;
        return 1;
    }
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
