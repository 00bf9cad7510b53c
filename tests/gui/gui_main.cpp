// Runs the window tests, one QTest class after another, on one QApplication. The windows draw
// on the offscreen platform (ctest sets QT_QPA_PLATFORM=offscreen). Test functions named on the
// command line run in the class that has them; the other classes are skipped.

#include <QApplication>
#include <QMetaMethod>
#include <QObject>
#include <QTest>
#include <algorithm>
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

// The test functions named in the arguments (those not starting with "-"), without a data tag.
QStringList named_functions(const QStringList& arguments) {
    QStringList names;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith('-')) {
            // Options with a value: skip the value too.
            if (argument == "-o" || argument == "-maxwarnings" || argument == "-eventdelay" ||
                argument == "-keydelay" || argument == "-mousedelay" || argument == "-platform") {
                ++i;
            }
            continue;
        }
        names << argument.section(':', 0, 0);
    }
    return names;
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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Closing a test's window must never end the run.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QCoreApplication::arguments();
    const QStringList wanted = named_functions(arguments);

    const std::vector<std::function<std::unique_ptr<QObject>()>> makers{
        qinghe::test::make_main_window_test, qinghe::test::make_advertisement_test,
        qinghe::test::make_tray_test, qinghe::test::make_small_window_test};
    int failed = 0;
    for (const auto& make : makers) {
        const std::unique_ptr<QObject> test = make();
        if (!wanted.isEmpty() &&
            std::none_of(wanted.begin(), wanted.end(),
                         [&](const QString& name) { return has_function(*test, name); })) {
            continue;
        }
        if (QTest::qExec(test.get(), argc, argv) != 0) {
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
