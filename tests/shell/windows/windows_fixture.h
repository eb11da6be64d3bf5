#pragma once

// Shared set-up of the window tests: a Qt application on the offscreen
// platform, a temporary Library folder, the built bundle's storyboard, the
// three window classes, a recorder in place of the browser and fresh events.

#include "engine/events.h"
#include "engine/store/archive_store.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/ui/controls.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/window.h"
#include "shell/open_url.h"
#include "shell/secondary_windows.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_library.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veloran::test {

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQtApp();
        foundation::Bundle::setMainForTesting(VELORAN_BUILD_DIR "/Veloran.app");
        shell::registerSecondaryWindows();
        shell::setURLOpener([this](const QUrl& url) {
            opened.push_back(url.toString().toStdString());
            return true;
        });
        clearSentEvents();
    }
    void TearDown() override
    {
        shell::setURLOpener(nullptr);
        for (ui::Window* w : ui::Window::all())
            w->close();
        QCoreApplication::processEvents();
    }

    // The visible windows made from the scene `identifier`.
    static std::vector<ui::Window*> shownWindows(const QString& identifier)
    {
        std::vector<ui::Window*> shown;
        for (ui::Window* w : ui::Window::all())
            if (auto controller = w->controller();
                controller && controller->identifier() == identifier && w->isVisible())
                shown.push_back(w);
        return shown;
    }

    // The button of a scene that sends `action`.
    static ui::Button* buttonFor(const ui::WindowController& controller, const QString& action)
    {
        for (auto* button : controller.window()->widget()->findChildren<ui::Button*>())
            if (button->property("action").toString() == action)
                return button;
        return nullptr;
    }

    // Archive writes land in call order: once a later write is on disk, every
    // earlier one is too.
    void waitForArchiveWrites()
    {
        const std::string probe = "windows-test-probe";
        std::remove(library.path(probe).c_str());
        saveArchive(std::string("x"), probe, "", library.library() + "/");
        waitFor([&] { return foundation::fileExists(library.path(probe)); });
    }

    static bool waitFor(const std::function<bool()>& done, int milliseconds = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < milliseconds) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        return done();
    }

    std::optional<std::string> dtp() const
    {
        const auto value = foundation::unarchiveObjectWithFile(library.path("DTP"));
        if (!value || !std::holds_alternative<std::string>(*value))
            return std::nullopt;
        return std::get<std::string>(*value);
    }

    TempLibrary library;
    std::vector<std::string> opened;
};

} // namespace veloran::test
