// The QApplication of a gui test program, made before its first test. The
// tests run on the offscreen platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QtMessageHandler previous = nullptr;

// The offscreen platform cannot shape windows; it says so for every mask set.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support setting window masks")))
        return;
    if (previous)
        previous(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(message));
}

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        previous = qInstallMessageHandler(QuietHandler);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "gui-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

}  // namespace

// ThreadSanitizer cannot see Qt's own locks (Qt is not built with it), so
// every hand-over through Qt's event queue would look like a race; our own
// races are still reported. Read by ThreadSanitizer builds only.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so.6\n"
           "race:libQt6Gui.so.6\n"
           "race:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6Core.so.6\n";
}

namespace {

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
