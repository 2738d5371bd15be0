// The browser view on the real headless engine, with pages the tests write themselves.
#include "platform/browser/BrowserView.h"

#include "platform/browser/Engine.h"
#include "platform/browser/Pixels.h"
#include "platform/gdi/Gdi.h"
#include "platform/memory/PixelMemory.h"
#include "tests/browser/BrowserFixture.h"
#include "tests/common/EnvironmentSet.h"
#include "tests/common/ProcessTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace browsertest;
using browser::BrowserError;
using browser::BrowserView;
using testing_support::EnvironmentSet;

namespace {

class BrowserViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        view.resize(800, 1000);
        loadAndWait(view, pages.write(QStringLiteral("blocks.html"), blocksPage()));
    }
    void TearDown() override {
        browser::engine::setCallTimeoutMs(30000);
        browser::engine::setIdleReleaseMs(10000);
        browser::engine::setAheadCapturePixels(0);
        browser::engine::setCaptureLimitMs(0);
    }

    Pages pages;
    BrowserView view;
};

TEST_F(BrowserViewTest, DrawsTheViewScaledIntoTheBounds) {
    // Probes at the centres of the blocks and just outside them, at three output sizes.
    struct Probe {
        double x, y; // in view pixels
        QRgb colour;
    };
    const Probe probes[] = {{200, 100, red},   {90, 100, white},  {200, 160, white}, {450, 350, blue},
                            {450, 410, white}, {750, 950, green}, {795, 995, green}, {5, 5, white}};
    for (int percent : {10, 100, 150}) {
        const int w = 800 * percent / 100, h = 1000 * percent / 100;
        Canvas canvas(w, h);
        ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, w, h})) << percent;
        for (const Probe& p : probes) {
            const int x = int(p.x * percent / 100), y = int(p.y * percent / 100);
            EXPECT_TRUE(near(canvas.at(x, y), p.colour, 8))
                << percent << "% at " << x << "," << y << ": " << std::hex << canvas.at(x, y);
        }
        // The whole surface is drawn, up to the far corner.
        EXPECT_NE(canvas.at(w - 1, h - 1), untouched) << percent;
        EXPECT_NE(canvas.at(0, 0), untouched) << percent;
    }
}

TEST_F(BrowserViewTest, PiecesWithShiftedBoundsJoinWithoutASeam) {
    // A capture in pieces as the picture is built: 500 x 500 surfaces, the view drawn W x H
    // with its origin moved left and up. Each piece must equal that part of a single drawing.
    for (int percent : {100, 150, 300}) { // 300 %: more than one capture for the whole
        const int w = 800 * percent / 100, h = 1000 * percent / 100;
        Canvas whole(w, h);
        ASSERT_TRUE(view.draw(whole.dc(), {0, 0, w, h}));
        for (int y = 0; y < h; y += 500) {
            for (int x = 0; x < w; x += 500) {
                Canvas piece(500, 500);
                ASSERT_TRUE(view.draw(piece.dc(), {-x, -y, w - x, h - y}));
                const int pw = std::min(500, w - x), ph = std::min(500, h - y);
                int differences = 0;
                for (int yy = 0; yy < ph; ++yy)
                    for (int xx = 0; xx < pw; ++xx)
                        differences += piece.at(xx, yy) != whole.at(x + xx, y + yy);
                EXPECT_EQ(differences, 0) << percent << "% piece at " << x << "," << y;
                if (pw < 500) {
                    EXPECT_EQ(piece.at(pw, 0), untouched) << "nothing is drawn beyond the bounds";
                }
            }
        }
    }
}

// A capture in pieces draws the same view many times in one event-loop turn. The pieces come
// from a few large captures, and each must equal the same piece captured on its own.
TEST_F(BrowserViewTest, PiecesOfOneTurnShareCapturesAndMatchSeparateOnes) {
    struct Case {
        int permille;
        int rows;                  // the strips of 500 rows drawn, from the top
        std::uint64_t maxCaptures; // for the pieces drawn in one turn
        int left = 0;              // the first column drawn (a picture of an element further right)
    } const cases[] = {
        {1000, 1000, 1}, // 800 x 1000: one capture
        // Larger than the engine keeps drawn whole: each capture is made twice, the second
        // to see that the first was fully drawn.
        {4000, 4000, 4}, // 3200 x 4000: 12.8 million pixels, in one or two captures
        // 8400 wide, beyond one capture's width: two captures side by side, each as tall as
        // two strips, then two more for the third strip and one made ahead for the fourth.
        {10500, 1500, 9},
        // 16800 wide: three captures side by side, a strip tall, and one made ahead.
        {21000, 1000, 13},
        // The same 8400 from column 700 on: one capture as tall as two strips, and one made
        // ahead for the next rows from that column.
        {10500, 1000, 3, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.permille << " from column " << c.left);
#if defined(__SANITIZE_ADDRESS__)
        // Under AddressSanitizer the first wide case stands for the large ones (each of its
        // captures is made twice too); the release build draws them all.
        if (c.permille == 4000 || c.permille == 21000 || c.left > 0) continue;
#endif
        const int w = 800 * c.permille / 1000, h = 1000 * c.permille / 1000;
        // Each piece in a turn of its own and captured with as little around it as can be:
        // nothing can come from an earlier capture, and the pieces cost no large captures here.
        browser::engine::setAheadCapturePixels(1);
        std::vector<QImage> alone;
        for (int y = 0; y < c.rows; y += 500)
            for (int x = c.left; x < w; x += 500) {
                QCoreApplication::processEvents();
                Canvas piece(std::min(500, w - x), std::min(500, h - y));
                ASSERT_TRUE(view.draw(piece.dc(), {-x, -y, w - x, h - y}));
                alone.push_back(piece.image().copy());
            }
        browser::engine::setAheadCapturePixels(0);
        QCoreApplication::processEvents();
        const std::uint64_t before = browser::engine::screenshotCount();
        std::size_t k = 0;
        for (int y = 0; y < c.rows; y += 500)
            for (int x = c.left; x < w; x += 500) {
                Canvas piece(std::min(500, w - x), std::min(500, h - y));
                ASSERT_TRUE(view.draw(piece.dc(), {-x, -y, w - x, h - y}));
                EXPECT_TRUE(piece.image() == alone[k]) << "piece at " << x << "," << y;
                ++k;
            }
        EXPECT_LE(browser::engine::screenshotCount() - before, c.maxCaptures);
    }
}

// Pieces of changing heights in one turn, with captures made ahead of only 250 rows: pieces
// begin inside one capture and end in the next, and the piece beside them needs the first
// again. Every piece must equal the engine's own single screenshot of the view.
TEST_F(BrowserViewTest, PiecesAcrossCaptureBoundariesMatchTheEnginesOwnScreenshot) {
    QByteArray html = "<!doctype html><html><body style='margin:0;height:1000px;font:16px sans-serif;"
                      "background:linear-gradient(#f00,#0f0 50%,#00f)'>";
    for (int i = 0; i < 45; ++i)
        html +=
            "<div style='height:22px'>line " + QByteArray::number(i) + " of text that spans the view</div>";
    html += "</body></html>";
    loadAndWait(view, pages.write(QStringLiteral("gradient.html"), html));
    const QByteArray base64 = browser::engine::rawPageCall(
        &view, QStringLiteral("Page.captureScreenshot"),
        "{\"format\":\"png\",\"clip\":{\"x\":0,\"y\":0,\"width\":800,\"height\":1000,\"scale\":1}}");
    std::vector<std::uint8_t> png;
    browser::Picture24 reference;
    ASSERT_TRUE(browser::decodeBase64(base64.toStdString(), png));
    ASSERT_TRUE(browser::decodePng(png.data(), png.size(), reference, nullptr));
    ASSERT_EQ(reference.width, 800);
    ASSERT_EQ(reference.height, 1000);

    browser::engine::setAheadCapturePixels(800 * 250);
    QCoreApplication::processEvents();
    const std::uint64_t before = browser::engine::screenshotCount();
    const int rows[] = {0, 170, 400, 430, 700, 1000};
    for (std::size_t i = 0; i + 1 < std::size(rows); ++i) {
        for (const int x : {0, 500}) {
            const int y = rows[i], h = rows[i + 1] - rows[i], w = x == 0 ? 500 : 300;
            Canvas piece(w, h);
            ASSERT_TRUE(view.draw(piece.dc(), {-x, -y, 800 - x, 1000 - y}));
            int differences = 0;
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx)
                    differences += (piece.at(xx, yy) & 0xFFFFFFu) != reference.rgb(x + xx, y + yy);
            EXPECT_EQ(differences, 0) << "piece at " << x << "," << y;
        }
    }
    // Each row is captured once: 1000 rows in captures of at most 250.
    EXPECT_LE(browser::engine::screenshotCount() - before, 6u);
}

TEST_F(BrowserViewTest, ReportsTheMainFrameLoadErrorsAndTheDocumentSize) {
    EXPECT_FALSE(view.mainFrameId().isEmpty());
    EXPECT_TRUE(view.navigationError().isEmpty());
    // A page taller than the view.
    const QString tall = pages.write(QStringLiteral("tall.html"),
                                     "<html><body style='margin:0'><div style='width:10px;height:3456px;"
                                     "background:#123456'></div></body></html>");
    loadAndWait(view, tall);
    EXPECT_EQ(view.documentSize(), QSize(800, 3456));
    // The reason comes with the engine's answer, before its error page has loaded.
    loadAndWait(view, pages.path(QStringLiteral("missing.html")));
    EXPECT_FALSE(view.navigationError().isEmpty());
}

TEST_F(BrowserViewTest, DrawsOnlyInsideTheClipBox) {
    Canvas canvas(800, 1000);
    gdi::IntersectClipRect(canvas.dc(), 150, 60, 460, 340);
    ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 800, 1000}));
    EXPECT_EQ(canvas.at(149, 100), untouched);
    EXPECT_TRUE(near(canvas.at(150, 100), red));
    EXPECT_TRUE(near(canvas.at(459, 339), blue));
    EXPECT_EQ(canvas.at(460, 339), untouched);
    EXPECT_EQ(canvas.at(200, 59), untouched);
    EXPECT_EQ(canvas.at(450, 340), untouched);
}

TEST_F(BrowserViewTest, StretchesEachAxisByItsOwnScale) {
    // Half as wide, twice as high: the red block (100..300, 50..150) lands on 50..150, 100..300.
    Canvas canvas(400, 2000);
    ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 400, 2000}));
    EXPECT_TRUE(near(canvas.at(100, 200), red, 8));
    EXPECT_TRUE(near(canvas.at(100, 90), white, 8));
    EXPECT_TRUE(near(canvas.at(40, 200), white, 8));
    EXPECT_TRUE(near(canvas.at(160, 200), white, 8));
    EXPECT_TRUE(near(canvas.at(225, 700), blue, 8));
    EXPECT_TRUE(near(canvas.at(375, 1900), green, 8));
    // The 1-pixel line, squeezed to half a pixel, stays visible as grey rather than vanishing.
    int darkest = 255;
    for (int x = 295; x < 305; ++x)
        darkest = std::min(darkest, qGray(canvas.at(x, 1200)));
    EXPECT_LT(darkest, 200);
}

TEST_F(BrowserViewTest, LargeScalesAreRenderedNotEnlarged) {
    // At 1000 % the 1-pixel line is 10 pixels of solid black with sharp edges: a picture
    // enlarged from pixels would show a ramp of greys instead.
    Canvas canvas(200, 50);
    ASSERT_TRUE(view.draw(canvas.dc(), {-5900, -5000, 8000 - 5900, 10000 - 5000}));
    int blackRun = 0, greys = 0;
    for (int x = 0; x < 200; ++x) {
        const int g = qGray(canvas.at(x, 20));
        blackRun += g < 20;
        greys += g >= 20 && g <= 235;
    }
    EXPECT_EQ(blackRun, 10);
    EXPECT_LE(greys, 2);
}

TEST_F(BrowserViewTest, DrawsWhatTheViewShowsAtItsScrollPosition) {
    loadAndWait(view, pages.write(QStringLiteral("tall.html"),
                                  "<html><body style='margin:0;height:3000px'>"
                                  "<div style='position:absolute;top:1500px;left:0;width:800px;height:100px;"
                                  "background:#00f'></div></body></html>"));
    // Each draw in a new event-loop turn captures on the guess that the page has not scrolled
    // since the last one, and must notice when it has.
    for (const int y : {0, 1000, 600, 0}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(evaluate(view, QStringLiteral("window.scrollTo(0, %1); scrollY").arg(y)),
                  "[" + QByteArray::number(y) + "]");
        const auto turn = browser::eventLoopGeneration();
        ASSERT_TRUE(waitFor([&] { return browser::eventLoopGeneration() != turn; }));
        Canvas canvas(80, 100);
        ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 80, 100}));
        // The blue band is at document rows 1500 to 1600: view rows 1500 - y on.
        for (int row = 5; row < 100; row += 10) {
            const int documentY = y + row * 10;
            const bool inBand = documentY >= 1500 && documentY < 1600;
            EXPECT_TRUE(near(canvas.at(40, row), inBand ? blue : white, 8)) << "row " << row;
        }
    }
}

// What a draw keeps for the next one (its capture, the strips' memory) is given back once the
// view has been idle a while.
TEST_F(BrowserViewTest, GivesBackWhatItKeepsOnceIdle) {
    browser::engine::setIdleReleaseMs(600);
    Canvas canvas(800, 1000);
    ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 800, 1000}));
    EXPECT_GE(browser::engine::heldCaptureBytes(&view), std::size_t(800) * 1000 * 3);
    // Draws every 200 ms put the release off: twice its interval after the first draw the
    // memory is still there.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1200) {
        const qint64 next = clock.elapsed() + 200;
        waitFor([&] { return clock.elapsed() >= next; });
        ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 800, 1000}));
        ASSERT_GT(browser::engine::heldCaptureBytes(&view), 0u) << "released while in use";
    }
    EXPECT_TRUE(waitFor([&] { return browser::engine::heldCaptureBytes(&view) == 0; }));
    EXPECT_EQ(pixmem::testing::keptPixelBlocks(), 0u);
    // And the next draw is as good as the first.
    Canvas again(800, 1000);
    ASSERT_TRUE(view.draw(again.dc(), {0, 0, 800, 1000}));
    EXPECT_EQ(again.at(150, 100), canvas.at(150, 100));
    EXPECT_EQ(again.at(799, 999), canvas.at(799, 999));
}

TEST_F(BrowserViewTest, ResizeLaysTheDocumentOutAgain) {
    loadAndWait(view, pages.write(QStringLiteral("fluid.html"),
                                  "<html><body style='margin:0'><div style='width:50%;height:50vh;"
                                  "background:#f00'></div></body></html>"));
    view.resize(400, 300);
    EXPECT_EQ(view.size(), QSize(400, 300));
    Canvas canvas(400, 300);
    ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 400, 300}));
    EXPECT_TRUE(near(canvas.at(195, 145), red));
    EXPECT_TRUE(near(canvas.at(205, 145), white));
    EXPECT_TRUE(near(canvas.at(195, 155), white));

    for (QSize bad : {QSize(0, 300), QSize(400, -1), QSize(BrowserView::maxDimension + 1, 10)})
        EXPECT_THROW(view.resize(bad.width(), bad.height()), BrowserError);
    EXPECT_EQ(view.size(), QSize(400, 300));
}

TEST_F(BrowserViewTest, ReportsEachFrameOnceAndNeverInsideADraw) {
    pages.write(QStringLiteral("child.html"), "<body style='background:#0f0'>child</body>");
    const QString parent = pages.write(
        QStringLiteral("frames.html"),
        "<html><body><iframe src='child.html'></iframe><iframe src='child.html'></iframe></body></html>");
    QStringList frames, urls;
    bool drawing = false;
    int insideDraw = 0;
    QObject::connect(&view, &BrowserView::documentComplete, [&](const QString& frame, const QString& url) {
        insideDraw += drawing;
        frames << frame;
        urls << url;
    });
    view.navigate(parent);
    // Draw without returning to the event loop while the page loads: completions that arrive
    // meanwhile must wait.
    Canvas canvas(80, 100);
    // Asked while the page before it goes, the question goes with that page: not complete yet.
    auto complete = [&] {
        try {
            return evaluate(view, QStringLiteral("document.readyState")) == "[\"complete\"]";
        } catch (const BrowserError&) {
            return false;
        }
    };
    for (int i = 0; i < 200 && !complete(); ++i) {
        drawing = true;
        view.draw(canvas.dc(), {0, 0, 80, 100});
        drawing = false;
    }
    EXPECT_TRUE(frames.isEmpty()) << "events delivered without the event loop";
    ASSERT_TRUE(waitFor([&] { return frames.size() >= 3; }));
    EXPECT_FALSE(waitFor([&] { return frames.size() > 3; }, 300)) << "a frame reported twice";
    EXPECT_EQ(insideDraw, 0);
    EXPECT_EQ(frames.size(), 3);
    EXPECT_EQ(QSet<QString>(frames.begin(), frames.end()).size(), 3) << "one report per frame";
    EXPECT_EQ(urls.count(QUrl::fromLocalFile(pages.path("child.html")).toString(QUrl::FullyEncoded)), 2);
    EXPECT_EQ(urls.last(), QUrl::fromLocalFile(parent).toString(QUrl::FullyEncoded))
        << "the page itself last";
}

TEST_F(BrowserViewTest, LoadErrorsShowInThePageButRefusalsAndTimeOutsRaise) {
    // A missing file is the page's business: no error, the engine's error page, a completion.
    const QString missing = pages.path(QStringLiteral("no such file.html"));
    EXPECT_NO_THROW(loadAndWait(view, missing));
    Canvas canvas(80, 100);
    EXPECT_TRUE(view.draw(canvas.dc(), {0, 0, 80, 100}));

    // An address the engine refuses outright.
    try {
        view.navigate(QStringLiteral("http://exa mple.com:99999999/"));
        ADD_FAILURE() << "a refused address must raise";
    } catch (const BrowserError& e) {
        EXPECT_FALSE(e.text().isEmpty());
    }
    try {
        view.navigate(QStringLiteral("   "));
        ADD_FAILURE() << "an empty address must raise";
    } catch (const BrowserError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("not an address"))) << e.text().toStdString();
    }

    // A document that never arrives (a pipe that nobody writes to) holds nothing up: the
    // navigation returns at once, the event loop keeps turning, and the next address shows.
    const QString fifo = pages.path(QStringLiteral("never.html"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer clock;
    clock.start();
    view.navigate(fifo);
    EXPECT_LT(clock.elapsed(), 3000) << "the navigation waited for the document";
    int ticks = 0;
    qint64 longestGap = 0, lastTick = clock.elapsed();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
        ++ticks;
    });
    ticker.start(100);
    Canvas stuck(80, 100);
    view.draw(stuck.dc(), {0, 0, 80, 100}); // whatever it shows, it comes back
    waitFor([&] { return ticks >= 10; });
    loadAndWait(view, pages.path(QStringLiteral("blocks.html")));
    ticker.stop();
    EXPECT_LT(longestGap, 3000) << "the event loop stood still";
    Canvas after(80, 100);
    ASSERT_TRUE(view.draw(after.dc(), {0, 0, 80, 100}));
    EXPECT_TRUE(near(after.at(20, 10), red, 8));

    // Addresses that name no page (mail, a telephone number that reads like host:port, a script,
    // a scheme nobody knows) are refused by name, and the page shown stays.
    for (const QString& pageless : {QStringLiteral("mailto:a@example.com"), QStringLiteral("tel:123"),
                                    QStringLiteral("javascript:1"), QStringLiteral("foo:bar")}) {
        const QString scheme = pageless.section(QLatin1Char(':'), 0, 0) + QLatin1Char(':');
        for (const bool reusing : {false, true}) {
            try {
                reusing ? view.navigateReusing(pageless) : view.navigate(pageless);
                ADD_FAILURE() << pageless.toStdString() << " must raise";
            } catch (const BrowserError& e) {
                EXPECT_TRUE(e.text().contains(QStringLiteral("no page for ") + scheme))
                    << e.text().toStdString();
            }
        }
    }
    Canvas kept(80, 100);
    ASSERT_TRUE(view.draw(kept.dc(), {0, 0, 80, 100}));
    EXPECT_TRUE(near(kept.at(20, 10), red, 8)) << "a refused address took the page shown away";
    // Let a reader the engine may still have go (without blocking when there is none).
    if (int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK); writer >= 0)
        ::close(writer);
}

TEST_F(BrowserViewTest, ANewEngineTakesOverAfterTheEngineWasKilled) {
    const long pid = browser::engine::enginePid();
    ASSERT_GT(pid, 0);
    int completions = 0;
    QObject::connect(&view, &BrowserView::documentComplete, [&] { ++completions; });
    ::kill(pid_t(pid), SIGKILL);
    // A new engine starts by itself and the view shows the page again, without being asked.
    ASSERT_TRUE(waitFor([&] { return completions > 0; }));
    EXPECT_NE(browser::engine::enginePid(), pid);
    Canvas after(80, 100);
    ASSERT_TRUE(view.draw(after.dc(), {0, 0, 80, 100}));
    EXPECT_TRUE(near(after.at(20, 10), red, 8));
    EXPECT_TRUE(near(after.at(45, 35), blue, 8)) << "the view kept its size";

    // Killed again, and drawn at once, before the event loop has run: the draw itself brings
    // the page back on a new engine and draws it, at the first try.
    const long second = browser::engine::enginePid();
    ::kill(pid_t(second), SIGKILL);
    ::waitpid(pid_t(second), nullptr, 0);
    Canvas first(80, 100);
    ASSERT_TRUE(view.draw(first.dc(), {0, 0, 80, 100})) << view.lastDrawError().toStdString();
    EXPECT_TRUE(near(first.at(20, 10), red, 8));
}

// An engine that stops answering without going (hung, or stopped by a signal): a draw that runs
// out of time on it says so and ends it, and the view shows its page again on a new one.
TEST_F(BrowserViewTest, AnEngineThatStopsAnsweringIsEndedAndANewOneTakesOver) {
    const long pid = browser::engine::enginePid();
    ASSERT_GT(pid, 0);
    int completions = 0;
    QObject::connect(&view, &BrowserView::documentComplete, [&] { ++completions; });
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    Canvas stuck(80, 100);
    EXPECT_FALSE(view.draw(stuck.dc(), {0, 0, 80, 100}));
    EXPECT_EQ(view.lastDrawError().toStdString(), BrowserView::engineHungText().toStdString());
    EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the stopped engine was left behind";
    ASSERT_TRUE(waitFor([&] { return completions > 0; }));
    EXPECT_NE(browser::engine::enginePid(), pid);
    Canvas after(80, 100);
    ASSERT_TRUE(view.draw(after.dc(), {0, 0, 80, 100})) << view.lastDrawError().toStdString();
    EXPECT_TRUE(near(after.at(20, 10), red, 8));
}

// A page that takes every engine down as it is loaded again (here the test kills each engine
// that comes) does not have engines started for it without end: the view gives up after two
// quick losses in a row, and the page comes back when it is next needed.
TEST_F(BrowserViewTest, AnEngineThatGoesEachTimeThePageIsBackIsNotStartedWithoutEnd) {
    int kills = 0;
    long last = 0;
    QElapsedTimer quiet;
    quiet.start();
    waitFor(
        [&] {
            const long pid = browser::engine::enginePid();
            if (pid > 0 && pid != last && ::kill(pid_t(pid), SIGKILL) == 0) {
                ::waitpid(pid_t(pid), nullptr, 0);
                last = pid;
                ++kills;
                quiet.restart();
            }
            return quiet.elapsed() > 5000;
        },
        30000);
    EXPECT_GE(kills, 1);
    EXPECT_LE(kills, 3) << "engines kept being started for a page that takes them down";
    Canvas back(80, 100);
    ASSERT_TRUE(view.draw(back.dc(), {0, 0, 80, 100})) << view.lastDrawError().toStdString();
    EXPECT_TRUE(near(back.at(20, 10), red, 8));
}

// The processes running now, and whether one descends from this process (the engine's do, as no
// other program here has any).
bool descendsFromUs(pid_t pid) {
    return testing_support::descendsFrom(pid, ::getpid());
}

// The engine's processes: this process's descendants below its children.
std::vector<pid_t> engineProcesses() {
    std::vector<pid_t> found;
    for (pid_t pid : testing_support::allProcesses())
        if (testing_support::parentOf(pid) != ::getpid() && descendsFromUs(pid)) found.push_back(pid);
    return found;
}

// The engine's renderers, found quickly for a test that stops each as it comes: only a renderer's
// ancestors are looked up.
std::vector<pid_t> renderersOfOurs() {
    std::vector<pid_t> found;
    for (pid_t pid : testing_support::allProcesses())
        // The engine rewrites its processes' titles into one string: a part of it, not an argument.
        if (testing_support::commandLineOf(pid).join(' ').contains("--type=renderer") && descendsFromUs(pid))
            found.push_back(pid);
    return found;
}

// The engine answers a navigation once the server has begun to answer: a server that holds the
// request holds that answer for as long as it likes, which is not the engine failing to answer.
// A page opened ahead of its turn behind a slow page failed on its turn as if it had.
TEST_F(BrowserViewTest, ANavigationTheServerHoldsWaitsForTheServer) {
    // A server that takes requests and never answers them.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size), 0);

    BrowserView held;
    browser::engine::setCallTimeoutMs(1000);
    const QString page = QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port));
    held.navigate(page);
    QTest::qWait(1500);
    // Another page meanwhile: its messages go through the connection both views share.
    BrowserView other;
    loadAndWait(other, pages.write(QStringLiteral("other.html"), "<p>other</p>"));
    EXPECT_EQ(held.navigationError().toStdString(), "");
    EXPECT_FALSE(held.loaded());
    // Meanwhile the engine holds back every question to the page: a draw says why it waits,
    // not that the page stopped answering.
    Canvas canvas(50, 50);
    EXPECT_FALSE(held.draw(canvas.dc(), {0, 0, 50, 50}));
    EXPECT_EQ(
        held.lastDrawError().toStdString(),
        QStringLiteral("The page %1 is still being asked for, and its server has not answered yet: it can be "
                       "drawn once it has come.")
            .arg(page)
            .toStdString());
    // The same server asked for a secure connection never finishes setting it up, which is all
    // the view sees of a server that asks for a client certificate: the request has not gone out.
    BrowserView secure;
    const QString securePage = QStringLiteral("https://127.0.0.1:%1/").arg(ntohs(address.sin_port));
    secure.navigate(securePage);
    QTest::qWait(1500);
    EXPECT_FALSE(secure.draw(canvas.dc(), {0, 0, 50, 50}));
    EXPECT_EQ(
        secure.lastDrawError().toStdString(),
        QStringLiteral("The page %1 is still being asked for, and no secure connection to its server has "
                       "been made yet: the server has not answered, or it asked for a client certificate, "
                       "which the browser engine waits for someone to choose.")
            .arg(securePage)
            .toStdString());
    browser::engine::setCallTimeoutMs(30000);

    // The server goes: the engine's answer, however late, is the page's.
    ::close(server);
    EXPECT_TRUE(waitFor([&] { return !held.navigationError().isEmpty(); }))
        << "the engine's answer was not taken";
    EXPECT_TRUE(held.navigationError().startsWith(QLatin1String("net::")))
        << held.navigationError().toStdString();
}

// A server that sends the head of its answer and the first bytes of the body, then holds the
// rest until it goes: the engine draws nothing of an HTML page with no body yet, nor shows plain
// text until it can tell that it is text. Render waited 30 s for the first and then said the
// page was too heavy to draw, and said of the second that its server had not answered.
TEST_F(BrowserViewTest, APageThatHasNotComeFarEnoughToDrawSaysSo) {
    struct HeldServer {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::vector<int> clients;
        std::thread thread;
        explicit HeldServer(QByteArray answer) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::listen(fd, 4);
            thread = std::thread([this, answer] {
                for (int client; (client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    char buffer[4096];
                    (void)::recv(client, buffer, sizeof buffer, 0);
                    (void)::send(client, answer.constData(), std::size_t(answer.size()), MSG_NOSIGNAL);
                    clients.push_back(client);
                }
            });
        }
        ~HeldServer() {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            thread.join();
            for (int client : clients)
                ::close(client);
        }
        QString url() const {
            sockaddr_in address{};
            socklen_t size = sizeof address;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
            return QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port));
        }
    };
    HeldServer html("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000\r\n\r\n");
    HeldServer text(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\nfirst line\n");
    Canvas canvas(50, 50);

    BrowserView headOnly;
    const std::uint64_t before = headOnly.documentsShown();
    headOnly.navigate(html.url());
    ASSERT_TRUE(waitFor([&] { return headOnly.documentsShown() > before; })) << "the document did not come";
    QElapsedTimer clock;
    clock.start();
    // Asked while the document takes the blank page's place, the engine says the page went on
    // to another document: drawn again then, as a user would press Render again.
    for (int tries = 0; tries < 5; ++tries) {
        EXPECT_FALSE(headOnly.draw(canvas.dc(), {0, 0, 50, 50}));
        if (!headOnly.lastDrawLostDocument()) break;
        clock.restart();
    }
    EXPECT_EQ(
        headOnly.lastDrawError().toStdString(),
        QStringLiteral("Nothing of the page %1 that the browser engine can draw has come yet: it can be "
                       "drawn once more of it has come.")
            .arg(html.url())
            .toStdString());
    EXPECT_LT(clock.elapsed(), 15000) << "the draw waited for a frame that never comes";
    // A page that has come draws as ever, in the same engine.
    BrowserView shown;
    loadAndWait(shown, pages.write(QStringLiteral("shown.html"), "<p>shown</p>"));
    EXPECT_TRUE(shown.draw(canvas.dc(), {0, 0, 50, 50})) << shown.lastDrawError().toStdString();

    browser::engine::setCallTimeoutMs(1000);
    BrowserView plain;
    plain.navigate(text.url());
    QTest::qWait(1500);
    EXPECT_FALSE(plain.draw(canvas.dc(), {0, 0, 50, 50}));
    EXPECT_EQ(
        plain.lastDrawError().toStdString(),
        QStringLiteral("The page %1 has begun to come, but too little of it for the browser engine to show "
                       "any of it yet: it can be drawn once more of it has come.")
            .arg(text.url())
            .toStdString());
    browser::engine::setCallTimeoutMs(30000);
}

TEST_F(BrowserViewTest, ANewPageWaitsForARendererTheEngineIsSlowToStart) {
    // Just after the engine started, or on a busy machine, the engine's new renderer can take
    // seconds to answer the page's set-up. Here it is held for 3 s as it starts: the page is
    // still made and drawn, not given up as a page that stopped answering.
    const long pid = browser::engine::enginePid();
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
    ::waitpid(pid_t(pid), nullptr, 0);
    // From the first renderer of the new engine on, every renderer it starts for 3 s is held.
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        std::set<pid_t> stopped;
        QElapsedTimer waited, holding;
        waited.start();
        while (!done && waited.elapsed() < 60000 && !(holding.isValid() && holding.elapsed() > 3000)) {
            for (pid_t r : renderersOfOurs())
                if (stopped.insert(r).second) {
                    ::kill(r, SIGSTOP);
                    if (!holding.isValid()) holding.start();
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        held = stopped.size() > 0;
        for (pid_t r : stopped)
            ::kill(r, SIGCONT);
    });
    Canvas canvas(80, 100);
    const bool drawn = view.draw(canvas.dc(), {0, 0, 80, 100});
    done = true;
    holder.join();
    ASSERT_TRUE(held) << "no renderer of the new engine was seen";
    ASSERT_TRUE(drawn) << view.lastDrawError().toStdString();
    EXPECT_TRUE(near(canvas.at(20, 10), red, 8));
}

// A page whose renderer crashed is drawn again from a new page, and the next address opens as
// usual. The view tells a renderer that crashed by itself from one killed from outside.
TEST_F(BrowserViewTest, ACrashedPageIsLoadedAgainAndTheNextOneOpens) {
    bool changed = false;
    QObject::connect(&view, &BrowserView::contentChanged, [&] { changed = true; });
    // The call the renderer dies in fails with the crash, not at its time limit.
    try {
        browser::engine::rawPageCall(&view, QStringLiteral("Page.crash"), {});
        ADD_FAILURE() << "a call the page crashed in must fail";
    } catch (const BrowserError& e) {
        EXPECT_EQ(e.text().toStdString(), "The page has crashed.");
    }
    ASSERT_TRUE(waitFor([&] { return changed; })) << "the crash is told";
    EXPECT_TRUE(view.lostToItsOwnCrash());
    Canvas canvas(80, 100);
    ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 80, 100})) << view.lastDrawError().toStdString();
    EXPECT_TRUE(near(canvas.at(20, 10), red, 8));
    EXPECT_TRUE(view.lostToItsOwnCrash()) << "the page made again keeps what the last one lost was";
    loadAndWait(view, pages.write(QStringLiteral("green.html"), "<body style='background:#0f0'></body>"));
    ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 80, 100}));
    EXPECT_TRUE(near(canvas.at(40, 50), QRgb(0xFF00FF00u), 8));

    // Killed, as the system short of memory does.
    changed = false;
    const std::uint64_t lost = view.pagesLost();
    const std::vector<pid_t> renderers = renderersOfOurs();
    ASSERT_FALSE(renderers.empty());
    for (pid_t r : renderers)
        ::kill(r, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return view.pagesLost() != lost; })) << "the kill is told";
    EXPECT_FALSE(view.lostToItsOwnCrash());
    ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 80, 100})) << view.lastDrawError().toStdString();
    EXPECT_TRUE(near(canvas.at(40, 50), QRgb(0xFF00FF00u), 8));

    // Killed, and asked at once whether it is still there, before the engine's word has been
    // taken in (as when the engine refuses a capture of a renderer killed while it drew, before
    // it tells that the renderer went): the view asks the page, and knows the loss after.
    const std::uint64_t lostBefore = view.pagesLost();
    for (pid_t r : renderersOfOurs())
        ::kill(r, SIGKILL);
    EXPECT_FALSE(view.stillThere(std::chrono::milliseconds(500)));
    EXPECT_NE(view.pagesLost(), lostBefore);
}

// The red block of the probe page over sixteen blurred layers of stripes, which the engine takes
// a second or more to draw at 1500 x 1500.
QByteArray slowToDrawPage() {
    QByteArray html = "<!doctype html><html><body style='margin:0'>";
    for (int i = 0; i < 16; ++i)
        html += "<div style='position:absolute;left:0;top:0;width:1500px;height:1500px;filter:blur(6px);"
                "background:repeating-linear-gradient(" +
                QByteArray(i % 2 ? "90" : "180") + "deg,rgba(0,0,255,0.2) 0 " + QByteArray::number(3 + i) +
                "px,transparent " + QByteArray::number(3 + i) + "px " + QByteArray::number(11 + 2 * i) +
                "px)'></div>";
    return html +
           "<div style='position:absolute;left:100px;top:50px;width:200px;height:100px;background:#f00'>"
           "</div></body></html>";
}

// A capture that takes longer than the window gives one (here 50 ms) is waited for while the
// page answers, and drawn; one of a page that has stopped meanwhile fails soon, and says so.
TEST_F(BrowserViewTest, ASlowCaptureIsWaitedForOnlyWhileThePageAnswers) {
    view.resize(1500, 1500);
    const QString page = pages.write(QStringLiteral("slow.html"), slowToDrawPage());
    loadAndWait(view, page);
    browser::engine::setCaptureLimitMs(50);
    Canvas canvas(1500, 1500);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 1500, 1500})) << view.lastDrawError().toStdString();
    EXPECT_GT(clock.elapsed(), 50) << "the capture was to take longer than its limit";
    EXPECT_TRUE(near(canvas.at(150, 100), red, 8));
    EXPECT_NE(canvas.at(1000, 1000), untouched);

    // Not for ever, though: here the longest a call may take is a fifth of a second.
    loadAndWait(view, page);
    browser::engine::setCallTimeoutMs(200);
    Canvas tooSlow(1500, 1500);
    EXPECT_FALSE(view.draw(tooSlow.dc(), {0, 0, 1500, 1500}));
    EXPECT_EQ(
        view.lastDrawError().toStdString(),
        "The page took longer than 0.2 seconds to draw while being captured, though it still answered: it "
        "may be too heavy to draw at this size.");
    browser::engine::setCallTimeoutMs(30000);

    // The page loops for ever from a moment after the capture has gone to the engine, which
    // cannot finish it then: the draw fails long before the thirty seconds a page that answers
    // is given.
    loadAndWait(view, page);
    evaluate(view, QStringLiteral("setTimeout(() => { for (;;) {} }, 300); 0"));
    Canvas stopped(1500, 1500);
    clock.restart();
    EXPECT_FALSE(view.draw(stopped.dc(), {0, 0, 1500, 1500}));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(view.lastDrawError().startsWith(QLatin1String("The page stopped answering while being")))
        << view.lastDrawError().toStdString();
}

// A page that stopped answering takes its renderer with it when its view goes: the renderer is
// ended and waited for, not left looping, nor ended and left for nobody to wait for, which in a
// batch of thousands of pages left one such process behind for each page that hung, until the
// system would start no more.
TEST_F(BrowserViewTest, AViewOfAPageThatStoppedAnsweringTakesItsRendererWithIt) {
    const std::vector<pid_t> before = renderersOfOurs();
    const QString page = pages.write(QStringLiteral("plain.html"), blocksPage());
    for (int i = 0; i < 3; ++i) {
        BrowserView hung;
        hung.resize(200, 200);
        loadAndWait(hung, page);
        evaluate(hung, QStringLiteral("setTimeout(() => { for (;;) {} }, 0); 0"));
        Canvas canvas(200, 200);
        ASSERT_FALSE(hung.draw(canvas.dc(), {0, 0, 200, 200}));
        ASSERT_TRUE(hung.lastDrawError().startsWith(QLatin1String("The page stopped answering")))
            << hung.lastDrawError().toStdString();
    }
    const auto leftBehind = [&] {
        std::vector<pid_t> left;
        for (pid_t pid : engineProcesses())
            if (testing_support::endedUnwaited(pid)) left.push_back(pid);
        for (pid_t pid : renderersOfOurs())
            if (std::find(before.begin(), before.end(), pid) == before.end()) left.push_back(pid);
        return left;
    };
    EXPECT_TRUE(waitFor([&] { return leftBehind().empty(); }, 15000))
        << leftBehind().size() << " processes of the pages left behind";
    // The view that answers draws on.
    Canvas after(80, 100);
    ASSERT_TRUE(view.draw(after.dc(), {0, 0, 80, 100})) << view.lastDrawError().toStdString();
    EXPECT_TRUE(near(after.at(20, 10), red, 8));
}

TEST(BrowserEngine, ProfileIsPrivateAndRemovedAndAMissingEngineIsExplained) {
    browser::engine::shutdownEngine();
    const QString prefix = QStringLiteral("velmora-engine-%1-").arg(::getpid());
    auto profiles = [&] {
        return QDir(QDir::tempPath())
            .entryList({prefix + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    EXPECT_TRUE(profiles().isEmpty());

    {
        // Nothing loaded yet: the view is white and no engine starts for it.
        BrowserView view;
        Canvas canvas(20, 20);
        ASSERT_TRUE(view.draw(canvas.dc(), {-5, -5, 15, 15}));
        EXPECT_EQ(canvas.at(0, 0), white);
        EXPECT_EQ(canvas.at(14, 14), white);
        EXPECT_EQ(canvas.at(15, 15), untouched);
        EXPECT_EQ(browser::engine::enginePid(), 0);

        Pages pages;
        view.navigate(pages.write(QStringLiteral("a.html"), "<p>a</p>"));
        const QStringList found = profiles();
        ASSERT_EQ(found.size(), 1);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(QDir(QDir::tempPath()).filePath(found[0])).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    browser::engine::shutdownEngine();
    EXPECT_TRUE(profiles().isEmpty());

    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    qputenv("PATH", empty.path().toLocal8Bit());
    BrowserView view;
    try {
        view.navigate(QStringLiteral("about:blank"));
        ADD_FAILURE() << "navigating without an engine must raise";
    } catch (const BrowserError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("install the chromium package")))
            << e.text().toStdString();
    }

    // An engine that ends at once is explained by its reason, not by the last thing it wrote.
    QFile fake(empty.filePath(QStringLiteral("chromium")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\necho '[1:1:FATAL:singleton.cc:315] Socket path too long.' >&2\n"
               "echo '[1:1:ERROR:zygote.cc:662] write: Broken pipe (32)' >&2\nexit 1\n");
    fake.close();
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    try {
        view.navigate(QStringLiteral("about:blank"));
        ADD_FAILURE() << "an engine that does not start must raise";
    } catch (const BrowserError& e) {
        EXPECT_TRUE(e.text().endsWith(
            QStringLiteral("The engine said: [1:1:FATAL:singleton.cc:315] Socket path too long.")))
            << e.text().toStdString();
    }
    qputenv("PATH", path);
    EXPECT_NO_THROW(view.navigate(QStringLiteral("about:blank")));
}

// A profile left behind by a program that was killed is removed by the next engine to start, once
// its owner has gone: while the owner holds the lock in it, whatever number its name carries. An
// owner in another PID namespace (a container) or on another machine sharing the temporary folder
// is not among this machine's processes, and a live engine's profile was removed under it.
TEST(BrowserEngine, AProfileIsRemovedOnlyOnceItsOwnerHasGone) {
    QTemporaryDir temp;
    const EnvironmentSet set("TMPDIR", temp.path().toLocal8Bit());
    // Above the largest process number there can be: no process here has it.
    const QString owner = QStringLiteral("2147483600");
    const auto make = [&](const char* name) {
        const QString path =
            QDir(temp.path())
                .filePath(browser::TemporaryProfile::prefix() + owner + '-' + QLatin1String(name));
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/Default")));
        return path;
    };
    const auto lockIn = [](const QString& profile) {
        return browser::UniqueFd(
            ::open(QFile::encodeName(profile + QStringLiteral("/velmora.lock")).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    };
    const QString held = make("held"), free = make("free"), young = make("young"), old = make("old");
    browser::UniqueFd holder = lockIn(held);
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(lockIn(free).valid()); // made by an owner that has gone: nobody holds it
    // Without a lock file (being made, or made by an older version): gone only once old.
    const timespec elevenMinutesAgo{::time(nullptr) - 660, 0};
    const timespec times[2] = {elevenMinutesAgo, elevenMinutesAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(old).constData(), times, 0), 0);

    browser::TemporaryProfile::removeStale();
    EXPECT_TRUE(QFileInfo::exists(held + QStringLiteral("/Default")));
    EXPECT_FALSE(QFileInfo::exists(free));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_FALSE(QFileInfo::exists(old));

    // A profile of our own holds its lock while it lives.
    {
        const browser::TemporaryProfile ours;
        const browser::UniqueFd other = lockIn(ours.path());
        EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }
    holder.reset();
    browser::TemporaryProfile::removeStale();
    EXPECT_FALSE(QFileInfo::exists(held));
}

// The engine puts its single-instance socket in a folder of its own in the temporary folder, and
// a socket's address holds 107 bytes: under a temporary folder with a long name (a deep build
// folder, a batch system's own) it did not start at all. Its profile stays where it was told.
TEST(BrowserEngine, AnEngineStartsUnderATemporaryFolderWithALongName) {
    browser::engine::shutdownEngine();
    QTemporaryDir base;
    const QString temp = base.filePath(QString(120, QLatin1Char('t')));
    ASSERT_TRUE(QDir().mkpath(temp));
    const EnvironmentSet set("TMPDIR", temp.toLocal8Bit());
    QString profile;
    QString socketFolder;
    {
        BrowserView view;
        Pages pages;
        loadAndWait(view, pages.write(QStringLiteral("red.html"), "<body style='background:#f00'></body>"));
        Canvas canvas(40, 40);
        ASSERT_TRUE(view.draw(canvas.dc(), {0, 0, 40, 40})) << view.lastDrawError().toStdString();
        EXPECT_TRUE(near(canvas.at(20, 20), red, 8));

        const QStringList profiles =
            QDir(temp).entryList({QStringLiteral("velmora-engine-%1-*").arg(::getpid())}, QDir::Dirs);
        ASSERT_EQ(profiles.size(), 1);
        profile = QDir(temp).filePath(profiles[0]);
        const QFileInfo socket(QDir(profile).filePath(QStringLiteral("SingletonSocket")));
        ASSERT_TRUE(socket.isSymLink());
        socketFolder = QFileInfo(socket.symLinkTarget()).absolutePath();
        EXPECT_TRUE(QFileInfo(socketFolder).isDir());
    }
    browser::engine::shutdownEngine();
    EXPECT_FALSE(QFileInfo::exists(profile));
    EXPECT_FALSE(QFileInfo::exists(socketFolder)) << socketFolder.toStdString();
}

// A renderer that crashes leaves the engine's report of it in the engine's own folder, which goes
// with the engine, not in the user's browser settings, where a batch's worth of them stayed.
TEST(BrowserEngine, ACrashReportGoesWithTheEnginesFolder) {
    browser::engine::shutdownEngine();
    QTemporaryDir home;
    const EnvironmentSet homeSet("HOME", home.path().toLocal8Bit());
    const EnvironmentSet configSet("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
    const EnvironmentSet reportsSet("BREAKPAD_DUMP_LOCATION", QByteArray());
    const auto reports = [](const QString& folder) {
        int found = 0;
        for (QDirIterator it(folder, {QStringLiteral("*.dmp")}, QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++found;
        return found;
    };
    QString profile;
    {
        BrowserView view;
        Pages pages;
        loadAndWait(view, pages.write(QStringLiteral("red.html"), "<body style='background:#f00'></body>"));
        const QStringList profiles = QDir(QDir::tempPath())
                                         .entryList({QStringLiteral("velmora-engine-%1-*").arg(::getpid())},
                                                    QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(profiles.size(), 1);
        profile = QDir(QDir::tempPath()).filePath(profiles[0]);
        try {
            browser::engine::rawPageCall(&view, QStringLiteral("Page.crash"), {});
        } catch (const BrowserError&) {
            // The page has crashed, as asked.
        }
        EXPECT_TRUE(waitFor([&] { return reports(profile) > 0 || reports(home.path()) > 0; }, 15000))
            << "the crash was reported nowhere";
        EXPECT_EQ(reports(home.path()), 0) << "a crash report went into the user's settings";
        EXPECT_EQ(reports(profile), 1);
    }
    browser::engine::shutdownEngine();
    EXPECT_FALSE(QFileInfo::exists(profile));
}

// Paced, the engine draws frames at a display's pace (the command-line tool's choice: its window
// costs less while pages load); otherwise each as soon as it can, so that a capture never waits
// for a frame time. The choice reaches the engines started after it, and only those.
TEST(BrowserEngine, FramesArePacedOnlyForEnginesStartedPaced) {
    auto engineLine = [] {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(browser::engine::enginePid()));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split('\0') : QList<QByteArray>();
    };
    browser::engine::shutdownEngine();
    BrowserView::startEngine();
    const QList<QByteArray> unpaced = engineLine();
    ASSERT_FALSE(unpaced.isEmpty());
    EXPECT_TRUE(unpaced.contains("--disable-frame-rate-limit"));

    BrowserView::paceEngineFrames(true);
    EXPECT_EQ(engineLine(), unpaced) << "the running engine is kept";
    browser::engine::shutdownEngine();
    BrowserView::startEngine();
    const QList<QByteArray> paced = engineLine();
    ASSERT_FALSE(paced.isEmpty());
    EXPECT_FALSE(paced.contains("--disable-frame-rate-limit"));
    EXPECT_FALSE(paced.contains("--disable-gpu-vsync"));
    EXPECT_TRUE(paced.contains("--headless"));

    BrowserView::paceEngineFrames(false);
    browser::engine::shutdownEngine();
}

TEST(BrowserAddress, PlainPathsBecomeFileUrls) {
    Pages pages;
    const QString file = pages.write(QStringLiteral("a b#c.html"), "<p>x</p>");
    const QString relative = QDir::current().relativeFilePath(file);
    struct Case {
        QString address;
        QString url;
    };
    const Case cases[] = {
        {file, QUrl::fromLocalFile(file).toString()},
        {relative, QUrl::fromLocalFile(file).toString()},
        {QStringLiteral("/no/such/file.html"), QStringLiteral("file:///no/such/file.html")},
        {QStringLiteral("https://example.com/a?b=1"), QStringLiteral("https://example.com/a?b=1")},
        {QStringLiteral("about:blank"), QStringLiteral("about:blank")},
        {QStringLiteral("www.example.com"), QStringLiteral("http://www.example.com")},
        {QStringLiteral("localhost:8080/x"), QStringLiteral("http://localhost:8080/x")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowserView::addressToUrl(c.address).toString(), c.url) << c.address.toStdString();
    EXPECT_TRUE(BrowserView::addressToUrl(QStringLiteral("  ")).isEmpty());
    // The '#' of a file name is part of the name, not a fragment.
    EXPECT_EQ(BrowserView::addressToUrl(file).toLocalFile(), file);
}

TEST(OleDrawTest, ChecksItsArguments) {
    BrowserView view;
    Canvas canvas(10, 10);
    const gdi::RECT r{0, 0, 10, 10};
    EXPECT_EQ(browser::OleDraw(nullptr, browser::DVASPECT_CONTENT, canvas.dc(), &r), browser::E_INVALIDARG);
    EXPECT_EQ(browser::OleDraw(&view, browser::DVASPECT_CONTENT, nullptr, &r), browser::E_INVALIDARG);
    EXPECT_EQ(browser::OleDraw(&view, browser::DVASPECT_CONTENT, canvas.dc(), nullptr),
              browser::E_INVALIDARG);
    EXPECT_EQ(browser::OleDraw(&view, 2, canvas.dc(), &r), browser::DV_E_DVASPECT);
    EXPECT_EQ(browser::OleDraw(&view, browser::DVASPECT_CONTENT, canvas.dc(), &r), browser::S_OK);
}

TEST(EventLoopGeneration, MovesOnOnlyWhenTheEventLoopRuns) {
    const auto first = browser::eventLoopGeneration();
    EXPECT_EQ(browser::eventLoopGeneration(), first);
    QCoreApplication::processEvents();
    EXPECT_NE(browser::eventLoopGeneration(), first);
}

} // namespace
