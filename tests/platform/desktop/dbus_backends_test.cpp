#include "platform/workspace/backend_kde.h"
#include "platform/workspace/session_backends.h"
#include "tests/platform/desktop/desktop_fixtures.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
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
    std::function<QDBusMessage(const QDBusMessage&)> answer;
    std::vector<QDBusMessage> received;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        received.push_back(message);
        connection.send(answer(message));
        return true;
    }
};

class DbusBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_bus.running())
            GTEST_SKIP() << "dbus-daemon is not installed";
        m_service = QDBusConnection::connectToBus(QString::fromStdString(m_bus.address()), "fake desktop");
        ASSERT_TRUE(m_service.isConnected());
        m_environment = {{"DBUS_SESSION_BUS_ADDRESS", m_bus.address()}};
    }

    void offer(const QString& name, const QString& path)
    {
        ASSERT_TRUE(m_service.registerVirtualObject(path, &m_fake));
        ASSERT_TRUE(m_service.registerService(name));
    }

    // Runs `work` on another thread, as the wallpaper rendering does, while
    // this thread serves the fake service.
    template <typename Work> auto offThread(Work work)
    {
        auto result = std::async(std::launch::async, work);
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        return result.get();
    }

    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
    test::PrivateBus m_bus;
    QDBusConnection m_service{QString()};
    FakeService m_fake;
    Environment m_environment;
};

// The one string literal in `script`.
std::string literalIn(const std::string& script, const std::string& prefix)
{
    auto start = script.find(prefix);
    EXPECT_NE(start, std::string::npos);
    start += prefix.size();
    auto end = script.find(";\n", start);
    return script.substr(start, end - start);
}

} // namespace

TEST_F(DbusBackendTest, KdeReadsOptionsAndSetsEveryDesktopByScript)
{
    m_fake.answer = [](const QDBusMessage& message) {
        return message.createReply(QString("FillMode=6\nColor=1,2,255\n"));
    };
    offer("org.kde.plasmashell", "/PlasmaShell");
    auto kde = makeNamedBackend("kde", m_environment);
    auto options = offThread([&] { return kde->options(Screen{}); });
    ASSERT_TRUE(options);
    EXPECT_EQ(*options, (DesktopImageOptions{{kScalingOption, "centered"}, {kColorOption, "#0102ff"}}));

    const std::string file = "/tmp/" + test::kAwkwardName + "/\");evil();(\".jpg";
    std::string error;
    ASSERT_TRUE(offThread([&] { return kde->setImage(file, Screen{}, *options, &error); })) << error;
    ASSERT_EQ(m_fake.received.size(), 2u);
    const QDBusMessage& call = m_fake.received[1];
    EXPECT_EQ(call.interface(), "org.kde.PlasmaShell");
    EXPECT_EQ(call.member(), "evaluateScript");
    const std::string script = call.arguments().value(0).toString().toStdString();
    EXPECT_EQ(script, plasmaSetImageScript(file, *options));
    EXPECT_NE(script.find("d.writeConfig(\"FillMode\", 6);"), std::string::npos);
    EXPECT_NE(script.find("d.wallpaperPlugin = \"org.kde.image\";"), std::string::npos);

    const std::string literal = literalIn(script, "var image = ");
    auto parsed = QJsonDocument::fromJson(QByteArray::fromStdString("[" + literal + "]"));
    ASSERT_TRUE(parsed.isArray()) << literal;
    EXPECT_EQ(QUrl(parsed.array().at(0).toString()).toLocalFile().toStdString(), file);
}

TEST(KdeScript, APathCannotChangeTheScript)
{
    const DesktopImageOptions options{{kScalingOption, "zoom"}};
    auto skeleton = [&](const std::string& file) {
        std::string script = plasmaSetImageScript(file, options);
        std::string literal = literalIn(script, "var image = ");
        return script.replace(script.find(literal), literal.size(), "IMAGE");
    };
    const std::string plain = skeleton("/home/u/a.jpg");
    for (std::string file : {"/a\"b.jpg", "/a\\\".jpg", "/a\nb\r\".jpg", "/a\xE2\x80\xA8\".jpg", "/a'+x+'.jpg"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(skeleton(file), plain);
    }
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
        EXPECT_FALSE(offThread([&] { return makeNamedBackend(name, m_environment)->options(Screen{}); }))
            << "a bus without the service";
        Environment gone{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
        EXPECT_FALSE(makeNamedBackend(name, gone)->options(Screen{}));
        Environment none{{"XDG_RUNTIME_DIR", "/nonexistent"}, {"DISPLAY", ":0"}};
        EXPECT_FALSE(makeNamedBackend(name, none)->options(Screen{})) << "never autolaunches a bus";
    }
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
    EXPECT_NE(error.find("Widgets are locked"), std::string::npos) << error;
}
