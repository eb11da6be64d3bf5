// Veloran's start-up, run as the built program: the temporary files that a
// run killed while writing left behind go; those of a process that still runs,
// and every other file, stay.
#include "platform/foundation/library.h"
#include "tests/platform/apps/app_sandbox.h"
#include "tests/support/leftovers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

using namespace veloran;

TEST(StartUp, RemovesTheLeftoversOfEndedRuns)
{
    test::AppSandbox sandbox;
    const std::string library = foundation::libraryFolder().value();
    const std::string pictures = sandbox.root() + "/Pictures";
    const std::string tmp = sandbox.root() + "/tmp";
    const std::string dead = std::to_string(test::endedProcessId());
    const std::string live = std::to_string(::getpid());
    const std::vector<test::Leftover> files = {
        {library + "/.SDPLast.tmp-" + dead + "-0", true},
        {library + "/RealSav/.0240.jpg.tmp-" + dead + "-1", true},
        {library + "/RealSavLS/.0240.jpg.tmp-" + dead + "-2", true},
        {pictures + "/.wall.jpg.tmp-" + dead + "-0", true},
        {tmp + "/veloran-download-" + dead + "-AbC123", true},
        {library + "/RealSavLS/.0240.jpg.tmp-" + live + "-0", false},
        {tmp + "/veloran-download-" + live + "-AbC123", false},
        {library + "/RealSav/0240.jpg", false},
        {pictures + "/.other.jpg.tmp-" + dead + "-0", false},
    };
    ASSERT_TRUE(test::plantLeftovers(files));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", QString::fromStdString(tmp));
    environment.insert("VELORAN_DESKTOP", QString::fromStdString("file:" + pictures + "/wall.jpg"));
    // Nothing answers there: the run stays offline.
    environment.insert("VELORAN_INDEX_URL", "http://127.0.0.1:9/latest.json");
    environment.insert("VELORAN_TILE_BASE", "http://127.0.0.1:9");
    environment.insert("VELORAN_UPDATE_URL", "http://127.0.0.1:9/update.html");
    environment.insert("VELORAN_PROBE_HOST", "localhost");
    QProcess veloran;
    veloran.setProcessEnvironment(environment);
    veloran.start(QString::fromStdString(test::builtVeloranBundle() + "/Contents/MacOS/Veloran"), {});
    ASSERT_TRUE(veloran.waitForStarted(30000));
    // "激活" comes from the launch, after the start-up steps.
    QByteArray out;
    ASSERT_TRUE(test::AppSandbox::waitFor([&] {
        veloran.waitForReadyRead(100);
        out += veloran.readAllStandardOutput();
        return out.contains("激活");
    })) << out.toStdString();
    veloran.kill();
    veloran.waitForFinished(30000);

    test::expectOnlyMarkedRemoved(files);
}
