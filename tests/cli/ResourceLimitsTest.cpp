// velmora-capture under the limits a service, a container or a cluster's job sets (`ulimit`).
// Not among the tool's other end-to-end tests, which run under AddressSanitizer only: a limited
// address space is tried on the release build, as AddressSanitizer cannot run under one.
#include "CliTestSupport.h"
#include "tests/common/ProcessTree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace clitest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

class ResourceLimits : public CliTest {
  protected:
    void SetUp() override {
        write("page.html", "<html><body style='margin:0;background:#36c'></body></html>");
    }

    // Runs the tool on the page with the limit resource set to soft, and to hard unless that is
    // RLIM_INFINITY (the hard limit is then left as it is).
    Outcome runUnder(int resource, rlim_t soft, rlim_t hard, const QString& output) {
        QProcess p;
        p.setChildProcessModifier([resource, soft, hard] {
            rlimit limit{};
            ::getrlimit(resource, &limit);
            limit.rlim_cur = soft;
            if (hard != RLIM_INFINITY) limit.rlim_max = hard;
            ::setrlimit(resource, &limit);
        });
        start(p, {"--quiet", "--width", "100", "--height", "100", "page.html", path(output)});
        return finish(p, 90000);
    }
};

// The engine's renderers keep the open-file limit the engine is started with: under a low one it
// did not start, or stopped now and then mid-batch, with no word why. It is started with the
// limit raised as far as the hard limit allows; where that is too low itself, the message says so.
TEST_F(ResourceLimits, ALowOpenFileLimitIsRaisedForTheEngineOrNamed) {
    const Outcome low = runUnder(RLIMIT_NOFILE, 32, RLIM_INFINITY, "low.png");
    EXPECT_EQ(low.status, 0) << low.err.toStdString();
    EXPECT_EQ(pixelOf("low.png", 50, 50), qRgb(0x33, 0x66, 0xcc));

    const Outcome capped = runUnder(RLIMIT_NOFILE, 32, 32, "capped.png");
    EXPECT_EQ(capped.status, 3);
    EXPECT_TRUE(capped.err.contains("At most 32 files may be open at once (ulimit -n), which may be too few "
                                    "for the engine: raise that limit."))
        << capped.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("capped.png")));
}

// The engine reserves tens of gigabytes of address space it never uses: under `ulimit -v` of a few
// gigabytes it did not start, under one of 64 GB every page crashed, each with no word why.
TEST_F(ResourceLimits, ALimitedAddressSpaceIsLiftedForTheEngineOrNamed) {
    if (kUnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under a limited address space";
    constexpr rlim_t fourGigabytes = rlim_t(4) << 30;
    const Outcome low = runUnder(RLIMIT_AS, fourGigabytes, RLIM_INFINITY, "low.png");
    EXPECT_EQ(low.status, 0) << low.err.toStdString();
    EXPECT_EQ(pixelOf("low.png", 50, 50), qRgb(0x33, 0x66, 0xcc));

    const Outcome capped = runUnder(RLIMIT_AS, fourGigabytes, fourGigabytes, "capped.png");
    EXPECT_EQ(capped.status, 3);
    EXPECT_TRUE(
        capped.err.contains("The engine's address space is limited to 4.0 GB (ulimit -v), which may be "
                            "too little"))
        << capped.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("capped.png")));
}

// Limits checked on the engine's own processes (/proc/pid/limits), as their effect cannot be seen
// here: a renderer that crashed (one run out of memory) left a core file of gigabytes in the
// user's working folder under `ulimit -c unlimited`, replacing whatever file was named "core"
// there; and a low soft `ulimit -u` (root is not held to it) made every page crash. The engine
// starts without core dumps and with its process limit raised to the hard one.
TEST_F(ResourceLimits, TheEnginesProcessesWriteNoCoreDumpsAndMayRunAsManyThreadsAsAllowed) {
    QProcess p;
    p.setChildProcessModifier([] {
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
        ::getrlimit(RLIMIT_NPROC, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 3000);
        ::setrlimit(RLIMIT_NPROC, &limit);
    });
    start(p,
          {"--quiet", "--wait", "3000", "--width", "100", "--height", "100", "page.html", path("page.png")});
    // The core and process limits of each of the tool's descendants, once a renderer is among them.
    std::map<pid_t, std::pair<QByteArray, QByteArray>> limits;
    bool renderer = false;
    QElapsedTimer clock;
    clock.start();
    while (!renderer && clock.elapsed() < 60000 && p.state() == QProcess::Running) {
        limits.clear();
        for (pid_t pid : testing_support::allProcesses()) {
            if (!testing_support::descendsFrom(pid, pid_t(p.processId()))) continue;
            QFile file(QStringLiteral("/proc/%1/limits").arg(pid));
            if (!file.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.startsWith("Max core file size")) limits[pid].first = line.simplified();
                if (line.startsWith("Max processes")) limits[pid].second = line.simplified();
            }
            renderer = renderer || testing_support::commandLineOf(pid).join(' ').contains("--type=renderer");
        }
        if (!renderer) QThread::msleep(50);
    }
    const Outcome r = finish(p, 90000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_TRUE(renderer) << "no renderer seen";
    int engineProcesses = 0;
    for (const auto& [pid, limit] : limits) {
        if (testing_support::commandLineOf(pid).join(' ').contains("velmora-capture")) continue;
        ++engineProcesses;
        EXPECT_TRUE(limit.first.startsWith("Max core file size 0 "))
            << pid << ": " << limit.first.constData();
        // "Max processes SOFT HARD processes"
        const QList<QByteArray> processes = limit.second.split(' ');
        ASSERT_EQ(processes.size(), 5) << limit.second.constData();
        EXPECT_EQ(processes[2], processes[3]) << pid << ": " << limit.second.constData();
    }
    EXPECT_GE(engineProcesses, 2);
}

// Under a low hard `ulimit -u` the engine and the tool's own threads compete for the user's
// processes: a thread of the tool that could not start (std::system_error) ended its capture
// process with "terminate called", the page failing as "killed by signal 6". Such a thread's work
// is now done in line, or the page fails with the limit named. Root is not held to the limit: the
// tool then runs as nobody, from a copy in the test's folder, as the build's own folder may be
// closed to other users (a clone in a folder made by `mktemp -d`).
TEST_F(ResourceLimits, TooFewProcessesFailPagesWithTheLimitNamedAndEndNoProcess) {
    QByteArray batch;
    for (int i = 0; i < 12; ++i) {
        write(QStringLiteral("p%1.html").arg(i), "<html><body style='background:#36c'>page</body></html>");
        batch += QStringLiteral("p%1.html p%1.png\n").arg(i).toUtf8();
    }
    write("list.txt", batch);
    const bool root = ::geteuid() == 0;
    QString program = kProgram;
    if (root) {
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        program = path("velmora-capture");
        ASSERT_TRUE(QFile::copy(kProgram, program));
    }
    QProcess p;
    p.setChildProcessModifier([root] {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
        // Enough for the tool and one engine to start, not for all they would start.
        const rlimit processes{240, 240};
        ::setrlimit(RLIMIT_NPROC, &processes);
    });
    p.setWorkingDirectory(dir.path());
    p.start(program, {"--quiet", "--jobs", "2", "--batch", "list.txt"});
    ASSERT_TRUE(p.waitForStarted());
    const Outcome r = finish(p, 180000);
    ASSERT_NE(r.status, 99) << "could not run as nobody";
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("terminate called")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("killed by signal")) << r.err.toStdString();
    for (const QString& line : r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.contains("(ulimit -u)")) << line.toStdString();
    }
}

} // namespace
