// The QApplication of a gui test program, made before its first test. The
// tests run on the offscreen platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "tests/support/QtTestApp.h"

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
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

std::vector<std::string> keptMessages;
QtMessageHandler handlerBefore = nullptr;

}  // namespace

testing_support::QtMessagesKept::QtMessagesKept() {
    keptMessages.clear();
    handlerBefore = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { keptMessages.push_back(text.toStdString()); });
}

testing_support::QtMessagesKept::~QtMessagesKept() { qInstallMessageHandler(handlerBefore); }

const std::vector<std::string>& testing_support::QtMessagesKept::messages() const { return keptMessages; }

namespace {

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
