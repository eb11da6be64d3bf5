#pragma once

#include "engine/events.h"
#include "engine/state.h"
#include "engine/status.h"
#include "engine/store/archive_store.h"
#include "engine/timers/timer_registry.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/ui/application.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "platform/workspace/desktop_picture.h"
#include "platform/workspace/file_backend.h"
#include "shell/app_delegate.h"
#include "shell/open_url.h"
#include "shell/view_controller.h"
#include "tests/platform/apps/app_sandbox.h"
#include "tests/support/fake_image_service.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace veloran::test {

// The shell against real parts, in a sandbox: temporary XDG folders, a copy
// of the bundle whose programs are the probe (for Veloran) and the built
// Quillet, the storyboard and video of the build, the fake image service,
// the virtual clock, a desktop picture file, a reachability monitor whose
// answer the test sets, and a recorder in place of the browser.
class ShellTest : public ::testing::Test {
protected:
    static constexpr const char* kHelper = "Com.Pondrake.Quillet";
    static constexpr const char* kIndexStamp = "20190515024000";

    void SetUp() override
    {
        ensureQtApp();
        shell::registerShellClasses();
        layOutBundle();
        ::setenv("VELORAN_INDEX_URL", service.indexURL().c_str(), 1);
        ::setenv("VELORAN_TILE_BASE", service.tileBase().c_str(), 1);
        ::setenv("VELORAN_UPDATE_URL", service.updatePageURL().c_str(), 1);
        desktopFile = sandbox.root() + "/desktop.jpg";
        workspace::setDesktopBackend(std::make_shared<workspace::FileBackend>(desktopFile));
        shell::setURLOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        probeQueue = dispatch::makeSerialQueue();
        shell::ViewController::setReachabilityFactory([this] {
            net::Reachability::Options options;
            options.probe = [this](const std::string&) { return reachable.load(); };
            options.probeQueue = probeQueue;
            return net::Reachability::create("probe.example", options);
        });
        app = std::make_unique<ui::Application>(argc, argv);
        // The index's image counts as fetched by an earlier run, so that a
        // check ends with its status instead of a download.
        put("SDPSCLast", std::string(kIndexStamp));
    }

    void TearDown() override
    {
        for (ui::Window* w : ui::Window::all())
            w->close();
        pump();
        shell::setURLOpener(nullptr);
        shell::ViewController::setReachabilityFactory(nullptr);
        foundation::Bundle::setMainForTesting("");
    }

    void layOutBundle()
    {
        bundle = sandbox.root() + "/Apps/Veloran.app";
        const std::string built = builtVeloranBundle();
        AppSandbox::makeBundle(bundle, std::nullopt, probeProgram(), "Veloran");
        std::filesystem::copy_file(built + "/Contents/Info.plist", bundle + "/Contents/Info.plist");
        std::filesystem::create_directory_symlink(built + "/Contents/Resources", bundle + "/Contents/Resources");
        const std::string quillet = bundle + "/Contents/Library/LoginItems/Quillet.app";
        AppSandbox::makeBundle(quillet, std::nullopt, builtQuilletBundle() + "/Contents/MacOS/Quillet", "Quillet");
        std::filesystem::copy_file(builtQuilletBundle() + "/Contents/Info.plist", quillet + "/Contents/Info.plist");
        foundation::Bundle::setMainForTesting(bundle);
    }

    // Main-queue work and Qt's own events, until both are quiet.
    void pump()
    {
        for (int round = 0; round < 4; ++round) {
            loop.runUntilIdle();
            // Timers due now (a first tick "at once") fire only as time moves.
            loop.advance(dispatch::Duration::zero());
            QCoreApplication::processEvents();
        }
    }

    // The storyboard's main window, as the reopen makes it.
    std::shared_ptr<ui::WindowController> openMainWindow()
    {
        auto wc = ui::Storyboard::named(QStringLiteral("Main")).instantiateInitialController();
        if (wc && wc->window())
            wc->window()->makeKeyAndOrderFront();
        pump();
        return wc;
    }

    shell::ViewController& main() const { return *shell::mainViewController(); }

    std::string library() const { return sandbox.root() + "/data/Com.Pondrake.Tessmor/Library"; }
    std::string path(const std::string& name) const { return library() + "/" + name; }
    bool exists(const std::string& name) const { return foundation::fileExists(path(name)); }
    void put(const std::string& name, const ArchiveValue& value)
    {
        foundation::createDirectory(library());
        ASSERT_TRUE(foundation::archiveRootObjectToFile(value, path(name)));
    }
    std::optional<ArchiveValue> read(const std::string& name) const
    {
        return foundation::unarchiveObjectWithFile(path(name));
    }
    // Archive writes run on a background queue.
    std::optional<ArchiveValue> readWhenWritten(const std::string& name)
    {
        loop.runUntil([&] { return exists(name); }, std::chrono::seconds(5));
        loop.runUntilIdle();
        return read(name);
    }
    std::string autostartEntry() const { return sandbox.root() + "/config/autostart/Com.Pondrake.Quillet.desktop"; }

    AppSandbox sandbox;
    dispatch::ManualLoop loop;
    FakeImageService service;
    std::string bundle;
    std::string desktopFile;
    std::vector<QUrl> opened;
    std::atomic<bool> reachable{true};
    std::shared_ptr<dispatch::Queue> probeQueue;
    int argc = 1;
    char name[8] = "veloran";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<ui::Application> app;
};

} // namespace veloran::test
