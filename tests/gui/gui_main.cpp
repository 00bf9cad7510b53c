// Runs the window tests, one QTest class after another, on one QApplication. The windows draw
// on the offscreen platform (ctest sets QT_QPA_PLATFORM=offscreen). Test functions named on the
// command line run in the class that has them; the other classes are skipped.

#include <QApplication>
#include <QMetaMethod>
#include <QObject>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

namespace qinghe::test {
std::unique_ptr<QObject> make_main_window_test();
std::unique_ptr<QObject> make_advertisement_test();
std::unique_ptr<QObject> make_tray_test();
std::unique_ptr<QObject> make_small_window_test();
} // namespace qinghe::test

namespace {

struct Arguments {
    QStringList options;   // with their values, in order
    QStringList functions; // "function" or "function:data tag"
};

// Splits the command line into QTest's options and the test functions named.
Arguments split_arguments(const QStringList& arguments) {
    Arguments split;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith('-')) {
            split.functions << argument;
            continue;
        }
        split.options << argument;
        // Options with a value take the next argument along.
        static const QStringList with_value{"-o",          "-maxwarnings", "-eventdelay",
                                            "-keydelay",   "-mousedelay",  "-platform",
                                            "-maxwarnings"};
        if (with_value.contains(argument) && i + 1 < arguments.size()) {
            split.options << arguments[++i];
        }
    }
    return split;
}

bool has_function(const QObject& test, const QString& name) {
    const QMetaObject* meta = test.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (QString::fromLatin1(meta->method(i).name()) == name) {
            return true;
        }
    }
    return false;
}

// Runs one class with the options and those of the named functions it has; -1 when it has
// none of them (it is then skipped).
int run(QObject& test, const QString& program, const Arguments& arguments) {
    QStringList own{program};
    own << arguments.options;
    bool any = arguments.functions.isEmpty();
    for (const QString& function : arguments.functions) {
        if (has_function(test, function.section(':', 0, 0))) {
            own << function;
            any = true;
        }
    }
    if (!any) {
        return -1;
    }
    std::vector<QByteArray> storage;
    for (const QString& argument : own) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return QTest::qExec(&test, static_cast<int>(storage.size()), argv.data());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Closing a test's window must never end the run.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QCoreApplication::arguments();
    const Arguments split = split_arguments(arguments);

    const std::vector<std::function<std::unique_ptr<QObject>()>> makers{
        qinghe::test::make_main_window_test, qinghe::test::make_advertisement_test,
        qinghe::test::make_tray_test, qinghe::test::make_small_window_test};
    int failed = 0;
    for (const auto& make : makers) {
        const std::unique_ptr<QObject> test = make();
        if (run(*test, arguments.first(), split) > 0) {
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
