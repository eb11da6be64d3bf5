/*
 * Tests the KDE and portal backends against a fake desktop service on a private dbus-daemon.
 * FakeService records each message it receives and sends whatever reply its answer function
 * builds. The fixture connects a service-side connection to the private bus and gives backends
 * only that bus's address. Backend calls run on another thread through offThread, while the test
 * thread processes Qt events so the fake can reply. The KDE tests run the backend's Plasma scripts
 * inside a QJSEngine that models desktops, then inspect what those scripts changed.
 */
#include "platform/workspace/backend_kde.h"
#include "platform/workspace/session_backends.h"
#include "tests/platform/desktop/desktop_fixtures.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <future>

using namespace veloran;
using namespace veloran::workspace;

namespace {

// A desktop service on a private bus, answering with `answer`.
class FakeService final : public QDBusVirtualObject {
public:
    // Must be set before any call arrives. It must return a reply, or error reply, built from the
    // message it is given.
    std::function<QDBusMessage(const QDBusMessage&)> answer;
    std::vector<QDBusMessage> received;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Kept in arrival order, so tests pick out calls by position.
        received.push_back(message);
        connection.send(answer(message));
        return true;
    }
};

class DbusBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body, so machines without dbus-daemon pass over
        // these tests.
        if (!m_bus.running())
            GTEST_SKIP() << "dbus-daemon is not installed";
        m_service = QDBusConnection::connectToBus(QString::fromStdString(m_bus.address()), "fake desktop");
        ASSERT_TRUE(m_service.isConnected());
        // The backend sees only this bus address, so its calls reach the private bus.
        m_environment = {{"DBUS_SESSION_BUS_ADDRESS", m_bus.address()}};
    }

    void offer(const QString& name, const QString& path)
    {
        // Registering the object and claiming the bus name can each succeed once per connection,
        // so each test offers one service.
        ASSERT_TRUE(m_service.registerVirtualObject(path, &m_fake));
        ASSERT_TRUE(m_service.registerService(name));
    }

    // Runs `work` on another thread, as the wallpaper rendering does, while
    // this thread serves the fake service.
    template <typename Work> auto offThread(Work work)
    {
        // The backend blocks until a reply arrives, and replies are produced only when this thread
        // processes events. So the thread pumps events every 5 ms until the work finishes; without
        // the loop the call would wait out its D-Bus timeout.
        auto result = std::async(std::launch::async, work);
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        return result.get();
    }

    // QCoreApplication keeps references to argc and argv. These members are declared before m_app
    // so they are built first and outlive it.
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
    test::PrivateBus m_bus;
    // An unconnected placeholder until SetUp connects it.
    QDBusConnection m_service{QString()};
    FakeService m_fake;
    Environment m_environment;
};

// The one string literal in `script`.
std::string literalIn(const std::string& script, const std::string& prefix)
{
    // Takes the text between prefix and the next ";\n". For "var image = \"x\";\n" with prefix
    // "var image = ", it returns "\"x\"".
    auto start = script.find(prefix);
    EXPECT_NE(start, std::string::npos);
    start += prefix.size();
    auto end = script.find(";\n", start);
    return script.substr(start, end - start);
}

} // namespace

TEST_F(DbusBackendTest, KdeReadsOptionsAndSetsThePictureByScript)
{
    m_fake.answer = [](const QDBusMessage& message) {
        // Mimics the lines the read-options script prints. FillMode 6 reads as "centered", and
        // Color 1,2,255 becomes "#0102ff".
        return message.createReply(QString("FillMode=6\nColor=1,2,255\n"));
    };
    offer("org.kde.plasmashell", "/PlasmaShell");
    auto kde = makeNamedBackend("kde", m_environment);
    const Screen screen{"HDMI-1", {}, {}};
    auto options = offThread([&] { return kde->options(screen); });
    ASSERT_TRUE(options);
    EXPECT_EQ(*options, (DesktopImageOptions{{kScalingOption, "centered"}, {kColorOption, "#0102ff"}}));

    // The file name holds a quote and parentheses that would end the JavaScript string if pasted
    // in raw.
    const std::string file = "/tmp/" + test::kAwkwardName + "/\");evil();(\".jpg";
    std::string error;
    ASSERT_TRUE(offThread([&] { return kde->setImage(file, screen, *options, &error); })) << error;
    // The first message is the read-options script for HDMI-1 and the second is the set-image
    // script.
    ASSERT_EQ(m_fake.received.size(), 2u);
    EXPECT_EQ(m_fake.received[0].arguments().value(0).toString().toStdString(), plasmaReadOptionsScript("HDMI-1"));
    const QDBusMessage& call = m_fake.received[1];
    EXPECT_EQ(call.interface(), "org.kde.PlasmaShell");
    EXPECT_EQ(call.member(), "evaluateScript");
    const std::string script = call.arguments().value(0).toString().toStdString();
    EXPECT_EQ(script, plasmaSetImageScript(file, "HDMI-1", *options));
    // The options read back are written unchanged: "centered" goes back out as FillMode 6.
    EXPECT_NE(script.find("d.writeConfig(\"FillMode\", 6);"), std::string::npos);
    EXPECT_NE(script.find("d.wallpaperPlugin = \"org.kde.image\";"), std::string::npos);

    const std::string literal = literalIn(script, "var image = ");
    // Wrapped in brackets, the literal must parse as a JSON string holding a file URL whose local
    // path equals the original file.
    auto parsed = QJsonDocument::fromJson(QByteArray::fromStdString("[" + literal + "]"));
    ASSERT_TRUE(parsed.isArray()) << literal;
    EXPECT_EQ(QUrl(parsed.array().at(0).toString()).toLocalFile().toStdString(), file);
}

TEST_F(DbusBackendTest, KdeSetsOnlyTheDesktopsOfTheFirstScreen)
{
    // Two screens, two activities: a desktop per screen and activity, and one
    // of a screen that is gone.
    struct Case {
        std::string screen;
        bool namesConnectors; // Plasma has screenForConnector
        std::string set, scaling;
    };
    // The stub model holds desktops 1 and 3 on screen 0 with fill mode 1 ("scaled"), 2 and 4 on
    // screen 1 with mode 6 ("centered"), and 5 on screen -1. Only one screen's desktops should
    // change.
    const Case cases[] = {
        {"HDMI-1", true, "1 3", "scaled"},
        {"DP-2", true, "2 4", "centered"},    // the screen of that name, whatever Plasma numbers it
        {"XWAYLAND0", true, "1 3", "scaled"}, // a name Plasma does not know: its first screen
        {"", true, "1 3", "scaled"},
        {"DP-2", false, "1 3", "scaled"}, // older Plasma: its first screen
    };
    offer("org.kde.plasmashell", "/PlasmaShell");
    auto kde = makeNamedBackend("kde", m_environment);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen + (c.namesConnectors ? "" : " (older Plasma)"));
        // A fresh engine per case, so writes from an earlier case do not carry over.
        QJSEngine plasma;
        // The stub keys readConfig and writeConfig by currentConfigGroup joined with "/". Its
        // desktops() returns the model and print() appends to printed, which becomes the reply
        // text.
        ASSERT_FALSE(plasma
                         .evaluate("function Desktop(id, screen, fillMode) {\n"
                                   "    this.id = id; this.screen = screen; this.wallpaperPlugin = 'org.kde.color';\n"
                                   "    this.currentConfigGroup = [];\n"
                                   "    this.config = {'Wallpaper/org.kde.image/General/FillMode': fillMode};\n"
                                   "}\n"
                                   "Desktop.prototype.key = function (name) {\n"
                                   "    return this.currentConfigGroup.join('/') + '/' + name; };\n"
                                   "Desktop.prototype.writeConfig = function (name, value) {\n"
                                   "    this.config[this.key(name)] = value; };\n"
                                   "Desktop.prototype.readConfig = function (name, fallback) {\n"
                                   "    var value = this.config[this.key(name)];\n"
                                   "    return value === undefined ? fallback : value; };\n"
                                   "var model = [new Desktop(1, 0, 1), new Desktop(2, 1, 6), new Desktop(3, 0, 1),\n"
                                   "             new Desktop(4, 1, 6), new Desktop(5, -1, 0)];\n"
                                   "var printed = '';\n"
                                   "function desktops() { return model; }\n"
                                   "function print(text) { printed += text; }\n")
                         .isError());
        // Older Plasma is modelled by leaving screenForConnector undefined. Here, unknown names
        // map to -1.
        if (c.namesConnectors)
            plasma.evaluate("function screenForConnector(name) {\n"
                            "    return name == 'HDMI-1' ? 0 : name == 'DP-2' ? 1 : -1; }\n");
        // Clears printed before each script, so a reply carries only that script's output. A
        // script error becomes a D-Bus error reply.
        m_fake.answer = [&plasma](const QDBusMessage& message) {
            plasma.globalObject().setProperty("printed", "");
            QJSValue result = plasma.evaluate(message.arguments().value(0).toString());
            if (result.isError())
                return message.createErrorReply(QDBusError::Failed, result.toString());
            return message.createReply(plasma.globalObject().property("printed").toString());
        };
        const Screen screen{c.screen, {}, {}};
        auto options = offThread([&] { return kde->options(screen); });
        ASSERT_TRUE(options);
        EXPECT_EQ(options->at(kScalingOption), c.scaling);
        std::string error;
        ASSERT_TRUE(offThread([&] { return kde->setImage("/tmp/earth.jpg", screen, {}, &error); })) << error;
        // Lists the ids of desktops whose image is the file URL and whose plugin switched to
        // org.kde.image.
        const QString set = plasma
                                .evaluate("model.filter(function (d) {\n"
                                          "    return d.config['Wallpaper/org.kde.image/General/Image'] ==\n"
                                          "        'file:///tmp/earth.jpg' && d.wallpaperPlugin == 'org.kde.image';\n"
                                          "}).map(function (d) { return d.id; }).join(' ')")
                                .toString();
        EXPECT_EQ(set.toStdString(), c.set);
    }
}

TEST(KdeScript, APathCannotChangeTheScript)
{
    const DesktopImageOptions options{{kScalingOption, "zoom"}};
    // Swaps the path literal for "IMAGE", so two scripts can be compared everywhere else.
    auto skeleton = [&](const std::string& file) {
        std::string script = plasmaSetImageScript(file, "eDP-1", options);
        std::string literal = literalIn(script, "var image = ");
        return script.replace(script.find(literal), literal.size(), "IMAGE");
    };
    const std::string plain = skeleton("/home/u/a.jpg");
    // File names with quotes, backslashes, line breaks and non-ASCII bytes must still leave the
    // rest of the script identical to a plain path's.
    for (std::string file : {"/a\"b.jpg", "/a\\\".jpg", "/a\nb\r\".jpg", "/a\xE2\x80\xA8\".jpg", "/a'+x+'.jpg"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(skeleton(file), plain);
    }
    // Each literal must parse as JSON back to the same text and must hold no raw newline.
    for (std::string text : {"a\"b", "c:\\d", "line\nbreak", "\x01", "sep\xE2\x80\xA9", "ünï"}) {
        auto parsed = QJsonDocument::fromJson(QByteArray::fromStdString("[" + javaScriptStringLiteral(text) + "]"));
        ASSERT_TRUE(parsed.isArray()) << text;
        EXPECT_EQ(parsed.array().at(0).toString().toStdString(), text);
        EXPECT_EQ(javaScriptStringLiteral(text).find('\n'), std::string::npos);
    }
}

TEST_F(DbusBackendTest, PortalSetsTheUriWithoutAPreview)
{
    m_fake.answer = [](const QDBusMessage& message) {
        // Get requests receive the unsigned value 1. Every other call gets a request object path
        // back.
        if (message.member() == "Get")
            return message.createReply(QVariant::fromValue(QDBusVariant(1u)));
        return message.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/portal/desktop/request/1")));
    };
    offer("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop");
    auto portal = makeNamedBackend("portal", m_environment);
    EXPECT_EQ(offThread([&] { return portal->options(Screen{}); }), DesktopImageOptions{});
    const std::string file = "/tmp/" + test::kAwkwardName + "/p.jpg";
    std::string error;
    ASSERT_TRUE(offThread([&] { return portal->setImage(file, Screen{}, {}, &error); })) << error;
    ASSERT_EQ(m_fake.received.size(), 2u);
    const QDBusMessage& call = m_fake.received[1];
    EXPECT_EQ(call.interface(), "org.freedesktop.portal.Wallpaper");
    EXPECT_EQ(call.member(), "SetWallpaperURI");
    ASSERT_EQ(call.arguments().size(), 3);
    // The empty parent-window handle, followed by the picture as a file URI.
    EXPECT_EQ(call.arguments()[0].toString(), "");
    EXPECT_EQ(QUrl(call.arguments()[1].toString()).toLocalFile().toStdString(), file);
    QVariantMap portalOptions = qdbus_cast<QVariantMap>(call.arguments()[2]);
    EXPECT_EQ(portalOptions.value("show-preview"), QVariant(false));
    EXPECT_EQ(portalOptions.value("set-on"), QVariant("background"));
}

TEST_F(DbusBackendTest, NoServiceOrNoBusGivesNoOptionsAtOnce)
{
    const auto started = std::chrono::steady_clock::now();
    for (const char* name : {"kde", "portal"}) {
        SCOPED_TRACE(name);
        // The bus is running, but no service owns the name.
        EXPECT_FALSE(offThread([&] { return makeNamedBackend(name, m_environment)->options(Screen{}); }))
            << "a bus without the service";
        // The bus address points at a socket that does not exist.
        Environment gone{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
        EXPECT_FALSE(makeNamedBackend(name, gone)->options(Screen{}));
        // No bus address at all, with just the variables that could otherwise lead a client to
        // start a bus.
        Environment none{{"XDG_RUNTIME_DIR", "/nonexistent"}, {"DISPLAY", ":0"}};
        EXPECT_FALSE(makeNamedBackend(name, none)->options(Screen{})) << "never autolaunches a bus";
    }
    // All six checks together must finish within 3 seconds, so none of them waits out a D-Bus
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(DbusBackendTest, KdeErrorReplyIsAFailure)
{
    m_fake.answer = [](const QDBusMessage& message) {
        return message.createErrorReply(QDBusError::Failed, "Widgets are locked");
    };
    offer("org.kde.plasmashell", "/PlasmaShell");
    auto kde = makeNamedBackend("kde", m_environment);
    EXPECT_FALSE(offThread([&] { return kde->options(Screen{}); }));
    std::string error;
    EXPECT_FALSE(offThread([&] { return kde->setImage("/tmp/a.jpg", Screen{}, {}, &error); }));
    // The text of the service's error reply reaches the caller's error string.
    EXPECT_NE(error.find("Widgets are locked"), std::string::npos) << error;
}
