/*
 * Loads the project's Main.storyboard and checks each scene's controls, outlets, load order,
 * action and segue wiring, and controller lifetime. The fixture registers the test controller
 * classes before each test, so scenes build MainController and ChromeController from the class
 * names they use, and every window is closed afterwards. namesIn gathers the action or segue names
 * that a scene gives its buttons and menu actions, and the tests compare those names as sets.
 */
#include "platform/ui/storyboard.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/test_classes.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMainWindow>
#include <QSet>

namespace veloran::ui {
namespace {

using test::MainController;

class StoryboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureQtApp();
        test::registerTestClasses();
        test::events().clear();
    }
    void TearDown() override
    {
        for (Window* w : Window::all())
            w->close();
        QCoreApplication::processEvents();
    }
    // Built anew for each test from the storyboard file in the source tree.
    Storyboard storyboard = Storyboard::atPath(test::storyboardPath());
};

// Reads the named string property from every QAbstractButton and QAction at any depth below top.
// Empty values are skipped and repeats collapse in the set, so a name used by both a button and a
// menu item counts once.
QSet<QString> namesIn(QWidget* top, const char* property)
{
    QSet<QString> names;
    for (QObject* o : top->findChildren<QAbstractButton*>())
        if (const QString n = o->property(property).toString(); !n.isEmpty())
            names << n;
    for (QObject* o : top->findChildren<QAction*>())
        if (const QString n = o->property(property).toString(); !n.isEmpty())
            names << n;
    return names;
}

TEST_F(StoryboardTest, EverySceneLoadsWithItsActions)
{
    struct Case {
        QString identifier;
        QSet<QString> actions;
        QSet<QString> segues;
    };
    // Expected action and segue names per scene; only MainWindow has a segue, and it leads to the
    // Quit scene.
    const Case cases[] = {
        {"MainWindow",
         {"允许缓存:", "允许启动:", "文件管理:", "联系作者:", "检测更新:", "进程:", "按键:", "返回:", "推荐位:"},
         {"Quit"}},
        {"Welcome", {"确定:", "更多:"}, {}},
        {"Update", {"不再提醒:", "下次提醒:", "确定:"}, {}},
        {"Quit", {"确定:", "取消:"}, {}},
        {"Tips", {"performClose:"}, {}},
    };
    // identifiers() lists the scenes alphabetically, not in the order of the cases above.
    EXPECT_EQ(storyboard.identifiers(), QStringList({"MainWindow", "Quit", "Tips", "Update", "Welcome"}));
    EXPECT_EQ(storyboard.initialIdentifier(), "MainWindow");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.toStdString());
        auto controller = storyboard.instantiateController(c.identifier);
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->identifier(), c.identifier);
        ASSERT_TRUE(controller->window());
        ASSERT_TRUE(controller->contentViewController());
        EXPECT_TRUE(qobject_cast<QMainWindow*>(controller->window()->widget()));
        EXPECT_EQ(namesIn(controller->window()->widget(), "action"), c.actions);
        EXPECT_EQ(namesIn(controller->window()->widget(), "segue"), c.segues);
    }
    // An unknown identifier yields no controller, and so does a path-shaped one even though it
    // ends in a real scene's name.
    EXPECT_FALSE(storyboard.instantiateController("Nowhere"));
    EXPECT_FALSE(storyboard.instantiateController("../Main.storyboard/Quit"));
}

TEST_F(StoryboardTest, MainSceneConnectsEveryOutletByName)
{
    auto controller = storyboard.instantiateInitialController();
    ASSERT_TRUE(controller);
    auto* main = dynamic_cast<MainController*>(controller->contentViewController().get());
    ASSERT_TRUE(main);
    // outletsAtLoad is set inside viewDidLoad, so true here means the outlets were bound before
    // that callback ran.
    EXPECT_TRUE(main->outletsAtLoad);
    for (void* outlet : std::initializer_list<void*>{main->展示, main->状态, main->网络, main->卫星, main->视频层,
                                                     main->大视图, main->毛玻璃, main->缓存开关, main->缓存状态,
                                                     main->启动开关, main->启动状态, main->更新按键, main->推荐按键})
        EXPECT_NE(outlet, nullptr);
    // 大视图 is bound to the controller's root view itself.
    EXPECT_EQ(main->大视图, main->view());
    EXPECT_EQ(main->outlet<TextField>("状态"), main->状态);
    // outlet<T> checks the object's type: 状态 is a TextField, so asking for it as a Button gives
    // nullptr.
    EXPECT_EQ(main->outlet<Button>("状态"), nullptr); // wrong type

    // The scene's initial state: overlay hidden, both switches on.
    EXPECT_EQ(alphaValue(main->展示), 0.0);
    EXPECT_EQ(main->缓存开关->state(), Button::State::On);
    EXPECT_EQ(main->启动开关->imageName(), "NSStatusAvailable");
    EXPECT_FALSE(main->缓存开关->icon().isNull());
    EXPECT_EQ(main->缓存状态->stringValue(), "开启");
    EXPECT_EQ(frame(main->view()).size, (Size{550, 600}));
    QWidget* window = controller->window()->widget();
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the main window has one size";
    // The video area's container holds (44, 94, 461, 461).
    EXPECT_GE(bounds(main->视频层).width(), 505);
    EXPECT_GE(bounds(main->视频层).height(), 555);
}

TEST_F(StoryboardTest, ViewLoadsBeforeItIsPutIntoItsWindow)
{
    auto controller = storyboard.instantiateInitialController();
    ASSERT_TRUE(controller);
    auto* main = dynamic_cast<MainController*>(controller->contentViewController().get());
    auto* chrome = dynamic_cast<test::ChromeController*>(controller.get());
    ASSERT_TRUE(main && chrome);
    // The content view controller loads before the window controller's windowDidLoad runs.
    EXPECT_EQ(test::events(), (std::vector<std::string>{"viewDidLoad", "windowDidLoad"}));
    // windowAtLoad starts non-null, so nullptr shows that viewDidLoad ran before the view was in a
    // window. By windowDidLoad, ChromeController already saw the content placed in its window.
    EXPECT_EQ(main->windowAtLoad, nullptr);
    EXPECT_TRUE(chrome->contentInWindowAtLoad);
    EXPECT_EQ(main->window(), controller->window());
}

TEST_F(StoryboardTest, ControlsSendTheirActionsToTheController)
{
    auto controller = storyboard.instantiateInitialController();
    auto* main = dynamic_cast<MainController*>(controller->contentViewController().get());
    ASSERT_TRUE(main);

    // The click reaches the controller's "允许缓存:" action with the switch itself as sender.
    main->缓存开关->click();
    ASSERT_EQ(main->senders.size(), 1u);
    EXPECT_EQ(main->senders[0], main->缓存开关);
    // The switch had moved to its next state when the action ran.
    EXPECT_EQ(main->stateAtClick, Button::State::Off);

    auto* tips = controller->window()->widget()->findChild<QAction*>("actionTips");
    ASSERT_TRUE(tips);
    // Triggering a menu action reaches the same controller, with the QAction as sender.
    tips->trigger();
    ASSERT_EQ(main->senders.size(), 2u);
    EXPECT_EQ(main->senders[1], tips);

    auto* quit = controller->window()->widget()->findChild<QAction*>("actionQuit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
}

TEST_F(StoryboardTest, SegueShowsTheNamedSceneAndPerformCloseClosesIt)
{
    auto controller = storyboard.instantiateInitialController();
    auto* exitButton = controller->window()->widget()->findChild<QAbstractButton*>("退出按键");
    ASSERT_TRUE(exitButton);
    // This button carries the "Quit" segue, so clicking it builds and shows the Quit scene. That
    // window is then found among all windows by its controller's identifier.
    exitButton->click();
    Window* quit = nullptr;
    for (Window* w : Window::all())
        if (w->controller() && w->controller()->identifier() == "Quit")
            quit = w;
    ASSERT_TRUE(quit);
    EXPECT_TRUE(quit->isVisible());

    auto tips = storyboard.instantiateController("Tips");
    tips->window()->makeKeyAndOrderFront();
    auto* done = tips->window()->widget()->findChild<QAbstractButton*>("知道了按键");
    ASSERT_TRUE(done);
    // The button's action is performClose:, which hides the Tips window.
    done->click();
    EXPECT_FALSE(tips->window()->isVisible());
}

TEST_F(StoryboardTest, ShownWindowKeepsItsControllerAndTheViewOutlivesTheWindow)
{
    std::shared_ptr<ViewController> content;
    std::weak_ptr<WindowController> weakController;
    {
        // Inside this block the local controller is the only strong reference the test holds;
        // after the block only the shown window can keep it alive.
        auto controller = storyboard.instantiateInitialController();
        content = controller->contentViewController();
        weakController = controller;
        controller->window()->makeKeyAndOrderFront();
    }
    QCoreApplication::processEvents();
    auto controller = weakController.lock();
    ASSERT_TRUE(controller) << "a shown window keeps its controller";
    controller->window()->close();
    // Closing the window, dropping the last local reference and then processing events lets the
    // controller go.
    controller.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(weakController.expired());

    // The content controller still owns its view after its window is gone, and its outlets can
    // still be written and read.
    auto* main = dynamic_cast<MainController*>(content.get());
    ASSERT_TRUE(main->view());
    EXPECT_EQ(main->window(), nullptr);
    main->状态->setStringValue("无网络, 将使用缓存文件");
    main->网络->setFillColor(QColor(253, 69, 95));
    EXPECT_EQ(main->状态->stringValue(), "无网络, 将使用缓存文件");
}

TEST_F(StoryboardTest, UnknownClassesFallBackToThePlainControllersAndBaseViews)
{
    // A factory that returns nullptr makes the storyboard use the plain ViewController. The
    // registration is process-wide, and the next SetUp registers MainController again.
    Storyboard::registerViewControllerClass("ViewController", [] { return nullptr; });
    auto controller = storyboard.instantiateInitialController();
    ASSERT_TRUE(controller);
    auto& content = *controller->contentViewController();
    EXPECT_EQ(typeid(content), typeid(ViewController));
    // 视频层's class is nobody's here: it is made as the class it extends.
    EXPECT_TRUE(content.outlet<ImageView>("视频层"));
    EXPECT_TRUE(content.outlet<VisualEffectView>("毛玻璃"));
}

} // namespace
} // namespace veloran::ui
