#include "app/cli/CaptureRunner.h"

#include "app/cli/PageAddress.h"
#include "app/cli/PageScripts.h"
#include "app/cli/StdinPage.h"
#include "capture/DrawDib.h"
#include "capture/PictureWriter.h"
#include "capture/Render.h"
#include "platform/browser/BrowserView.h"
#include "platform/browser/Engine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>

using namespace gdi;

namespace app::cli {
namespace {

// Render's surroundings in the command-line tool: the view, the desktop's DC for reading back,
// progress to the runner, and Render's own messages kept for the page's report. The picture may
// show a part of the view only (--selector): the view is then drawn shifted by that part's
// corner, at the full view's output size.
class CliRenderHost : public capture::RenderHost {
  public:
    CliRenderHost(browser::BrowserView& view, QPoint shift, QSize drawn, std::function<void(int)> progress)
        : m_view(view), m_shift(shift), m_drawn(drawn), m_progress(std::move(progress)) {}

    bool drawView(HDC dc, const RECT& bounds) override {
        const RECT shifted{LONG(bounds.left - m_shift.x()), LONG(bounds.top - m_shift.y()),
                           LONG(bounds.left - m_shift.x() + m_drawn.width()),
                           LONG(bounds.top - m_shift.y() + m_drawn.height())};
        if (browser::OleDraw(&m_view, browser::DVASPECT_CONTENT, dc, &shifted) == browser::S_OK) return true;
        m_drawError = m_view.lastDrawError();
        return false;
    }
    // Why the view could not be drawn, in the view's words.
    const QString& drawError() const { return m_drawError; }
    HDC acquireReadDC() override { return GetDC(nullptr); }
    void releaseReadDC(HDC dc) override { ReleaseDC(nullptr, dc); }
    void setProStatus(int percent) override { m_progress(percent); }
    void showError(const char* text) override { m_message = QString::fromUtf8(text); }
    const QString& message() const { return m_message; }
    // Rows are encoded into png as they are drawn; a failure there leaves the picture to be
    // written whole afterwards.
    void encodeInto(capture::PngRowWriter* png) { m_png = png; }
    void rowsDrawn(const DibRecord& picture, int rows) override {
        if (m_png && !m_png->writeRows(picture, rows)) m_png = nullptr;
    }

  private:
    browser::BrowserView& m_view;
    QPoint m_shift;
    QSize m_drawn;
    std::function<void(int)> m_progress;
    QString m_message;
    QString m_drawError;
    capture::PngRowWriter* m_png = nullptr;
};

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

constexpr std::uint64_t kMaxPictureBytes = 0xFFFFFFFFull; // a DIB's 32-bit image size
// A view that has held this many pages goes with its renderer: whatever a renderer keeps growing
// over a long batch (its caches, or a leak of the engine's) stays bounded, for a fresh context
// and renderer once every so many pages.
constexpr int kPagesPerView = 100;
// A whole page is measured again after it has been shown at its height at most this often: a
// page that grows each time (endless scrolling) stops there.
constexpr int kFullPageRounds = 8;
// A page that went on to another document is taken again only with this much of its time left.
constexpr std::chrono::milliseconds kTakeAgainReserve{500};
// A page that has gone on to another document this often while it was settled, measured or
// drawn (a refresh or a reload that does not stop) is taken as soon as its next document has
// loaded, without waiting for it to settle: it would not. One that goes on this often is given up.
constexpr int kHurryAfterDocuments = 3;
constexpr int kMostDocuments = 30;
// Starts of the engine that fail in a row (the first before any page) before it is given up on.
constexpr int kEngineStartsTried = 3;
// How long the engine is given to draw a frame of a page whose loading was stopped; one of a
// page it draws comes within a frame or two.
constexpr std::chrono::milliseconds kStoppedFramePatience{1500};
// How long a page whose time ran out while it was laid out or drawn is given to answer before it
// is said to have stopped answering: a page of a hundred thousand words takes seconds to lay out
// at a new size, and 3 to 8 s to draw a piece, on a busy machine. One that answers does so at once.
constexpr std::chrono::seconds kBusyPatience{10};

// How far the main frame's document had come when its page's time ran out.
enum class DocumentState { Unsent, Sent, Begun, Answered };

// An address as a message names it: a data: address can be megabytes long.
QString shortened(const QString& url) {
    return url.size() > 200 ? url.left(200) + QStringLiteral("...") : url;
}

// What a page that did not finish loading was still waiting for, said for the user: its own
// document (from its server, or read by the engine: a local file of a hundred megabytes takes it
// seconds), or the request that had waited longest and how many there were; empty if none (a
// page whose script never lets its parsing go on). A server that asks for a client certificate
// the engine holds looks like one that never finishes setting up a secure connection: the engine
// waits for someone to choose the certificate, which nobody can.
QString stillComing(const QStringList& pending, const QUrl& document, DocumentState state) {
    if (pending.isEmpty()) return QString();
    if (pending.contains(QString())) {
        const QString scheme = document.scheme();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return QStringLiteral(" (the browser engine had not read all of the page)");
        switch (state) {
        case DocumentState::Answered:
            return QStringLiteral(" (its server had not sent all of the page)");
        case DocumentState::Begun:
            return QStringLiteral(
                " (its server had begun its answer, but had sent too little of the page for "
                "the browser engine to show any of it)");
        case DocumentState::Sent:
            return QStringLiteral(" (its server had not answered)");
        case DocumentState::Unsent:
            break;
        }
        if (scheme == QLatin1String("http")) return QStringLiteral(" (no connection to its server was made)");
        return QStringLiteral(
            " (no secure connection to its server was made: the server did not answer, or asked "
            "for a client certificate, and the browser engine waits for someone to choose one)");
    }
    const QString oldest = shortened(pending.front());
    if (pending.size() == 1) return QStringLiteral(" (still waiting for %1)").arg(oldest);
    return QStringLiteral(" (still waiting for %1 requests, the oldest for %2)")
        .arg(QString::number(pending.size()), oldest);
}

std::uint64_t pictureBytes(long long width, long long height) {
    return std::uint64_t((width * 3 + 3) / 4 * 4) * std::uint64_t(height);
}

// Milliseconds since the last lap.
class Laps {
  public:
    Laps() { m_clock.start(); }
    qint64 lap() {
        const qint64 now = m_clock.elapsed();
        const qint64 lap = now - m_last;
        m_last = now;
        return lap;
    }
    const QElapsedTimer& clock() const { return m_clock; }

  private:
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

// Why OUTPUT must not be written: it is the page's own file, the batch file or the report, which
// a slip of the hand would replace with a picture, or a name the picture cannot be written under.
// Empty when it may be.
QString outputClash(const QString& output, const QString& pageFile, const CaptureOptions& options) {
    if (output == QLatin1String("-")) return {};
    // Bytes that are not UTF-8 text come here as replacement characters: the picture would go
    // under another name than the one given.
    if (output.contains(QChar::ReplacementCharacter))
        return QStringLiteral("Could not save \"%1\": the name holds bytes that are not UTF-8 text (shown as "
                              "%2), and the picture would be written under another name; give the name in "
                              "UTF-8.")
            .arg(output, QString(QChar::ReplacementCharacter));
    const struct {
        QString file;
        const char* what;
    } kept[] = {{pageFile, "the page itself"},
                {options.batchFile, "the batch file"},
                {options.reportFile, "the report"}};
    for (const auto& [file, what] : kept)
        if (file != QLatin1String("-") && sameFile(output, file))
            return QStringLiteral("Could not save \"%1\": it is %2, which the picture would replace.")
                .arg(output, QLatin1String(what));
    return {};
}

// Why the picture cannot go into output's kind of file, as saving it would say; empty when it can.
QString formatSizeError(const QString& output, long long width, long long height) {
    if (output == QLatin1String("-")) return QString(); // PNG
    const QString why = capture::formatSizeError(capture::formatForFileName(output), width, height);
    return why.isEmpty() ? why : QStringLiteral("Could not save \"%1\": %2").arg(output, why);
}

} // namespace

QString pictureSizeError(long long width, long long height) {
    if (width > capture::kMaxSide && height > capture::kMaxSide)
        return QStringLiteral(
                   "the picture would be %1 x %2 pixels, and a picture may not have both sides above "
                   "%3 pixels; make --width, --height or --size smaller")
            .arg(width)
            .arg(height)
            .arg(capture::kMaxSide);
    if (pictureBytes(width, height) > kMaxPictureBytes)
        return QStringLiteral(
                   "the picture would be %1 x %2 pixels, %3 GiB of pixels, and one picture holds at "
                   "most 4 GiB; make --width, --height or --size smaller")
            .arg(width)
            .arg(height)
            .arg(double(pictureBytes(width, height)) / double(1ull << 30), 0, 'f', 1);
    if (width < 1 || height < 1)
        return QStringLiteral("the picture would be %1 x %2 pixels: nothing to draw").arg(width).arg(height);
    return QString();
}

// A page of the run, from the moment it is opened to the end of its turn.
struct CaptureRunner::Page {
    Job job;
    PageResult result;
    StdinPage stdinPage;
    QString address; // what the view is given
    // A view of the page's own while the page lasts: a fresh one, or one a page before left.
    std::unique_ptr<browser::BrowserView> view;
    QMetaObject::Connection loadWatch;
    int viewPages = 0;                    // pages the view has held, this one included
    bool loaded = false;                  // its main frame's document has completed
    std::uint64_t documentsCompleted = 0; // its main frame's loads that have completed, this one's too
    // --javascript has been run in this load of the page: it is not run again on a document the
    // page went on to afterwards (which the script may have sent it to, following a link).
    bool scriptRun = false;
    // Its turn ended when its engine or renderer went under it (killed, crashed): it is loaded
    // once more in a new one, once, before it is told.
    bool lostTurn = false;
    bool retried = false;
    // It could not be made because the engine went meanwhile (another page took it down): it
    // is made again in its turn, as one whose engine went under it.
    bool lostOpening = false;
    std::uint64_t lostAtStart = 0; // the view's pages lost when this page was given to it
    // Its view's page has gone with its engine or renderer since the page was given to it.
    bool gone() const { return view && view->pagesLost() != lostAtStart; }
    // Refused or failed before its turn: told when the turn comes, in batch order.
    int status = ExitOk;
    QString message;
};

CaptureRunner::CaptureRunner(const CaptureOptions& options, PageSink& sink)
    : m_options(options), m_sink(sink) {
    // Pages come one after another, most in one capture each: frames at a display's pace cost
    // the engine a good deal less while the pages ahead load than a frame a moment.
    browser::BrowserView::paceEngineFrames(true);
}

CaptureRunner::~CaptureRunner() {
    m_writer.wait();
}

void CaptureRunner::run(JobSource& source) {
    // Pages opened and loading behind the one whose turn it is. A page needs several turns of its
    // own to be set up, load and go quiet for 500 ms; on a quick machine a turn of a plain page
    // takes a fraction of that, and the wait for quiet, not the processor, held a batch back. One
    // engine keeps five ahead: against three, a batch of documentation pages took a tenth less
    // time, on an idle machine and beside one or two busy loops alike, at about 200 MB more;
    // helpers, which share the machine with each other, keep two each (against one: 15 % less).
    const std::size_t ahead = m_options.parallel > 1 ? 2 : 5;
    std::deque<std::unique_ptr<Page>> pages;
    bool sourceDone = false;
    // Loads a page again in a fresh view, whose calls to make the page have a whole time limit of
    // their own; a page that cannot be made fails in its turn.
    auto loadAfresh = [&](Page& page) {
        if (const QString error =
                startLoading(page, false, Clock::now() + std::chrono::seconds(m_options.timeoutS));
            !error.isEmpty()) {
            page.status = ExitLoad;
            page.message = error;
        } else {
            page.view->setDeadline(std::nullopt);
        }
    };
    auto openAhead = [&](std::size_t count) {
        // A page whose view could not be cleared of the page before it (whose renderer that page
        // holds for good) loads in a fresh view now rather than in its turn, and the held
        // renderer goes with the old view.
        for (const std::unique_ptr<Page>& waiting : pages)
            if (waiting->view && waiting->status == ExitOk && waiting->view->reuseFailed())
                loadAfresh(*waiting);
        while (!sourceDone && pages.size() < count) {
            const std::optional<Job> job = source.next();
            sourceDone = !job;
            if (job) pages.push_back(open(*job));
        }
    };
    openAhead(1);
    while (!pages.empty()) {
        std::unique_ptr<Page> page = std::move(pages.front());
        pages.pop_front();
        finish(*page, [&] { openAhead(ahead); });
        if (page->lostTurn) {
            // Most often the engine was killed from outside (the system short of memory, a
            // user's kill) rather than by this page: it gets one more turn, in a fresh view
            // on the engine that took over and within a time limit of its own. Its turn is its
            // own: a page opened beside it may be the one that takes engines down.
            page->lostTurn = false;
            page->retried = true;
            page->status = ExitOk;
            page->message.clear();
            page->view.reset();
            // The views kept for later pages would be made again with the pages they last held.
            m_spareViews.clear();
            loadAfresh(*page);
            finish(*page, [] {});
        }
        // A page that failed takes its view, context and renderer with it before the next turn
        // starts; the view of one that ended well serves a page opened later.
        if (page->view && page->status == ExitOk && page->result.status == ExitOk &&
            page->viewPages < kPagesPerView) {
            QObject::disconnect(page->loadWatch);
            page->view->setDeadline(std::nullopt);
            m_spareViews.push_back({std::move(page->view), page->viewPages});
        }
        page.reset();
        openAhead(ahead);
    }
    m_spareViews.clear();
    m_writer.wait();
}

void CaptureRunner::warmUp() {
    // The engine takes seconds to start on a busy machine (and the engines of a batch start at
    // once): that is not a page's time, so it starts here, before the first page is opened.
    try {
        browser::BrowserView::startEngine();
    } catch (const browser::BrowserError&) {
        // The first page tries again and tells what fails.
    }
    m_warm = true;
}

QString CaptureRunner::drawFailure(const QString& why, browser::BrowserView& view) const {
    // A page busy drawing a heavy piece of its picture answers once that piece is drawn.
    if (why == browser::BrowserView::engineHungText()) return engineHung(QStringLiteral("being captured"));
    if (why.contains(QLatin1String("stopped answering")) || why.contains(QLatin1String("ran out of time")))
        return ranOut(QStringLiteral("being captured"), &view, kBusyPatience);
    // A renderer killed from outside while it drew answers the capture with an engine's error
    // first; once the loss is known the page gets the second turn such a page has.
    view.stillThere(std::chrono::milliseconds(500));
    return QStringLiteral("could not be captured: %1").arg(why);
}

QString CaptureRunner::ranOut(const QString& doing, browser::BrowserView* view,
                              std::chrono::milliseconds patience) const {
    // A page that went on to another address whose server has not answered is still there, but
    // the engine holds every question to it until the next document comes.
    if (const QString next = view ? view->unansweredDocument() : QString(); !next.isEmpty())
        return QStringLiteral("went on to %1 while %2, and %3 when the time ran out (time limit %4 s)")
            .arg(next.size() > 200 ? next.left(200) + QStringLiteral("...") : next, doing,
                 view->unansweredDocumentBegun()
                     ? QStringLiteral("its server had sent too little of it for the engine to show any of it")
                 : view->unansweredDocumentSent()
                     ? QStringLiteral("its server had not answered")
                     : QStringLiteral("no connection to its server had been made"))
            .arg(m_options.timeoutS);
    // Every call to a page passes through the engine's browser process: when that has stopped
    // answering (hung, or stopped by a signal), no page of it can answer, and it is ended so
    // that the pages after this one go to a new engine.
    if (browser::BrowserView::endEngineIfHung()) return engineHung(doing);
    // A picture of a hundred thousand rows, drawn piece by piece on a busy machine, can take
    // longer than the page's limit while every piece comes as it should; a page in an endless
    // loop answers nothing more.
    if (view && view->answersWithin(patience))
        return QStringLiteral("ran out of time while %1 (time limit %2 s), though the page still answered: a "
                              "longer --timeout may let it finish")
            .arg(doing)
            .arg(m_options.timeoutS);
    return QStringLiteral("stopped answering while %1 (time limit %2 s)").arg(doing).arg(m_options.timeoutS);
}

QString CaptureRunner::engineHung(const QString& doing) const {
    return QStringLiteral("the browser engine stopped answering while the page was %1 (time limit %2 s), "
                          "and a new one takes the pages after it")
        .arg(doing)
        .arg(m_options.timeoutS);
}

std::unique_ptr<CaptureRunner::Page> CaptureRunner::open(const Job& job) {
    auto page = std::make_unique<Page>();
    page->job = job;
    page->result = resultFor(job);
    auto fail = [&](int status, const QString& message) {
        page->status = status;
        page->message = message;
        return std::move(page);
    };
    // A picture of a fixed size that cannot be made is refused before any loading.
    if (!m_options.fullPage && m_options.selector.isEmpty()) {
        const capture::RenderSettings view{m_options.width, m_options.height, m_options.size};
        const long long width = capture::outputWidth(view), height = capture::outputHeight(view);
        if (const QString error = pictureSizeError(width, height); !error.isEmpty())
            return fail(ExitTooLarge, error);
        if (const QString error = formatSizeError(job.output, width, height); !error.isEmpty())
            return fail(ExitWrite, error);
    }
    // What the address names.
    QString address;
    if (job.address == QLatin1String("-")) {
        QString error;
        if (!page->stdinPage.create(QDir::currentPath(), &error)) return fail(ExitLoad, error);
        address = page->stdinPage.address();
    } else {
        const ResolvedAddress resolved = resolveAddress(job.address, QDir::currentPath());
        if (!resolved.error.isEmpty()) return fail(ExitLoad, resolved.error);
        address = resolved.address;
    }
    if (const QString clash = outputClash(job.output, localFileOf(address), m_options); !clash.isEmpty())
        return fail(ExitWrite, clash);
    // The engine drops a longer address without a word of why (net::ERR_ABORTED).
    constexpr qsizetype kMaxAddress = 2 * 1024 * 1024;
    if (address.size() > kMaxAddress)
        return fail(ExitLoad,
                    QStringLiteral("the address is %1 characters long and the browser engine takes at "
                                   "most %2 (2 MiB); give the page as a file, or on standard input "
                                   "with the address -")
                        .arg(address.size())
                        .arg(kMaxAddress));
    if (!m_warm) warmUp();
    // An engine that has not started this often in a row (a broken installation, one that never
    // answers) would cost every page the wait again, half a minute each: the pages left fail at once.
    if (const int failures = browser::Engine::startFailuresInARow(); failures >= kEngineStartsTried)
        return fail(
            ExitLoad,
            QStringLiteral("not loaded: the browser engine did not start the last %1 times it was tried, "
                           "and is not tried again in this run (%2)")
                .arg(failures)
                .arg(browser::Engine::lastStartError()));
    QElapsedTimer clock;
    clock.start();
    page->address = address;
    // The engine's calls that make the page are bounded by a whole time limit of its own; the
    // page's limit starts with its turn.
    const int engine = browser::BrowserView::runningEngine();
    if (const QString error =
            startLoading(*page, true, Clock::now() + std::chrono::seconds(m_options.timeoutS));
        !error.isEmpty()) {
        // An engine that stopped answering while the page was made is ended here, before the
        // pages opened after this one wait for it in turn.
        browser::BrowserView::endEngineIfHung();
        page->lostOpening = browser::BrowserView::runningEngine() != engine;
        return fail(ExitLoad, error);
    }
    page->view->setDeadline(std::nullopt);
    page->result.openMs = clock.elapsed();
    return page;
}

QString CaptureRunner::startLoading(Page& page, bool mayReuse, Deadline deadline) {
    QObject::disconnect(page.loadWatch);
    page.loaded = false;
    page.scriptRun = false;
    const bool reused = mayReuse && !m_spareViews.empty();
    if (reused) {
        page.view = std::move(m_spareViews.back().view);
        page.viewPages = m_spareViews.back().pages + 1;
        m_spareViews.pop_back();
    } else {
        page.view = std::make_unique<browser::BrowserView>();
        page.view->setReloadedWithEngine(false);
        page.viewPages = 1;
    }
    browser::BrowserView& view = *page.view;
    view.setPageSetup(m_options.setup);
    page.loadWatch = QObject::connect(&view, &browser::BrowserView::documentComplete, &view,
                                      [p = &page](const QString& frameId, const QString&) {
                                          if (frameId != p->view->mainFrameId()) return;
                                          p->loaded = true;
                                          ++p->documentsCompleted;
                                      });
    view.setDeadline(deadline);
    try {
        view.resize(m_options.width, m_options.height);
        if (reused)
            view.navigateReusing(page.address);
        else
            view.navigate(page.address);
    } catch (const browser::BrowserError& e) {
        page.view.reset();
        return e.text();
    }
    page.lostAtStart = view.pagesLost();
    return QString();
}

void CaptureRunner::finish(Page& page, const std::function<void()>& openNext) {
    Laps laps;
    PageResult& result = page.result;
    auto fail = [&](int status, const QString& message) {
        // A page that did not load in time may have been held by an engine that no longer
        // answers anything: that one is ended here, and the page is one whose engine went under
        // it (a page with a view finds its page gone).
        if (status == ExitLoad && !page.gone() && browser::BrowserView::endEngineIfHung() && !page.view)
            page.lostOpening = true;
        // A page whose engine or renderer went under it gets one more turn (see run()), unless
        // its renderer crashed by a fault of its own: a page that runs it out of memory would
        // only do so again.
        if (!page.retried && ((page.gone() && !page.view->lostToItsOwnCrash()) || page.lostOpening)) {
            page.lostTurn = true;
            return;
        }
        result.status = status;
        result.message = message;
        result.httpStatus = page.view ? page.view->httpStatus() : 0;
        result.ms = laps.clock().elapsed();
        // The page before is told first: with one engine, pages end in batch order.
        m_writer.wait();
        m_sink.pageFinished(result);
    };
    if (page.status != ExitOk) return fail(page.status, page.message);
    // The page's time limit holds for everything done for it in its turn: loading, waiting,
    // scripts, measuring and capturing. Every engine call ends by then, whatever the page does.
    const Deadline deadline = Clock::now() + std::chrono::seconds(m_options.timeoutS);
    page.view->setDeadline(deadline);
    // The next page loads while this one settles and is drawn; its opening is not this page's time.
    // What the engine has told since the last turn is taken in first: this page's navigation
    // may still be waiting for its set-up to be answered.
    QCoreApplication::processEvents();
    openNext();
    laps.lap();
    Frame frame;
    QString doing = QStringLiteral("loading");
    try {
        // 1. The load, begun before the turn.
        if (const QString error = loadPage(page, deadline); !error.isEmpty()) return fail(ExitLoad, error);
    } catch (const browser::BrowserTimeout&) {
        return fail(ExitLoad, ranOut(doing, page.view.get()));
    } catch (const browser::BrowserError& e) {
        return fail(ExitLoad, e.text());
    }
    result.loadMs = laps.lap();
    // A page that goes on to another document by itself (a refresh, a reload, a script's
    // navigation) while it is settled, measured or drawn is taken again, from settling, once the
    // document it went to has loaded, as long as its time lasts: one that does so every few
    // hundred milliseconds is still caught between two.
    std::uint64_t completedBefore = 0;
    int documentsGone = 0; // times it went on while settled, measured or drawn
    const std::uint64_t shownAtTurn = page.view->documentsShown();
    const auto documentsSince = [&] { return page.view->documentsShown() - shownAtTurn; };
    const auto mayTakeAgain = [&] {
        return ++documentsGone < kMostDocuments && nextDocumentLoaded(page, completedBefore, deadline);
    };
    const auto gone = [&](const QString& why) {
        if (documentsGone < kHurryAfterDocuments) return why;
        return QStringLiteral(
                   "the page went on to another document %1 times in %2 s (a refresh or a reload that "
                   "does not stop), and could not be taken between two")
            .arg(documentsSince())
            .arg(double(laps.clock().elapsed()) / 1000.0, 0, 'f', 1);
    };
    pixolan::DibOwner picture;
    QByteArray png;
    QList<QRect> framesBelow; // frames of another origin below the viewport, left empty by the engine
    for (;;) {
        try {
            // 2. Settle and wait, and the page's scripts. What the engine has told meanwhile is
            // taken in first: the next page is navigated once its set-up is answered.
            QCoreApplication::processEvents();
            completedBefore = page.documentsCompleted;
            const bool hurried = documentsGone >= kHurryAfterDocuments;
            if (const QString error = preparePage(page, deadline, &doing, hurried); !error.isEmpty())
                return fail(ExitLoad, error);
            // A page whose loading was stopped may be one the engine draws nothing of: its
            // capture would wait for the rest of its time, and then tell of a slow page.
            if (const browser::LoadStop stop = page.view->loadStop(); stop.stopped()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left > kStoppedFramePatience / 4 &&
                    !page.view->drawsAFrame(std::min(left, kStoppedFramePatience)))
                    return fail(ExitLoad, loadStopNote(stop, false));
            }
            // 3. Measure.
            doing = QStringLiteral("being measured");
            if (const QString error =
                    measure(*page.view, &frame, hurried ? Clock::now() : networkBy(deadline), deadline);
                !error.isEmpty())
                return fail(ExitLoad, error);
            framesBelow = frame.view.height() > m_options.height
                              ? otherOriginFramesBelow(*page.view, m_options.height, frame.part, deadline)
                              : QList<QRect>();
        } catch (const browser::BrowserTimeout&) {
            if (documentsGone >= kHurryAfterDocuments) return fail(ExitLoad, gone(QString()));
            // A page measured is laid out at the size of all of it, which can take it seconds.
            const bool measuring = doing == QLatin1String("being measured");
            return fail(ExitLoad, measuring ? ranOut(doing, page.view.get(), kBusyPatience)
                                            : ranOut(doing, page.view.get()));
        } catch (const browser::DocumentGone& e) {
            if (mayTakeAgain()) continue;
            return fail(ExitLoad, gone(e.text()));
        } catch (const browser::BrowserError& e) {
            return fail(ExitLoad, e.text());
        }
        result.prepareMs += laps.lap();

        // 4. Render. The last page's picture is written and freed first: one picture at a time.
        const capture::RenderSettings settings{frame.part.width(), frame.part.height(), m_options.size};
        if (const QString error =
                pictureSizeError(capture::outputWidth(settings), capture::outputHeight(settings));
            !error.isEmpty())
            return fail(ExitTooLarge, error);
        // Nor is a picture drawn that its file cannot hold.
        if (const QString error = formatSizeError(page.job.output, capture::outputWidth(settings),
                                                  capture::outputHeight(settings));
            !error.isEmpty())
            return fail(ExitWrite, error);
        m_writer.wait();
        QCoreApplication::processEvents();
        QString message;
        if (const int status =
                render(*page.view, page.job, frame, framesBelow.isEmpty(), &picture, &png, &message);
            status != ExitOk) {
            if (page.view->lastDrawLostDocument()) {
                if (mayTakeAgain()) continue;
                return fail(status, gone(message));
            }
            return fail(status, message);
        }
        break;
    }
    QStringList notes = takenNotes(frame, documentsGone >= kHurryAfterDocuments ? documentsSince() : 0);
    switch (page.view->pdfTrouble()) {
    case browser::BrowserView::PdfTrouble::Unreadable:
        notes << QStringLiteral("the engine's PDF viewer could not read the PDF, and the picture shows its "
                                "message");
        break;
    case browser::BrowserView::PdfTrouble::Locked:
        notes << QStringLiteral("the PDF is protected by a password, and the picture shows the engine's PDF "
                                "viewer asking for it");
        break;
    case browser::BrowserView::PdfTrouble::None:
        break;
    }
    if (const QString error = page.view->documentCutShort(); !error.isEmpty())
        notes
            << QStringLiteral("the page came only in part (%1), and the picture shows what came").arg(error);
    if (const QString note = loadStopNote(page.view->loadStop()); !note.isEmpty()) notes << note;
    if (page.view->wentBack())
        notes << QStringLiteral("the page went back in its history (history.back() or the like) to the empty "
                                "page it was opened in, and the picture shows that empty page");
    if (!framesBelow.isEmpty() && !picture.empty()) {
        const int undrawn = drawFramesBelow(*page.view, frame, framesBelow, picture, deadline);
        if (const QString note = emptyFramesNote(undrawn, frame); !note.isEmpty()) notes << note;
    }
    result.message = notes.join(QStringLiteral("; "));
    result.renderMs = laps.lap();
    result.httpStatus = page.view->httpStatus();

    // 5. Write, on the writer's thread while the next page loads.
    auto done = [this, clock = laps.clock()](const PageResult& written) {
        PageResult r = written;
        r.ms = clock.elapsed();
        m_sink.pageFinished(r);
    };
    if (!png.isEmpty()) {
        const capture::RenderSettings drawn{frame.part.width(), frame.part.height(), m_options.size};
        m_writer.startEncoded(std::move(png), int(capture::outputWidth(drawn)),
                              int(capture::outputHeight(drawn)), page.job.output, result, done);
    } else
        m_writer.start(std::move(picture), page.job.output, m_options.quality, result, done);
}

QString CaptureRunner::loadPage(Page& page, Deadline deadline) {
    for (bool fresh = false;; fresh = true) {
        const QString error = waitForLoad(page, deadline);
        if (fresh || !page.view->reuseFailed()) return error;
        // The page before it in its view could not be cleared away, so nothing of this page was
        // loaded there: it loads again in a view of its own, within its own time.
        if (const QString opened = startLoading(page, false, deadline); !opened.isEmpty()) return opened;
    }
}

QString CaptureRunner::waitForLoad(Page& page, Deadline deadline) {
    browser::BrowserView& view = *page.view;
    if (!page.loaded) {
        QEventLoop loop;
        QObject::connect(&view, &browser::BrowserView::documentComplete, &loop, [&] {
            if (page.loaded) loop.quit();
        });
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // A navigation the engine refused (or a page it could not set up) has failed already,
        // whether or not an error page follows; a view whose engine went and could not be
        // made again has no page to wait for.
        QTimer refused;
        QObject::connect(&refused, &QTimer::timeout, &loop, [&] {
            page.loaded = page.loaded || view.loaded();
            if (!page.loaded) view.stopStuckLoad(networkBy(deadline));
            if (page.loaded || !view.navigationError().isEmpty() || view.mainFrameId().isEmpty() ||
                page.gone())
                loop.quit();
        });
        refused.start(50);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left > 0) {
            timer.start(int(left));
            loop.exec();
        }
    }
    // The engine's answer to the navigation comes before its error page has loaded.
    if (const QString error = view.navigationError(); !error.isEmpty()) {
        // The engine has no one to ask for a password, and says only that none it had would do.
        if (error == QLatin1String("net::ERR_INVALID_AUTH_CREDENTIALS"))
            return QStringLiteral("could not be loaded (%1): the server asks for a user name and password; "
                                  "give them in the address (http://user:password@host/) or with "
                                  "--header \"Authorization: Basic ...\"")
                .arg(error);
        return QStringLiteral("could not be loaded (%1)").arg(error);
    }
    if (!page.loaded && view.mainFrameId().isEmpty())
        return QStringLiteral("could not be loaded (the browser engine stopped)") +
               browser::Engine::limitsNote();
    if (!page.loaded && page.gone())
        return QStringLiteral("could not be loaded (the browser engine or the page's renderer stopped)") +
               browser::Engine::limitsNote();
    if (!page.loaded) {
        const QString coming =
            stillComing(view.pendingRequests(), browser::BrowserView::addressToUrl(view.address()),
                        view.unansweredDocument().isEmpty() ? DocumentState::Answered
                        : view.unansweredDocumentBegun()    ? DocumentState::Begun
                        : view.unansweredDocumentSent()     ? DocumentState::Sent
                                                            : DocumentState::Unsent);
        // Nothing it waits for is still coming: a script of its own that never ends (an endless
        // loop, a wait on a graphics processor stuck in a shader) holds its load, and the page
        // answers nothing; or its engine answers nothing at all.
        if (coming.isEmpty() && !view.answersNow(std::chrono::milliseconds(500))) {
            if (browser::BrowserView::endEngineIfHung()) return engineHung(QStringLiteral("loading"));
            return QStringLiteral("stopped answering while loading (time limit %1 s)")
                .arg(m_options.timeoutS);
        }
        return QStringLiteral("did not finish loading within %1 s").arg(m_options.timeoutS) + coming;
    }
    return QString();
}

bool CaptureRunner::nextDocumentLoaded(Page& page, std::uint64_t completedBefore, Deadline deadline) {
    for (;;) {
        QCoreApplication::processEvents();
        if (page.gone() || deadline - Clock::now() <= kTakeAgainReserve) return false;
        if (page.documentsCompleted > completedBefore) return true;
        spin(10);
    }
}

CaptureRunner::Deadline CaptureRunner::networkBy(Deadline deadline) const {
    return deadline - pictureReserve();
}

std::chrono::milliseconds CaptureRunner::pictureReserve() const {
    // A page whose new requests never stop (a feed that asks for new addresses, a download
    // that goes on) is taken as it is, with time left for the picture.
    return std::max<std::chrono::milliseconds>(std::chrono::seconds(1),
                                               std::chrono::seconds(m_options.timeoutS) / 4);
}

QString CaptureRunner::preparePage(Page& page, Deadline deadline, QString* doing, bool hurried) {
    browser::BrowserView& view = *page.view;
    // What arrives after the load event (late requests, web fonts, images decoded) is in the
    // picture, before anything else is done to the page; but not in a page that has shown that
    // it goes on to another document before anything could settle.
    *doing = QStringLiteral("settling");
    QElapsedTimer settling;
    settling.start();
    if (!hurried) view.settle(networkBy(deadline));
    page.result.settleMs = settling.elapsed();
    // What --wait-for waited for and what --javascript did (content that came, a button that
    // was clicked) is settled too: its requests, images and animations are in the picture. So is
    // a page that went on to another document since (a redirect after some seconds during --wait,
    // a link --javascript followed): that document is the one taken.
    std::uint64_t settledOn = view.documentsShown();
    const auto settleAgain = [&] {
        QCoreApplication::processEvents();
        if (hurried) return;
        *doing = QStringLiteral("settling");
        settling.restart();
        view.settle(networkBy(deadline));
        page.result.settleMs += settling.elapsed();
        settledOn = view.documentsShown();
    };
    const auto settleAgainIfMovedOn = [&] {
        QCoreApplication::processEvents();
        if (view.documentsShown() != settledOn) settleAgain();
    };
    if (!m_options.waitFor.isEmpty()) {
        *doing = QStringLiteral("waiting for \"%1\"").arg(m_options.waitFor);
        if (!waitForElement(view, m_options.waitFor, deadline))
            return QStringLiteral("no element matched \"%1\" within the time limit of %2 s")
                .arg(m_options.waitFor)
                .arg(m_options.timeoutS);
        settleAgain();
    }
    if (m_options.waitMs > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A wait that cannot end within the page's time is not waited out only to fail then.
        if (m_options.waitMs >= left)
            return QStringLiteral("--wait %1 ms does not fit in what is left of the time limit of %2 s "
                                  "(%3 ms after loading and settling)")
                .arg(m_options.waitMs)
                .arg(m_options.timeoutS)
                .arg(std::max<long long>(0, left));
        spin(m_options.waitMs);
    }
    settleAgainIfMovedOn();
    if (!m_options.javascript.isEmpty() && !page.scriptRun) {
        *doing = QStringLiteral("running the script");
        page.scriptRun = true;
        runScript(view, m_options.javascript, deadline);
        settleAgain();
    }
    if (!m_options.hide.isEmpty()) {
        *doing = QStringLiteral("hiding elements");
        hideElements(view, m_options.hide, deadline);
    }
    hideCaret(view, deadline);
    return QString();
}

int CaptureRunner::drawFramesBelow(browser::BrowserView& view, const Frame& frame, const QList<QRect>& boxes,
                                   pixolan::DibOwner& picture, Deadline deadline) {
    const long long percent = m_options.size;
    const int width = capture::DibWidth(picture.get()), height = capture::DibHeight(picture.get());
    const int viewport = m_options.height;
    int undrawn = int(boxes.size());
    if (capture::DibBitCount(picture.get()) != 24) return undrawn;
    // Puts the piece drawn of the view's rows from top on into the picture, where its document
    // rows belong; both are 24-bit and stored bottom row first.
    const auto put = [&](const pixolan::DibOwner& piece, const QRect& rows) {
        const int x0 = capture::ScaledValue(rows.x() - frame.part.x(), percent, 100);
        const int y0 = capture::ScaledValue(rows.y() - frame.part.y(), percent, 100);
        const int pieceRows = capture::DibHeight(piece.get());
        const int pw = std::min(capture::DibWidth(piece.get()), width - x0);
        const int ph = std::min(pieceRows, height - y0);
        if (x0 < 0 || y0 < 0 || pw <= 0 || ph <= 0) return;
        for (int row = 0; row < ph; ++row)
            std::memcpy(picture.get().bits +
                            std::int64_t(height - 1 - (y0 + row)) * picture.get().bytesPerRow +
                            std::int64_t(x0) * 3,
                        piece.get().bits + std::int64_t(pieceRows - 1 - row) * piece.get().bytesPerRow,
                        std::size_t(pw) * 3);
    };
    try {
        // The picture's held time ends first. The view goes back to the viewport's height:
        // scrolling a view as tall as the page would have the engine draw all of it each time.
        QCoreApplication::processEvents();
        view.resize(frame.view.width(), viewport);
        const QSize drawn(int(frame.view.width() * percent / 100), int(viewport * percent / 100));
        for (const QRect& box : boxes) {
            const QRect wanted = box.intersected(frame.part);
            bool whole = true;
            // A frame taller than the viewport is taken a viewport's height at a time.
            for (int y = wanted.top(); y <= wanted.bottom() && whole; y += viewport) {
                QRect rows = wanted.intersected(QRect(wanted.left(), y, wanted.width(), viewport));
                // These rows in the middle of the viewport, as far as the page scrolls.
                const int top =
                    scrollToRowWithoutFixed(view, y - (viewport - rows.height()) / 2, box, deadline);
                rows = rows.intersected(QRect(rows.left(), top, rows.width(), viewport));
                if (top < 0 || rows.isEmpty()) {
                    whole = false;
                    break;
                }
                view.forgetScroll();
                const QRect shown = rows.translated(0, -top);
                const capture::RenderSettings settings{shown.width(), shown.height(), percent};
                const QPoint shift(int(shown.x() * percent / 100), int(shown.y() * percent / 100));
                CliRenderHost host(view, shift, drawn, [](int) {});
                DibRecord made{};
                if (capture::Render(settings, host, &made) != capture::RenderOutcome::Done) {
                    whole = false;
                    break;
                }
                put(pixolan::DibOwner(made), rows);
                QCoreApplication::processEvents();
            }
            if (whole) --undrawn;
        }
    } catch (const std::exception&) {
        // The page went or stopped answering, or there was no memory for a piece: the picture
        // stays as it was drawn, and says what it lacks.
    }
    try {
        restoreFixed(view, deadline);
    } catch (const browser::BrowserError&) {
    }
    return undrawn;
}

QStringList CaptureRunner::takenNotes(const Frame& frame, std::uint64_t restlessDocuments) {
    QStringList notes;
    if (frame.documentHeight > 0 && frame.view.height() >= browser::BrowserView::maxDimension)
        notes << QStringLiteral("the page is %1 pixels tall, and the picture takes its first %2 (the tallest "
                                "a view can be)")
                     .arg(frame.documentHeight)
                     .arg(frame.view.height());
    else if (frame.documentHeight > 0)
        notes << QStringLiteral("the page grew each time it was shown whole (%1 times, as endless scrolling "
                                "does), and the picture takes its first %2 of its %3 pixels")
                     .arg(kFullPageRounds)
                     .arg(frame.view.height())
                     .arg(frame.documentHeight);
    if (restlessDocuments > 0)
        notes << QStringLiteral(
                     "the page went on to another document %1 times (a refresh or a reload that does "
                     "not stop), and the picture shows the one it had then, taken as soon as it had "
                     "loaded")
                     .arg(restlessDocuments);
    if (frame.innerScrolling > 0)
        notes << QStringLiteral("the page scrolls inside an element rather than as a whole, and the picture "
                                "shows what the view shows of it (--height %1 shows all of it)")
                     .arg(frame.innerScrolling);
    return notes;
}

QString CaptureRunner::loadStopNote(const browser::LoadStop& stop, bool drawn) const {
    using Document = browser::LoadStop::Document;
    QString why;
    QString lacks = QStringLiteral("the picture shows what had come");
    switch (stop.document) {
    case Document::Silent:
        why = QStringLiteral("its server had sent nothing more of the page for 10 s");
        break;
    case Document::StillComing:
        why = QStringLiteral("its server was still sending the page after %1 s of its %2 s time limit")
                  .arg(QString::number(std::chrono::duration<double>(
                                           std::chrono::seconds(m_options.timeoutS) - pictureReserve())
                                           .count()),
                       QString::number(m_options.timeoutS));
        break;
    case Document::Whole:
        if (stop.held.empty()) return QString();
        const QString first = shortened(QString::fromStdString(stop.held.front()));
        if (stop.held.size() == 1) {
            why = QStringLiteral("nothing had come for 10 s of %1").arg(first);
            lacks = QStringLiteral("the picture shows the page without it");
        } else {
            why = QStringLiteral("nothing had come for 10 s of %1 requests (the first %2)")
                      .arg(QString::number(stop.held.size()), first);
            lacks = QStringLiteral("the picture shows the page without them");
        }
        break;
    }
    // The engine shows nothing of a document of which nothing came, nor of one it shows only
    // once all of it is there (JSON, which it lays out in a viewer of its own).
    if (!drawn)
        lacks = QStringLiteral("the engine drew nothing of what had come (it shows such a page only once "
                               "all of it is there), so there is no picture");
    return QStringLiteral("its loading was stopped, as a browser's Stop button does, when %1, and %2")
        .arg(why, lacks);
}

QString CaptureRunner::emptyFramesNote(int undrawn, const Frame& frame) const {
    if (undrawn <= 0) return QString();
    QString note = QStringLiteral("%1 %2 of another origin below the first %3 pixels %4 empty in the "
                                  "picture: the engine draws such a frame only inside the viewport")
                       .arg(undrawn)
                       .arg(undrawn == 1 ? QStringLiteral("frame") : QStringLiteral("frames"))
                       .arg(m_options.height)
                       .arg(undrawn == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    if (frame.view.height() <= kMaxViewSide)
        note += QStringLiteral(" (--height %1 takes them)").arg(frame.view.height());
    return note;
}

QString CaptureRunner::measure(browser::BrowserView& view, Frame* frame, Deadline networkBy,
                               Deadline deadline) {
    constexpr int kMax = browser::BrowserView::maxDimension;
    if (m_options.fullPage) {
        // Measured after settling and again with the view at that height, until it holds; the
        // page keeps the viewport height given, which its vh units mean.
        view.growToDocument(kMax, networkBy, kFullPageRounds);
        // A document taller than a view can be, or one that grew each time it was shown (endless
        // scrolling), is taken as far as the view reaches, and says so.
        if (const double document = std::ceil(view.documentExtent().height());
            document > view.size().height())
            frame->documentHeight = int(std::min(document, double(INT_MAX)));
        // A page as tall as its viewport may still scroll, inside an element: it is taken as the
        // view shows it, with a word on the --height that shows all of it.
        if (view.size().height() == m_options.height)
            frame->innerScrolling = innerScrollingHeight(view, deadline);
        // The picture starts at the document's top. A page may have scrolled itself meanwhile:
        // a log or a chat that keeps to its end does so as the view changes size, and the
        // picture was its last screenful with blank below.
        scrollToTop(view, deadline);
    }
    frame->view = view.size();
    frame->part = QRect(QPoint(0, 0), view.size());
    if (m_options.selector.isEmpty()) return QString();

    const QString& css = m_options.selector;
    QString none = QStringLiteral("no element matches \"%1\"").arg(css);
    ElementBox element = elementBox(view, css, deadline);
    if (!element.found) return none;
    if (element.box.top() < 0 || element.box.bottom() > view.size().height()) {
        // Outside the visible area: the view grows, as for --full-page, until it holds the
        // element with the page at its top.
        if (view.showSkippedContent() > 0) {
            element = elementBox(view, css, deadline);
            if (!element.found) return none;
        }
        const double bottom = element.scrollY + element.box.bottom();
        const int height = int(std::clamp(std::ceil(bottom), double(view.size().height()), double(kMax)));
        scrollToTop(view, deadline);
        if (height != view.size().height()) view.resize(m_options.width, height, m_options.height);
        element = elementBox(view, css, deadline);
        if (!element.found) return none;
        // A view taller than the viewport shows the document from its top, wherever the page
        // has scrolled itself since.
        if (view.size().height() > m_options.height) element.box.translate(element.scrollX, element.scrollY);
    }
    // Whole pixels that hold the box, within the view.
    const QRectF& b = element.box;
    const QRect part = QRect(QPoint(int(std::floor(b.left())), int(std::floor(b.top()))),
                             QPoint(int(std::ceil(b.right())) - 1, int(std::ceil(b.bottom())) - 1))
                           .intersected(QRect(QPoint(0, 0), view.size()));
    if (part.isEmpty() || b.width() <= 0 || b.height() <= 0)
        return QStringLiteral("the element that matches \"%1\" has no box that can be drawn").arg(css);
    frame->view = view.size();
    frame->part = part;
    return QString();
}

int CaptureRunner::render(browser::BrowserView& view, const Job& job, const Frame& frame, bool final,
                          pixolan::DibOwner* picture, QByteArray* png, QString* message) {
    const long long percent = m_options.size;
    // The whole view at 100 % into a PNG: the engine's own picture is that file already, and
    // decoding it only to encode it again would cost the page's time twice over.
    const bool pngOut = job.output == QLatin1String("-") ||
                        capture::formatForFileName(job.output) == capture::PictureFormat::Png;
    if (percent == 100 && pngOut && frame.part == QRect(QPoint(0, 0), frame.view)) {
        if (!view.capturePng(png)) {
            *message = drawFailure(view.lastDrawError(), view);
            return ExitLoad;
        }
        if (!png->isEmpty()) {
            m_sink.pageProgress(job, 100);
            return ExitOk;
        }
    }
    const capture::RenderSettings settings{frame.part.width(), frame.part.height(), percent};
    const long long width = capture::outputWidth(settings);
    const long long height = capture::outputHeight(settings);
    const QPoint shift(int(frame.part.x() * percent / 100), int(frame.part.y() * percent / 100));
    const QSize drawn(int(frame.view.width() * percent / 100), int(frame.view.height() * percent / 100));
    CliRenderHost host(view, shift, drawn, [&](int done) { m_sink.pageProgress(job, done); });
    // A PNG picture that stays as it is drawn is encoded as it is drawn, on a thread of its own:
    // each band's rows while the next band is drawn, so that the file is ready soon after the
    // last row.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    std::optional<capture::PngRowWriter> rows;
    if (pngOut && final && width <= INT_MAX && height <= INT_MAX && buffer.open(QIODevice::WriteOnly)) {
        rows.emplace(&buffer, int(width), int(height), capture::PngRowWriter::Encoding::Aside);
        host.encodeInto(&*rows);
    }
    DibRecord made{};
    capture::RenderOutcome outcome;
    try {
        outcome = capture::Render(settings, host, &made);
    } catch (const capture::RenderError& e) {
        const QString& why = host.drawError();
        *message = why.isEmpty() ? QString::fromUtf8(e.what()) : drawFailure(why, view);
        return ExitLoad;
    } catch (const std::exception& e) {
        *message = QString::fromUtf8(e.what());
        return ExitLoad;
    }
    switch (outcome) {
    case capture::RenderOutcome::Done:
        picture->reset(made);
        if (rows && rows->finish()) {
            buffer.close();
            *png = std::move(encoded);
            picture->reset();
        }
        return ExitOk;
    case capture::RenderOutcome::TooLarge:
        *message = pictureSizeError(width, height);
        return ExitTooLarge;
    case capture::RenderOutcome::NoMemory:
        *message = QStringLiteral("not enough memory for a picture of %1 x %2 pixels (%3 MiB)")
                       .arg(width)
                       .arg(height)
                       .arg(pictureBytes(width, height) >> 20);
        return ExitTooLarge;
    case capture::RenderOutcome::Failed:
    default:
        *message =
            QStringLiteral("the picture of %1 x %2 pixels could not be drawn: not enough memory for its "
                           "pieces")
                .arg(width)
                .arg(height);
        return ExitTooLarge;
    }
}

} // namespace app::cli
