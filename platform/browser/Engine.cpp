#include "platform/browser/Engine.h"

#include "platform/browser/BrowserError.h"
#include "platform/browser/CallLimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace browser {

// --- ChildProcess ---------------------------------------------------------------------------

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill();
        m_pid = other.m_pid;
        m_reaped = other.m_reaped;
        other.m_pid = 0;
    }
    return *this;
}

bool ChildProcess::running() {
    if (m_pid <= 0 || m_reaped) return false;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        m_reaped = true;
        return false;
    }
    return true;
}

void ChildProcess::kill(int graceMs) {
    if (m_pid <= 0) return;
    for (int waited = 0; waited < graceMs && running(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The whole group: the engine's helpers (zygote, renderers) live there too.
    ::kill(-m_pid, SIGKILL);
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
    m_pid = 0;
}

// --- TemporaryProfile -----------------------------------------------------------------------

namespace {

// In every profile, held locked by its owner (flock: it ends with the owner's process, also
// across machines on a shared folder).
constexpr char kLockFile[] = "velmora.lock";
// A profile without a lock file (one just being made, or one of an older version of this program)
// is taken for left behind only once it is this old and its owner's number runs nothing here.
constexpr std::chrono::minutes kUnlockedProfileAge{10};

} // namespace

QString TemporaryProfile::prefix() {
    return QStringLiteral("velmora-engine-");
}

TemporaryProfile::TemporaryProfile() {
    QByteArray pattern = QDir(QDir::tempPath())
                             .filePath(prefix() + QString::number(::getpid()) + QStringLiteral("-XXXXXX"))
                             .toLocal8Bit();
    // mkdtemp makes the directory with mode 0700: no one else may read the engine's profile.
    if (!::mkdtemp(pattern.data()))
        throw BrowserError(
            QStringLiteral("Could not create a profile folder for the browser engine in %1: %2")
                .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno))));
    m_path = QString::fromLocal8Bit(pattern);
    // A folder whose file system cannot lock (an old network mount) goes without: it is then
    // taken for left behind as one of an older version is.
    const QByteArray lockPath = pattern + '/' + kLockFile;
    m_lock = UniqueFd(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (m_lock.valid() && ::flock(m_lock.get(), LOCK_EX | LOCK_NB) != 0) {
        m_lock.reset();
        ::unlink(lockPath.constData());
    }
}

QString TemporaryProfile::engineTemp() {
    // The engine binds its socket at TMPDIR/org.chromium.Chromium.XXXXXX/SingletonSocket, and a
    // socket's address holds 107 bytes: with a longer TMPDIR than 62 bytes the engine ends at once
    // ("Socket path too long"). A deep build folder or a tool's own TMPDIR reaches that easily.
    constexpr qsizetype longest =
        107 - qsizetype(sizeof("/org.chromium.Chromium.XXXXXX/SingletonSocket") - 1);
    const QString ours = QFileInfo(QDir::tempPath()).absoluteFilePath();
    if (QFile::encodeName(ours).size() <= longest) return ours;
    for (const char* shorter : {"/tmp", "/var/tmp", "/dev/shm"}) {
        struct stat st {};
        if (::stat(shorter, &st) == 0 && S_ISDIR(st.st_mode) && ::access(shorter, W_OK | X_OK) == 0)
            return QString::fromLatin1(shorter);
    }
    return ours; // the engine will say why it cannot start
}

namespace {

// Limits the engine is started with, raised as far as the hard limits allow (a service, a
// container or a cluster's job often sets only the soft ones).
//
// Files: the engine holds one open for each of its pipes, sockets and shared-memory regions. Its
// browser process raises its own limit, but its zygote and renderers keep the one they start
// with: under a low `ulimit -n` the engine did not start, or its renderers stopped mid-batch
// with no word why (at 160: now and then; at 200: not with plain pages). Raised to what its
// browser process takes.
constexpr rlim_t kEngineFiles = 8192;
constexpr rlim_t kTooFewFiles = 1024;
// Address space: the engine and each renderer reserve tens of gigabytes they never use (their
// script engine's cage). Under `ulimit -v` of 40 GB the engine did not start; of 64 or 80 GB
// every page crashed as it loaded; 100 GB was enough.
constexpr rlim_t kTooLittleAddressSpace = rlim_t(256) << 30;

// Processes: each of the user's threads counts against `ulimit -u` (not root's); the engine runs
// dozens. At 100 every page crashed as it loaded, at 40 the engine did not start.
constexpr rlim_t kTooFewProcesses = 1024;
// Core dumps: none. Under `ulimit -c unlimited` a renderer that ran out of memory left a core file
// of 4 GB in the user's working folder (each one replacing the last file named "core" there); the
// crash itself is told on the page's line.

struct EngineLimits {
    rlimit files{RLIM_INFINITY, RLIM_INFINITY};
    rlimit addressSpace{RLIM_INFINITY, RLIM_INFINITY};
    rlimit processes{RLIM_INFINITY, RLIM_INFINITY};
    rlimit core{0, RLIM_INFINITY};
};

EngineLimits engineLimits() {
    EngineLimits limits;
    if (::getrlimit(RLIMIT_NOFILE, &limits.files) == 0 && limits.files.rlim_cur < kEngineFiles)
        limits.files.rlim_cur = std::min(limits.files.rlim_max, kEngineFiles);
    if (::getrlimit(RLIMIT_AS, &limits.addressSpace) == 0)
        limits.addressSpace.rlim_cur = limits.addressSpace.rlim_max;
    if (::getrlimit(RLIMIT_NPROC, &limits.processes) == 0)
        limits.processes.rlim_cur = limits.processes.rlim_max;
    if (::getrlimit(RLIMIT_CORE, &limits.core) == 0) limits.core.rlim_cur = 0;
    return limits;
}

// The folder the engine made for its single-instance socket, which the profile links to, when it
// is one of the engine's in a temporary folder; else empty.
QString socketFolderOf(const QString& profile) {
    const QFileInfo socket(QDir(profile).filePath(QStringLiteral("SingletonSocket")));
    if (!socket.isSymLink()) return {};
    const QString folder = QFileInfo(socket.symLinkTarget()).absolutePath();
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QFileInfo(folder).fileName().startsWith(QLatin1String("org.chromium.Chromium.")) ||
        (parent != QFileInfo(QDir::tempPath()).absoluteFilePath() &&
         parent != TemporaryProfile::engineTemp()))
        return {};
    return folder;
}

// Removes a profile folder and the folder the engine made for its single-instance socket: the
// one noted while the engine ran, else the one the profile links to. The engine removes that
// folder itself when it ends, but not when it is killed, and each left one stays in the temporary
// folder for good. The profile's lock file goes last: a killed owner's engine may still be
// writing into it for a moment, and a profile emptied but for new files and without its lock file
// would be kept as one being made. One written into meanwhile gets a lock file again, for the
// next look to take it.
void removeProfile(const QString& path, const QString& notedSocketFolder = {}) {
    const QString folder = notedSocketFolder.isEmpty() ? socketFolderOf(path) : notedSocketFolder;
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
    const QDir profile(path);
    const QFileInfoList entries =
        profile.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == QLatin1String(kLockFile)) continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    const QByteArray lock = QFile::encodeName(profile.filePath(QLatin1String(kLockFile)));
    ::unlink(lock.constData());
    if (::rmdir(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        UniqueFd(::open(lock.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

} // namespace

TemporaryProfile::~TemporaryProfile() {
    if (!m_path.isEmpty()) removeProfile(m_path, m_socketFolder);
}

void TemporaryProfile::noteSocketFolder() {
    if (m_socketFolder.isEmpty()) m_socketFolder = socketFolderOf(m_path);
}

void TemporaryProfile::removeStale() {
    QDir temp(QDir::tempPath());
    const QStringList entries =
        temp.entryList({prefix() + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : entries) {
        const QStringList parts = name.mid(prefix().size()).split(QLatin1Char('-'));
        bool ok = false;
        const long pid = parts.value(0).toLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid()) continue;
        struct stat st {};
        const QByteArray path = temp.filePath(name).toLocal8Bit();
        if (::lstat(path.constData(), &st) != 0 || st.st_uid != ::geteuid() || !S_ISDIR(st.st_mode)) continue;
        const UniqueFd lock(::open((path + '/' + kLockFile).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        // Held while it is removed, so that no one else takes it meanwhile.
        const bool locked = lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
        if (!locked) {
            // Locked by its owner, who still runs; or not to be looked into.
            if (lock.valid() ? errno == EWOULDBLOCK : errno != ENOENT) continue;
            const auto age =
                std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
            if (age < kUnlockedProfileAge) continue;
            if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue; // its program still runs
        }
        removeProfile(temp.filePath(name));
    }
}

// --- Engine ---------------------------------------------------------------------------------

namespace {

std::unique_ptr<Engine>& sharedEngine() {
    static std::unique_ptr<Engine> engine;
    return engine;
}
// The engine being started, until it runs: a signal caught while it starts ends the program from
// inside its start.
Engine* startingEngine = nullptr;
int engineStarts = 0;
int startFailures = 0; // in a row
QString lastStartFailure;
bool cleanupRegistered = false;
bool paced = false;

void shutdownAtExit() {
    Engine::shutdown();
}

// The pages' own frames, read on the reader thread.
std::mutex pageFramesMutex;
std::set<std::string>& pageFrames() {
    static std::set<std::string> frames;
    return frames;
}

} // namespace

bool Engine::answerAtOnce(Connection& connection, const Json& event) {
    const std::string method = event.value("method", std::string());
    const Json& p = event.value("params", Json::object());
    if (method == "Fetch.requestPaused") {
        connection.sendWithoutReply("Fetch.continueRequest",
                                    {{"requestId", p.value("requestId", std::string())}},
                                    event.value("sessionId", std::string()));
        return true;
    }
    if (method == "Fetch.authRequired") {
        // A page's own address is left to the engine, which has no one to ask and fails the
        // navigation with ERR_INVALID_AUTH_CREDENTIALS, as the user is told. Anything else (a
        // frame's, too, which the engine would hold) is loaded without: the server's refusal is
        // its answer.
        bool page = false;
        if (p.value("resourceType", std::string()) == "Document") {
            std::lock_guard lock(pageFramesMutex);
            page = pageFrames().count(p.value("frameId", std::string())) > 0;
        }
        connection.sendWithoutReply(
            "Fetch.continueWithAuth",
            {{"requestId", p.value("requestId", std::string())},
             {"authChallengeResponse", {{"response", page ? "Default" : "CancelAuth"}}}},
            event.value("sessionId", std::string()));
        return true;
    }
    if (method == "Page.javascriptDialogOpening") {
        Json params = {{"accept", true}};
        if (p.value("type", std::string()) == "prompt")
            params["promptText"] = p.value("defaultPrompt", std::string());
        connection.sendWithoutReply("Page.handleJavaScriptDialog", params,
                                    event.value("sessionId", std::string()));
    } else if (method == "Target.attachedToTarget" &&
               p.value("targetInfo", Json::object()).value("type", std::string()) == "service_worker") {
        // Only for its login requests: it serves every page of its site, and what it loads for
        // itself is not the page's to wait for.
        const std::string worker = p.value("sessionId", std::string());
        connection.sendWithoutReply("Fetch.enable", holdLoginRequests(), worker);
        if (p.value("waitingForDebugger", false))
            connection.sendWithoutReply("Runtime.runIfWaitingForDebugger", Json::object(), worker);
    } else if (method == "Target.attachedToTarget" && p.value("waitingForDebugger", false)) {
        // The calls go out in order, so the child runs only once they are in place.
        const std::string child = p.value("sessionId", std::string());
        connection.sendWithoutReply("Network.enable", followRequests(), child);
        connection.sendWithoutReply("Target.setAutoAttach", followChildren(), child);
        connection.sendWithoutReply("Fetch.enable", holdLoginRequests(), child);
        connection.sendWithoutReply("Runtime.runIfWaitingForDebugger", Json::object(), child);
    }
    return false;
}

void Engine::addPageFrame(const std::string& frameId) {
    std::lock_guard lock(pageFramesMutex);
    pageFrames().insert(frameId);
}

void Engine::removePageFrame(const std::string& frameId) {
    std::lock_guard lock(pageFramesMutex);
    pageFrames().erase(frameId);
}

Json Engine::holdLoginRequests() {
    // Only what goes to a server: a held request costs a turn through us (a page's files on the
    // disk would pay it for nothing). Only the request stage: at the response stage the engine
    // tells of no login request.
    return {{"patterns", Json::array({{{"urlPattern", "http:*"}}, {{"urlPattern", "https:*"}}})},
            {"handleAuthRequests", true}};
}

Json Engine::followRequests() {
    // Requests are followed for their start and end only. Unless told otherwise the engine also
    // keeps every response's body for DevTools, which nothing here reads: a 42 MB text page then
    // took 94 s to load instead of 17 s.
    // Nor is the body a request sends: left to the engine's default (none is no limit), a page
    // sending 64 MB sent us each request's report as a 490 MB message. (The engine has no lower
    // limit than one byte.)
    return {{"maxResourceBufferSize", 1024}, {"maxTotalBufferSize", 4096}, {"maxPostDataSize", 1}};
}

Json Engine::followChildren() {
    // Frames of other sites (each in a renderer of its own) and dedicated workers: their requests
    // are reported to their own sessions only; and the service workers that serve the page, for
    // their login requests. Each waits until it is followed. (Not at the
    // browser's level: there, waiting holds up every window a page opens, whatever the filter,
    // and the page's script with it.)
    return {
        {"autoAttach", true},
        {"waitForDebuggerOnStart", true},
        {"flatten", true},
        {"filter", Json::array({{{"type", "iframe"}}, {{"type", "worker"}}, {{"type", "service_worker"}}})}};
}

QString Engine::findExecutable() {
    const QStringList names = {QStringLiteral("chromium"), QStringLiteral("chromium-browser"),
                               QStringLiteral("google-chrome")};
    const QStringList dirs =
        QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        for (const QString& dir : dirs) {
            QFileInfo file(QDir(dir).filePath(name));
            if (file.isFile() && file.isExecutable()) return file.absoluteFilePath();
        }
    }
    return {};
}

QStringList Engine::arguments(const QString& profile) {
    QStringList args = {
        QStringLiteral("--headless"),
        QStringLiteral("--remote-debugging-pipe"),
        QStringLiteral("--user-data-dir=") + profile,
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-default-apps"),
        QStringLiteral("--disable-extensions"),
        QStringLiteral("--disable-breakpad"),
        // A page navigated away from goes, rather than living on frozen beside the next one. No
        // spare renderer: the engine keeps one for one browser context, and with pages in several
        // contexts at once (the command-line tool's) it started one and threw it away for nearly
        // every page. No address-bar popup: the engine draws it in a renderer of its own for every
        // window, that is for every browser context, which cost as much processor time as the
        // page the context was made for. No question to Google's servers for the time, which the
        // engine asked at every start.
        QStringLiteral("--disable-features=Translate,MediaRouter,OptimizationHints,BackForwardCache,"
                       "SpareRendererForSitePerProcess,WebUIOmniboxPopup,WebUIOmniboxAimPopup,"
                       "NetworkTimeServiceQuerying"),
        // The component the engine still fetched on demand at every start, from Google's update
        // servers despite --disable-component-update, and the accounts it asked Google's sign-in
        // server for, are asked of a port it refuses to connect to (9): every request the engine
        // makes is for a page.
        QStringLiteral("--component-updater=url-source=http://127.0.0.1:9/"),
        QStringLiteral("--gaia-url=http://127.0.0.1:9/"),
        QStringLiteral("--hide-scrollbars"),
        QStringLiteral("--mute-audio"),
        QStringLiteral("--disable-gpu"),
        // A wheel turn in the live view should scroll at once, not over an animation that
        // a capture could catch half way.
        QStringLiteral("--disable-smooth-scrolling"),
    };
    // There is no screen to keep pace with: a capture should wait for drawing, not for the next
    // frame time. It halves what each capture costs beyond its pixels.
    if (!paced) args << QStringLiteral("--disable-frame-rate-limit") << QStringLiteral("--disable-gpu-vsync");
    // The engine's sandbox needs user namespaces that root cannot have; as root the engine
    // refuses to start with it.
    if (::geteuid() == 0) args << QStringLiteral("--no-sandbox");
    args << QStringLiteral("about:blank");
    return args;
}

Engine::Engine(int generation) : m_generation(generation) {
    startingEngine = this;
    const struct Started {
        ~Started() { startingEngine = nullptr; }
    } started;
    start();
}

Engine::~Engine() {
    if (m_connection && !m_connection->closed())
        m_connection->sendWithoutReply("Browser.close", Json::object(), {});
    m_connection.reset();
    m_process.kill(500);
    m_profile.reset(); // after the process: it writes there until it ends
}

void Engine::start() {
    const QString executable = findExecutable();
    if (executable.isEmpty())
        throw BrowserError(QStringLiteral(
            "No web browser engine was found (looked for chromium, chromium-browser and google-chrome on "
            "the PATH). Please install the chromium package."));
    TemporaryProfile::removeStale();
    m_profile = std::make_unique<TemporaryProfile>();

    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw BrowserError(QStringLiteral("Could not create the pipe to the browser engine: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    UniqueFd ours(sockets[0]);
    UniqueFd theirs(sockets[1]);

    // Everything the child needs is prepared here: after fork only async-signal-safe calls.
    std::vector<QByteArray> argStore;
    argStore.push_back(QFileInfo(executable).fileName().toLocal8Bit());
    for (const QString& a : arguments(m_profile->path()))
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(argStore.size() + 1);
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray path = executable.toLocal8Bit();
    const QByteArray logPath = QDir(m_profile->path()).filePath(QStringLiteral("engine.log")).toLocal8Bit();
    std::vector<QByteArray> envStore{"TMPDIR=" + QFile::encodeName(TemporaryProfile::engineTemp())};
    // A renderer that crashes (a page that runs it out of memory, one killed from outside) leaves
    // a report of a hundred kilobytes or more, by default in the user's own browser settings,
    // where they stayed, a batch's worth, for the user's browser to send on: they go in the
    // profile, and with it, unless the user has chosen a place for them.
    if (!qEnvironmentVariableIsSet("BREAKPAD_DUMP_LOCATION")) {
        const QString reports = QDir(m_profile->path()).filePath(QStringLiteral("Crash Reports"));
        QDir().mkpath(reports);
        envStore.push_back("BREAKPAD_DUMP_LOCATION=" + QFile::encodeName(reports));
    }
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) envStore.emplace_back(*e);
    std::vector<char*> envp;
    envp.reserve(envStore.size() + 1);
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const EngineLimits limits = engineLimits();
    // The engine's threads count against the user's process limit, and so against ours: under a
    // low soft limit our own next thread could not start once the engine had started its own.
    ::setrlimit(RLIMIT_NPROC, &limits.processes);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw BrowserError(QStringLiteral("Could not start the browser engine: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (pid == 0) {
        ::setpgid(0, 0);
        // Dies with us, also when we are killed. The setting survives the exec of the wrapper
        // script and its exec of the real binary (neither is set-user-ID).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        // Moved to free descriptors first: if the socket were already 3 or 4, dup2 onto itself
        // would keep its close-on-exec flag and the engine would find no pipe.
        int a = ::fcntl(theirs.get(), F_DUPFD, 10);
        int b = ::fcntl(theirs.get(), F_DUPFD, 10);
        if (a < 0 || b < 0 || ::dup2(a, 3) < 0 || ::dup2(b, 4) < 0) ::_exit(127);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        int log = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::setrlimit(RLIMIT_NOFILE, &limits.files);
        ::setrlimit(RLIMIT_AS, &limits.addressSpace);
        ::setrlimit(RLIMIT_NPROC, &limits.processes);
        ::setrlimit(RLIMIT_CORE, &limits.core);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid); // also from here, so that the group exists whichever runs first
    m_process = ChildProcess(pid);
    theirs.reset();

    UniqueFd readEnd(::fcntl(ours.get(), F_DUPFD_CLOEXEC, 0));
    try {
        m_connection = std::make_unique<Connection>(std::move(readEnd), std::move(ours), answerAtOnce);
        m_connection->call("Browser.getVersion");
        m_connection->call("Browser.setDownloadBehavior", {{"behavior", "deny"}});
        // Tells of every page whose renderer dies (Target.targetCrashed), in whatever state it is.
        m_connection->call("Target.setDiscoverTargets", {{"discover", true}});
        m_profile->noteSocketFolder();
    } catch (const BrowserError& e) {
        QString detail;
        QFile log(QString::fromLocal8Bit(logPath));
        if (log.open(QIODevice::ReadOnly)) {
            // Its reason, when it gave one, rather than what it wrote while it went down.
            const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
            auto fatal = std::find_if(lines.begin(), lines.end(),
                                      [](const QByteArray& line) { return line.contains(":FATAL:"); });
            if (fatal != lines.end() || !lines.last().trimmed().isEmpty())
                detail = QStringLiteral(" The engine said: %1")
                             .arg(QString::fromLocal8Bit(fatal != lines.end() ? *fatal : lines.last()));
        }
        throw BrowserError(QStringLiteral("The browser engine %1 did not start: %2%3%4")
                               .arg(executable, e.text(), detail, limitsNote()));
    }
}

QString Engine::limitsNote() {
    const EngineLimits limits = engineLimits();
    QString note;
    if (limits.files.rlim_cur < kTooFewFiles)
        note += QStringLiteral(" At most %1 files may be open at once (ulimit -n), which may be too few for "
                               "the engine: raise that limit.")
                    .arg(qulonglong(limits.files.rlim_cur));
    if (limits.addressSpace.rlim_cur < kTooLittleAddressSpace)
        note +=
            QStringLiteral(" The engine's address space is limited to %1 GB (ulimit -v), which may be too "
                           "little: it reserves tens of gigabytes it does not use. Lift that limit "
                           "(ulimit -v unlimited).")
                .arg(double(limits.addressSpace.rlim_cur) / double(1 << 30), 0, 'f', 1);
    if (limits.processes.rlim_cur < kTooFewProcesses && ::geteuid() != 0)
        note += QStringLiteral(" At most %1 processes and threads may run at once for this user (ulimit -u), "
                               "which may be too few for the engine: raise that limit.")
                    .arg(qulonglong(limits.processes.rlim_cur));
    return note;
}

QString Engine::stoppedText() {
    return QStringLiteral("The browser engine stopped.") + limitsNote();
}

QString Engine::crashedText() {
    return QStringLiteral("The page has crashed.") + limitsNote();
}

void Engine::setFramesPaced(bool framesPaced) {
    paced = framesPaced;
}

bool Engine::alive() {
    return m_connection && !m_connection->closed() && m_process.running();
}

Engine& Engine::shared() {
    std::unique_ptr<Engine>& engine = sharedEngine();
    if (engine && !engine->alive()) engine.reset();
    if (!engine) {
        if (!cleanupRegistered) {
            cleanupRegistered = true;
            if (QCoreApplication::instance()) qAddPostRoutine(shutdownAtExit);
            std::atexit(shutdownAtExit);
        }
        try {
            engine.reset(new Engine(++engineStarts));
        } catch (const BrowserError& e) {
            ++startFailures;
            lastStartFailure = e.text();
            throw;
        }
        startFailures = 0;
    }
    return *engine;
}

int Engine::startFailuresInARow() {
    return startFailures;
}

QString Engine::lastStartError() {
    return lastStartFailure;
}

Engine* Engine::current() {
    return sharedEngine().get();
}

void Engine::shutdown() {
    sharedEngine().reset();
}

void Engine::endForInterrupt() {
    shutdown();
    // One still starting is in the middle of its first calls, further up this very thread: its
    // processes and folders go, and the object is left to the program's end, which follows.
    if (Engine* starting = startingEngine) {
        starting->m_process.kill();
        starting->m_profile.reset();
    }
}

} // namespace browser
