// qinghe: the desktop program. Reads its command line, settles where its files live, makes sure
// it is the only copy on that folder, and runs the main window until the exit sequence ends it.

#include "http/endpoint_settings.h"
#include "platform/app_look.h"
#include "platform/desktop_program.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "shell/command_line.h"
#include "shell/data_folder.h"
#include "shell/event_log.h"
#include "shell/interrupt_watcher.h"
#include "shell/program_settings.h"
#include "shell/restart_script.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMetaObject>
#include <QStandardPaths>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

/// Where an interrupt (SIGINT, SIGTERM), taken on the watcher's thread, asks the program to
/// exit. The mutex keeps the program from going away while a request is being queued for it.
struct InterruptTarget {
    std::mutex mutex;
    qinghe::DesktopProgram* program = nullptr; ///< null before it exists and once it has ended
    bool interrupted = false;                  ///< an interrupt came before the program existed
};
InterruptTarget interrupt_target;

void ask_to_exit(qinghe::DesktopProgram* program) {
    QMetaObject::invokeMethod(program, &qinghe::DesktopProgram::exit_program, Qt::QueuedConnection);
}

void on_interrupt() {
    const std::lock_guard lock(interrupt_target.mutex);
    interrupt_target.interrupted = true;
    if (interrupt_target.program != nullptr) {
        ask_to_exit(interrupt_target.program);
    }
}

/// Points interrupts at `program` (null: at nothing); an interrupt that came earlier is
/// passed on at once.
void aim_interrupts(qinghe::DesktopProgram* program) {
    const std::lock_guard lock(interrupt_target.mutex);
    interrupt_target.program = program;
    if (program != nullptr && interrupt_target.interrupted) {
        ask_to_exit(program);
    }
}

/// Tells the user why the program cannot start: on standard error, and in a message box when
/// there is a screen to show it on.
void report_start_failure(const std::string& message) {
    std::cerr << "qinghe: " << message << '\n';
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        qinghe::show_message(nullptr, QString::fromStdString(message), qinghe::MessageButtons::ok);
    }
}

std::optional<std::string> environment_value(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const qinghe::CommandLine command_line = qinghe::parse_command_line(arguments);
    if (!command_line.error.empty()) {
        std::cerr << "qinghe: " << command_line.error << '\n' << qinghe::desktop_usage << '\n';
        return exit_usage;
    }
    if (command_line.show_help) {
        std::cout << qinghe::desktop_usage << '\n';
        return 0;
    }
    if (command_line.show_version) {
        std::cout << "qinghe " << QINGHE_VERSION << '\n';
        return 0;
    }

    // Before any other thread, so that every thread inherits the blocked signals.
    qinghe::InterruptWatcher interrupts(on_interrupt);

    QApplication application(argc, argv);
    qinghe::prepare_application(QStringLiteral(QINGHE_VERSION));

    // Paths in the program are UTF-8; on Windows argv and getenv give the ANSI code page, so the
    // paths are taken again from Qt, which reads them as Unicode.
    std::vector<std::string> utf8_arguments;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        utf8_arguments.push_back(argument.toStdString());
    }
    const qinghe::CommandLine paths = qinghe::parse_command_line(utf8_arguments);
    const qinghe::DataFolder data_folder = qinghe::choose_data_folder(
        paths.data_dir, environment_value("QINGHE_DATA_DIR"),
        QCoreApplication::applicationDirPath().toStdString(),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString());
    if (!data_folder.ok()) {
        report_start_failure(data_folder.error);
        return exit_failure;
    }

    qinghe::DesktopSettings settings;
    settings.data_folder = data_folder.path;
    settings.speech_deadline_ms =
        qinghe::read_speech_deadline_ms(qinghe::settings_path(data_folder.path));
    settings.tell_user = [](const QString& message) {
        report_start_failure(message.toStdString());
    };
    std::string error;
    if (!qinghe::configure_endpoints(paths.endpoints_file, settings.endpoints, error)) {
        report_start_failure(error);
        return exit_failure;
    }

    settings.restart.program_path = QCoreApplication::applicationFilePath().toStdString();
    settings.restart.arguments = qinghe::restart_arguments(paths.endpoints_file, data_folder.path,
                                                           QDir::currentPath().toStdString());
#ifdef _WIN32
    settings.restart.script_path =
        QCoreApplication::applicationDirPath().toStdString() + "/Restart.bat";
#else
    settings.restart.script_path = data_folder.path + "/Restart.sh";
#endif

    // A copy that restarts itself may still be on its way out when this one starts.
    const bool restarting =
        qinghe::read_restart_flag(qinghe::settings_path(data_folder.path)) == "1";
    constexpr int restart_lock_wait_ms = 20000;
    qinghe::SingleInstance instance(QString::fromStdString(data_folder.path));
    if (!instance.acquire(restarting ? restart_lock_wait_ms : 0)) {
        if (instance.ask_running_to_show()) {
            std::cerr << "qinghe: already running on " << data_folder.path
                      << "; its window was brought to the front\n";
            return 0;
        }
        report_start_failure("青禾微信收款监控已在运行（" + data_folder.path + "）");
        return exit_failure;
    }

    qinghe::EventLog log(data_folder.path + "/qinghe.log");
    qinghe::DesktopProgram program(std::move(settings), log);
    QObject::connect(&instance, &qinghe::SingleInstance::show_requested, &program,
                     &qinghe::DesktopProgram::show_window);
    QObject::connect(&program, &qinghe::DesktopProgram::finished, &application,
                     [](int code) { QCoreApplication::exit(code); });
    aim_interrupts(&program);
    program.start();
    const int code = QApplication::exec();
    aim_interrupts(nullptr);
    return code;
}
