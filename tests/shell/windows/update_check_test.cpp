/*
 * Tests the update check from the HTTP answer to the screen: the announcement is read against the
 * running version, the button slides in, and the Update reminder window may appear. The fixture
 * serves the page from FakeImageService, attaches the main dispatch queue to Qt's loop so
 * HttpClient callbacks arrive while waitFor pumps events, and parks a test button in a 540×600
 * host. check() fetches the page and hands the answer to shell::handleUpdatePage. Results are read
 * from the button's frame, from the shown Update windows and, for reminders, from the DTP archive
 * in the temporary Library.
 */
#include "platform/dispatch/main_loop.h"
#include "platform/net/http_client.h"
#include "platform/ui/animation.h"
#include "platform/ui/animation_clock.h"
#include "platform/ui/view.h"
#include "shell/update_check.h"
#include "shell/view_controller.h"
#include "tests/shell/windows/windows_fixture.h"
#include "tests/support/fake_image_service.h"

#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

using namespace veloran;
using test::FakeImageService;
using Fault = FakeImageService::Fault;

// The parked frame is as wide as its x is negative (x −116, width 116), so the button lies just
// off the host's left edge; sliding in moves x to −1.
const Rect kParked(-116, 419, 116, 30);

class UpdateCheckTest : public test::WindowsTest {
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        // Without this, HttpClient callbacks posted to the main queue would never run while
        // waitFor processes Qt events.
        dispatch::attachMainQueueToQtEventLoop();
        host = std::make_unique<QWidget>();
        host->resize(540, 600);
        button = new ui::Button(host.get());
        // Every case resets the button to this frame before the check, so slid() only reports a
        // move made by that check.
        ui::setFrame(button, kParked);
    }

    // Fetches the page from the fake service and hands the answer to the
    // check, as the launch does, with the test's button to slide.
    void check()
    {
        // The answer is filled in by the callback; waitFor keeps the Qt loop turning until it
        // arrives, or until five seconds pass.
        std::optional<net::HttpResponse> answer;
        net::HttpClient::shared().get(service.updatePageURL(),
                                      [&](const net::HttpResponse& response) { answer = response; });
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
        shell::handleUpdatePage(*answer, nullptr, button);
    }

    void writeDTP(const foundation::ArchiveValue& value)
    {
        ASSERT_TRUE(foundation::archiveRootObjectToFile(value, library.path("DTP")));
    }

    // The slide is judged by its target frame alone: x −1 with the parked y and size.
    bool slid() const { return ui::frame(button) == Rect(-1, 419, 116, 30); }

    FakeImageService service;
    std::unique_ptr<QWidget> host;
    ui::Button* button = nullptr;
};

TEST_F(UpdateCheckTest, PagesAgainstTheRunningVersion)
{
    struct Case {
        const char* name;
        std::string page;
        std::optional<Fault> fault;
        std::optional<foundation::ArchiveValue> dtp;
        bool slides;
        bool opensWindow;
    };
    const std::string newer = "<html><body><p>最新版本 1.1</p></body></html>";
    // A row slides the button only when the page answers 200 with valid UTF-8 and its first
    // announcement differs from "最新版本 1.0". The window also opens unless DTP holds the string
    // "1.0"; "0.9", a Boolean or a missing DTP leave it free to open.
    const Case cases[] = {
        {"current", "<html><body><p>最新版本 1.0</p></body></html>", {}, {}, false, false},
        {"newer", newer, {}, {}, true, true},
        {"trailing space", "<p>最新版本 1.0 </p>", {}, {}, true, true},
        {"upper-case end marker", "<p>最新版本 1.0</P>", {}, {}, false, false},
        {"two announcements, current first", "<p>最新版本 1.0</p><p>最新版本 1.1</p>", {}, {}, false, false},
        {"two announcements, newer first", "<p>最新版本 1.1</p><p>最新版本 1.0</p>", {}, {}, true, true},
        {"no end marker", "<p>最新版本 1.1", {}, {}, false, false},
        {"no marker", "<p>Veloran 1.1</p>", {}, {}, false, false},
        {"empty body", "", {}, {}, false, false},
        {"white space only", " \r\n\t\n ", {}, {}, false, false},
        {"not UTF-8", "<p>最新版本 1.1</p>\xff\xfe", {}, {}, false, false},
        {"status 404", "", Fault::respond(404, newer), {}, false, false},
        {"status 500", "", Fault::respond(500, newer), {}, false, false},
        {"dropped connection", "", Fault::drop(), {}, false, false},
        {"reminder declined", newer, {}, std::string("1.0"), true, false},
        {"declined for another version", newer, {}, std::string("0.9"), true, true},
        {"DTP holding a Boolean", newer, {}, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.setUpdatePage(c.page);
        // A fault set for the page path would otherwise carry over into the next row, since faults
        // stay until they are cleared.
        if (c.fault)
            service.setFault(FakeImageService::kUpdatePagePath, *c.fault);
        else
            service.clearFault(FakeImageService::kUpdatePagePath);
        if (c.dtp)
            writeDTP(*c.dtp);
        // The frame is reset here because the previous row may have slid the button.
        ui::setFrame(button, kParked);

        check();

        EXPECT_EQ(slid(), c.slides);
        EXPECT_EQ(shownWindows("Update").size(), c.opensWindow ? 1u : 0u);
        // The reminder windows are closed and DTP is removed, so the next row starts with no
        // window shown and no declined version.
        for (ui::Window* w : shownWindows("Update"))
            w->close();
        QCoreApplication::processEvents();
        std::remove(library.path("DTP").c_str());
    }
}

// A DTP file that is not a keyed archive counts as no declined version: the button slides and the
// reminder still opens.
TEST_F(UpdateCheckTest, UnreadableDTPDoesNotHoldTheWindowBack)
{
    ASSERT_TRUE(foundation::writeFileAtomically(library.path("DTP"), "not a keyed archive"));
    service.setUpdatePage("<p>最新版本 1.1</p>");
    check();
    EXPECT_TRUE(slid());
    EXPECT_EQ(shownWindows("Update").size(), 1u);
}

// The manual animation clock holds the slide still, so its progress can be read at fixed times.
TEST_F(UpdateCheckTest, ButtonSlidesToItsPlaceOverOneSecond)
{
    ui::ManualAnimationClock clock;
    service.setUpdatePage("<p>最新版本 1.1</p>");
    check();
    // The model frame is the target at once; the screen follows over 1.0 s.
    EXPECT_EQ(ui::frame(button), Rect(-1, 419, 116, 30));
    // Before the clock moves, the presentation frame still shows the parked x; only the model
    // frame has moved.
    EXPECT_EQ(ui::presentationFrame(button).x(), -116);
    clock.advance(0.5);
    EXPECT_GT(ui::presentationFrame(button).x(), -116);
    EXPECT_LT(ui::presentationFrame(button).x(), -1);
    EXPECT_EQ(ui::presentationFrame(button).y(), 419);
    // At 0.95 s the slide is still running; after 1.05 s it is over and the presentation frame
    // equals the target.
    clock.advance(0.45);
    EXPECT_TRUE(ui::isFrameAnimating(button));
    clock.advance(0.1);
    EXPECT_FALSE(ui::isFrameAnimating(button));
    EXPECT_EQ(ui::presentationFrame(button), Rect(-1, 419, 116, 30));
}

// The two reminder buttons are clicked in turn, each followed by another check, to show what each
// one leaves for the next launch.
TEST_F(UpdateCheckTest, ReminderWindowButtonsDecideTheNextLaunch)
{
    service.setUpdatePage("<p>最新版本 1.1</p>");
    // "Next time" stores nothing: the window comes again.
    check();
    auto shown = shownWindows("Update");
    ASSERT_EQ(shown.size(), 1u);
    buttonFor(*shown.front()->controller(), "下次提醒:")->click();
    waitForArchiveWrites();
    // The "next time" click stored no DTP, so this second check opens the window again.
    check();
    shown = shownWindows("Update");
    ASSERT_EQ(shown.size(), 1u);
    // "Never again" keeps it away, while the button still slides in.
    buttonFor(*shown.front()->controller(), "不再提醒:")->click();
    waitForArchiveWrites();
    ui::setFrame(button, kParked);
    check();
    EXPECT_TRUE(shownWindows("Update").empty());
    EXPECT_TRUE(slid());
}

} // namespace

namespace {

// A bundle that holds the built Info.plist and storyboard and no programs,
// so that the main window's own launch and login-item calls start nothing.
std::string makeBundleWithoutPrograms(const std::string& root)
{
    const std::string bundle = root + "/Veloran.app";
    const std::string built = VELORAN_BUILD_DIR "/Veloran.app/Contents";
    std::filesystem::create_directories(bundle + "/Contents/Resources");
    std::filesystem::copy_file(built + "/Info.plist", bundle + "/Contents/Info.plist");
    // Only the storyboard is linked into Resources, so the bundle can be instantiated while having
    // no programs to start.
    std::filesystem::create_directory_symlink(built + "/Resources/Main.storyboard",
                                              bundle + "/Contents/Resources/Main.storyboard");
    return bundle;
}

// Runs the real launch path with no test button: startUpdateCheck fetches the page once, slides
// the main view controller's 更新按键 from its parked x to −1 at the same size, and shows the reminder
// at level 1000.
TEST_F(UpdateCheckTest, LaunchCheckSlidesTheMainWindowsButtonAndRaisesTheReminder)
{
    foundation::Bundle::setMainForTesting(makeBundleWithoutPrograms(library.root()));
    shell::registerShellClasses();
    // The factory returns nullptr, so the main window gets no reachability monitor in this test.
    shell::ViewController::setReachabilityFactory([] { return nullptr; });
    auto main = ui::Storyboard::named("Main").instantiateInitialController();
    ASSERT_TRUE(main && shell::mainViewController());
    QWidget* mainButton = shell::mainViewController()->更新按键;
    const Rect parked = ui::frame(mainButton);
    ASSERT_EQ(parked.x(), -116);

    service.setUpdatePage("<p>最新版本 1.1</p>");
    // startUpdateCheck reads the page URL from this variable, so it must be set before the call.
    qputenv("VELORAN_UPDATE_URL", QByteArray::fromStdString(service.updatePageURL()));
    shell::startUpdateCheck(nullptr);
    ASSERT_TRUE(waitFor([] { return !shownWindows("Update").empty(); }));

    EXPECT_EQ(service.requestCount(FakeImageService::kUpdatePagePath), 1u);
    // Only x changes; the width and height are kept from the storyboard's parked frame.
    EXPECT_EQ(ui::frame(mainButton), Rect(-1, 419, parked.width(), parked.height()));
    EXPECT_EQ(shownWindows("Update").front()->level(), 1000);
    // WindowsTest's TearDown resets the URL opener but not this factory, so the test resets it
    // itself.
    shell::ViewController::setReachabilityFactory(nullptr);
}

} // namespace
