// Pages that hang, loop or never finish must not stall velmora-capture: each fails alone, within
// its own time limit, and the pages after it start clean.
#include "CliTestSupport.h"
#include "tests/common/TestPdf.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using clitest::Outcome;

class HostilePages : public clitest::CliTest {
  protected:
    Outcome run(const QStringList& arguments, int timeoutMs = 120000) {
        return CliTest::run(arguments, timeoutMs);
    }

    // The report's lines (--report -), one object per page.
    static std::vector<QJsonObject> reported(const Outcome& r) {
        std::vector<QJsonObject> pages;
        for (const QByteArray& line : r.out.split('\n'))
            if (!line.isEmpty()) pages.push_back(QJsonDocument::fromJson(line).object());
        return pages;
    }

    // The page's own colour at its centre.
    bool written(const QString& name, QRgb colour) {
        const QImage image(path(name));
        if (image.isNull()) return false;
        const QRgb c = image.pixel(image.width() / 2, image.height() / 2);
        return std::abs(qRed(c) - qRed(colour)) < 8 && std::abs(qGreen(c) - qGreen(colour)) < 8 &&
               std::abs(qBlue(c) - qBlue(colour)) < 8;
    }
};

// A page in an endless loop, after its load or before it (its load never comes), ends within its
// limit and says that it stopped answering, not that something it waited for had not come.
TEST_F(HostilePages, APageThatLoopsEndsWithinItsLimit) {
    write("loop.html", "<html><body onload='setTimeout(() => { for (;;) {} }, 0)'>spinning</body></html>");
    write("early.html", "<html><body>spinning<script>for (;;) {}</script></body></html>");
    write("quick.html", "<html><body>quick</body></html>");
    // What the tool costs around a page (starting and ending the engine) on this machine now; with
    // room to load on a busy machine, as only its time counts.
    const Outcome quick = run({"--timeout", "10", path("quick.html"), path("quick.png")});
    ASSERT_EQ(quick.status, 0) << quick.err.toStdString();
    // Long enough for the page to load on a starved machine (at 2 s it did not always).
    const int limitS = 5;
    for (const char* name : {"loop", "early"}) {
        SCOPED_TRACE(name);
        const Outcome r = run({"--timeout", QString::number(limitS), path(QString(name) + ".html"),
                               path(QString(name) + ".png")});
        EXPECT_EQ(r.status, 3) << r.err.toStdString();
        // The limit plus two seconds, beyond what a quick page takes.
        EXPECT_LT(r.ms, quick.ms + (limitS + 2) * 1000) << "the time limit must hold";
        EXPECT_TRUE(r.err.contains(QString(name) + ".html: stopped answering while")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QLatin1String("engine stopped"))) << "the page hung, not the engine";
        EXPECT_FALSE(QFile::exists(path(QString(name) + ".png")));
    }
}

// A picture too large to be drawn within the page's limit, though every piece of it comes as it
// should: the page was slow, not stuck, and the message says that a longer limit may do. So too
// for a page so heavy that the engine is busy for seconds with each piece, and does not answer
// at once when the limit falls inside one.
TEST_F(HostilePages, APictureThatTakesLongerThanItsLimitIsNotTakenForAPageThatHung) {
    write("tall.html", "<html><body style='margin:0'><div style='height:100000px;"
                       "background:linear-gradient(#a26,#26a)'></div></body></html>");
    // A quick machine draws both pictures within fixed limits: the limits are parts of what the
    // whole tall picture takes on this one.
    const Outcome whole = run({"--timeout", "60", "--full-page", path("tall.html"), path("whole.png")});
    ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
    const int tallLimitS = std::max(1, int(whole.ms / 3000));
    const int wordsLimitS = std::clamp(int(whole.ms * 2 / 1000), 4, 15);
    const QString tallLimit = QString::number(tallLimitS), wordsLimit = QString::number(wordsLimitS);

    const Outcome r = run({"--timeout", tallLimit, "--full-page", path("tall.html"), path("tall.png")});
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    // Mostly while it is captured; on a busy machine, while the view grows to take all of it.
    EXPECT_TRUE(r.err.contains(
        QRegularExpression("tall.html: ran out of time while [a-z ]+ \\(time limit " + tallLimit + " s\\)")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("a longer --timeout may let it finish"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("tall.png")));

    // About 100000 pixels of 100000 words, each an element: loaded and measured in a few seconds,
    // drawn in half a minute, a few seconds a piece.
    write("words.html", "<html><body><script>const f = document.createDocumentFragment();"
                        "for (let i = 0; i < 100000; i++) { const s = document.createElement('span');"
                        "s.textContent = i + ' '; f.appendChild(s); } document.body.appendChild(f);"
                        "</script></body></html>");
    const Outcome heavy = run({"--timeout", wordsLimit, "--full-page", "--width", "800", "--height", "600",
                               path("words.html"), path("words.png")});
    EXPECT_EQ(heavy.status, 3) << heavy.err.toStdString();
    // Mostly while it is captured; on a busy machine the measuring can use up the limit first.
    EXPECT_TRUE(
        heavy.err.contains(QRegularExpression("words.html: ran out of time while [a-z ]+ \\(time limit " +
                                              wordsLimit + " s\\), though the page still answered")))
        << heavy.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("words.png")));

    // A page busy for seconds once it is laid out at its full height, its time running out
    // meanwhile: it answers once done, and had not hung.
    write("resized.html", "<html><body style='margin:0'><div style='height:3000px'></div><script>"
                          "addEventListener('resize', () => { if (innerHeight < 2000) return;"
                          "const t = Date.now(); while (Date.now() - t < 8000); });</script></body></html>");
    const Outcome resized = run({"--timeout", "6", "--full-page", path("resized.html"), path("resized.png")});
    EXPECT_EQ(resized.status, 3) << resized.err.toStdString();
    EXPECT_TRUE(resized.err.contains(QLatin1String("resized.html: ran out of time while being measured (time "
                                                   "limit 6 s), though the page still answered")))
        << resized.err.toStdString();
}

// The engine shows a PDF in a viewer of its own, which reads and draws the document well after
// the page has loaded and gone quiet: the picture shows the document, not the viewer's empty
// pane, whether the PDF is the page or shown in a frame of it, and the page after it is taken as
// usual. One the viewer cannot read, or that asks for a password, is taken with the viewer's
// message at once, and says so.
TEST_F(HostilePages, APdfIsTakenOnceTheEnginesViewerHasDrawnIt) {
    write("green.pdf", testing_support::onePagePdf("0 0.6 0.3"));
    write("broken.pdf", "%PDF-1.4\nnot a document\n");
    write("framed.html",
          "<html><body style='margin:0'><iframe src='green.pdf' "
          "style='position:fixed;left:0;top:0;width:100%;height:100%;border:0'></iframe></body></html>");
    write("locked.pdf", testing_support::onePagePdf("0 0.6 0.3", true));
    write("after.html", "<html><body style='margin:0;background:#a26'></body></html>");
    write("batch.txt", "green.pdf green.png\nbroken.pdf broken.png\nframed.html framed.png\n"
                       "locked.pdf locked.png\nafter.html after.png\n");
    const Outcome r = run({"--jobs", "1", "--report", "-", "--batch", path("batch.txt")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const std::vector<QJsonObject> pages = reported(r);
    ASSERT_EQ(pages.size(), 5u) << r.out.toStdString();
    EXPECT_EQ(pages[0].value("message").toString(), QString());
    EXPECT_TRUE(pages[1].value("message").toString().contains(QLatin1String("could not read the PDF")))
        << r.out.toStdString();
    EXPECT_TRUE(QFile::exists(path("broken.png")));
    EXPECT_EQ(pages[2].value("message").toString(), QString());
    EXPECT_TRUE(pages[3].value("message").toString().contains(QLatin1String("protected by a password")))
        << r.out.toStdString();
    EXPECT_TRUE(QFile::exists(path("locked.png")));
    for (const char* name : {"green.png", "framed.png"}) {
        const QImage image(path(name));
        ASSERT_FALSE(image.isNull()) << name;
        int green = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                green +=
                    std::abs(qRed(c) - 0) < 8 && std::abs(qGreen(c) - 153) < 8 && std::abs(qBlue(c) - 77) < 8;
            }
        // The page is drawn at the viewer's zoom, beside its list of pages: a good part of the view.
        EXPECT_GT(green, image.width() * image.height() / 10)
            << name << ": the viewer had not drawn the document";
    }
    EXPECT_TRUE(written("after.png", qRgb(0xaa, 0x22, 0x66)));
}

// A page that is busy for a few seconds just as its picture is taken is waited for within its
// own time limit, not taken for one that does not answer (the engine's calls each gave up after
// a second and a half, whatever the page's limit).
TEST_F(HostilePages, APageBusyForSecondsAsItIsCapturedIsWaitedForWithinItsLimit) {
    write("green.html", "<html><body style='margin:0;background:#2a6'></body></html>");
    const Outcome r = run({"--timeout", "30", "--javascript",
                           "setTimeout(() => { const t = Date.now(); while (Date.now() - t < 3000) {} }, 0)",
                           path("green.html"), path("green.png")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(written("green.png", qRgb(0x22, 0xaa, 0x66)));
}

// Every kind of page that cannot be captured fails alone; the good ones around them are written.
TEST_F(HostilePages, EachFailingPageFailsAloneAndTheRestAreWritten) {
    write("good-a.html", "<html><body style='margin:0;background:#2a6'></body></html>");
    write("good-b.html", "<html><body style='margin:0;background:#a26'></body></html>");
    write("after.html", "<html><body onload='setTimeout(() => { for (;;) {} }, 0)'>after</body></html>");
    write("during.html", "<html><body>during<script>for (;;) {}</script></body></html>");
    write("dialogs.html",
          "<html><body onload='setTimeout(() => { for (;;) { alert(1); confirm(2); prompt(3); } }, 0)'>"
          "</body></html>");
    write("pipe-free.html", "<html><body style='margin:0;background:#26a'></body></html>");
    // A local file the engine takes many seconds to read: 20 MB of paragraphs.
    write("large.html",
          "<html><body>" + QByteArray("<p>" + QByteArray("word ").repeated(40) + "</p>\n").repeated(100000));
    QFile batch(path("batch.txt"));
    ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
    batch.write("large.html o0.png\n"
                "after.html o1.png\n"
                "good-a.html o2.png\n"
                "during.html o3.png\n"
                "good-b.html o4.png\n"
                "dialogs.html o5.png\n"
                "pipe-free.html o6.png\n");
    batch.close();
    const int limit = 3;
    const Outcome r = run({"--timeout", QString::number(limit), "--batch", path("batch.txt")});
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    EXPECT_TRUE(written("o2.png", qRgb(0x22, 0xaa, 0x66))) << r.err.toStdString();
    EXPECT_TRUE(written("o4.png", qRgb(0xaa, 0x22, 0x66))) << r.err.toStdString();
    EXPECT_TRUE(written("o6.png", qRgb(0x22, 0x66, 0xaa))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("o1.png")));
    EXPECT_FALSE(QFile::exists(path("o3.png")));
    EXPECT_TRUE(r.err.contains(QLatin1String("during.html: stopped answering while loading")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("after.html: stopped answering"))) << r.err.toStdString();
    // No server is involved in loading a file.
    EXPECT_TRUE(
        r.err.contains(QLatin1String("large.html: did not finish loading within 3 s (the browser engine had "
                                     "not read all of the page)")))
        << r.err.toStdString();
    // Four failing pages, each bounded by its own limit, and three quick ones.
    EXPECT_LT(r.ms, 4 * (limit + 2) * 1000 + 10000);
}

// Pages whose frames stop: one that asks for a window every few milliseconds (the engine then
// stops drawing it now and then, though it stays visible) and one that takes frame callbacks
// away. Both are still what the picture shows.
TEST_F(HostilePages, APageWithoutFramesIsStillCaptured) {
    write("windows.html", "<html><body style='margin:0;background:#2a6'>"
                          "<script>setInterval(() => window.open('about:blank'), 5)</script></body></html>");
    write("no-frames.html", "<html><body style='margin:0;background:#a26'>"
                            "<script>window.requestAnimationFrame = () => 0</script></body></html>");
    QFile batch(path("batch.txt"));
    ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
    batch.write("windows.html w1.png\nno-frames.html n.png\nwindows.html w2.png\n");
    batch.close();
    const Outcome r = run({"--timeout", "20", "--batch", path("batch.txt")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(written("w1.png", qRgb(0x22, 0xaa, 0x66))) << r.err.toStdString();
    EXPECT_TRUE(written("w2.png", qRgb(0x22, 0xaa, 0x66))) << r.err.toStdString();
    EXPECT_TRUE(written("n.png", qRgb(0xaa, 0x22, 0x66))) << r.err.toStdString();
}

// Pages that would wait for someone at the screen: their dialogs are answered as they open (a
// prompt with its own default text, which here is the page's colour), printing and downloads
// hold nothing up, and the page after each is captured as usual.
TEST_F(HostilePages, PagesAskingForSomeoneAtTheScreenAreCaptured) {
    struct Case {
        const char* name;
        const char* body;
    };
    const Case cases[] = {
        {"dialogs", "<script>alert('a'); confirm('b');"
                    "document.body.style.background = prompt('c', '#2a6')</script>"},
        {"print", "<script>document.body.style.background = '#2a6'; print()</script>"},
        {"download", "<script>document.body.style.background = '#2a6';"
                     "const a = document.createElement('a');"
                     "a.href = URL.createObjectURL(new Blob(['x'.repeat(100000)]));"
                     "a.download = 'velmora-test-download.bin'; document.body.append(a); a.click()</script>"},
        {"leaving", "<script>document.body.style.background = '#2a6';"
                    "onbeforeunload = e => { e.preventDefault(); return e.returnValue = 'stay' }</script>"},
    };
    write("next.html", "<html><body style='margin:0;background:#a26'></body></html>");
    QByteArray lines;
    for (const Case& c : cases) {
        write(QString::fromLatin1(c.name) + ".html",
              QByteArray("<html><body style='margin:0'>") + c.body + "</body></html>");
        lines += QByteArray(c.name) + ".html " + c.name + ".png\nnext.html " + c.name + "-next.png\n";
    }
    QFile batch(path("batch.txt"));
    ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
    batch.write(lines);
    batch.close();
    const Outcome r = run({"--jobs", "1", "--timeout", "20", "--batch", path("batch.txt")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(written(QString::fromLatin1(c.name) + ".png", qRgb(0x22, 0xaa, 0x66)));
        EXPECT_TRUE(written(QString::fromLatin1(c.name) + "-next.png", qRgb(0xaa, 0x22, 0x66)));
    }
}

// Workers and frames of other sites report their requests to sessions of their own, and a shared
// worker's script is never reported over to its page. A page with one is still taken once its
// requests are over, not when its time to go quiet runs out (three quarters of its limit), and a
// request of such a frame is waited for like the page's own. An event stream, which never ends,
// is not waited for either.
TEST_F(HostilePages, WorkersAndFramesOfOtherSitesAreFollowedToTheEndOfTheirRequests) {
    const int limit = 40; // the network would be given up on 30 s into a page's turn
    struct Case {
        const char* name;
        const char* script;
    } const cases[] = {
        {"worker", "new Worker(URL.createObjectURL(new Blob(['postMessage(1)'])))"},
        {"busy-worker", "new Worker(URL.createObjectURL(new Blob(['for (;;) {}'])))"},
        {"workers", "for (let i = 0; i < 3; ++i) new Worker(URL.createObjectURL(new Blob(["
                    "'new Worker(URL.createObjectURL(new Blob([\\'1\\'])))'])))"},
    };
    QByteArray lines;
    for (const Case& c : cases) {
        write(QString::fromLatin1(c.name) + ".html",
              QByteArray("<html><body style='margin:0;background:#2a6'><script>") + c.script +
                  "</script></body></html>");
        lines += QByteArray(c.name) + ".html " + c.name + ".png\n";
    }
    // Shared workers, from pages of an origin of their own (for a page from a file, the engine
    // does not report their start).
    const char* const shared[] = {"onconnect = () => 0", "for (;;) {}"};
    std::vector<std::unique_ptr<clitest::LocalServer>> servers;
    for (const char* script : shared) {
        servers.push_back(std::make_unique<clitest::LocalServer>(
            QByteArray("<html><body style='margin:0;background:#2a6'><script>"
                       "new SharedWorker(URL.createObjectURL(new Blob(['") +
            script + "'])))</script></body></html>"));
        lines +=
            servers.back()->url("/").toUtf8() + " shared-" + QByteArray::number(servers.size()) + ".png\n";
    }
    // And an event stream, which stays open for as long as the page lives.
    clitest::LocalServer stream("");
    write("stream.html", QStringLiteral("<html><body style='margin:0;background:#2a6'><script>"
                                        "new EventSource('%1')</script></body></html>")
                             .arg(stream.url("/hold"))
                             .toUtf8());
    lines += "stream.html stream.png\n";
    write("batch.txt", lines);
    const Outcome r = CliTest::run(
        {"--timeout", QString::number(limit), "--report", "-", "--batch", path("batch.txt")}, 120000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(stream.heldRequests(), 1);
    for (const QJsonObject& o : reported(r)) {
        SCOPED_TRACE(o["address"].toString().toStdString());
        EXPECT_LT(o["timings"].toObject()["settle"].toInt(), 10000);
        EXPECT_TRUE(written(o["output"].toString(), qRgb(0x22, 0xaa, 0x66)));
    }

    // A frame of another site (an address over HTTP in a page from a file) that asks for more
    // once it has loaded, and shows when it has its answer.
    clitest::LocalServer server("<html><body style='margin:0;background:#a26'><script>"
                                "onload = () => fetch('/hold').then(r => r.text())"
                                ".then(() => document.body.style.background = '#2a6')"
                                "</script></body></html>");
    write("framed.html", QStringLiteral("<html><body style='margin:0;background:#26a'>"
                                        "<iframe src='%1' style='border:0;width:100%;height:100%'>"
                                        "</iframe></body></html>")
                             .arg(server.url("/frame"))
                             .toUtf8());
    QProcess tool;
    start(tool, {"--timeout", QString::number(limit), "--report", path("framed.json"), path("framed.html"),
                 path("framed.png")});
    QElapsedTimer waited;
    waited.start();
    while (server.heldRequests() == 0 && waited.elapsed() < 30000)
        QThread::msleep(20);
    ASSERT_EQ(server.heldRequests(), 1);
    // The frame's request is under way: the picture waits for it.
    EXPECT_FALSE(tool.waitForFinished(1500));
    server.release();
    const Outcome framed = finish(tool, 60000);
    EXPECT_EQ(framed.status, 0) << framed.err.toStdString();
    EXPECT_TRUE(written("framed.png", qRgb(0x22, 0xaa, 0x66)));
    QFile report(path("framed.json"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(report.readAll().trimmed()).object();
    EXPECT_LT(o["timings"].toObject()["settle"].toInt(), 15000) << o["timings"].toObject()["settle"].toInt();
}

// A video or a sound in the page: the engine keeps its download open while it plays, or holds it
// half way once enough is there, so the page is taken without waiting for all of it (which it
// did until three quarters of its limit had gone).
TEST_F(HostilePages, APageWithAVideoOrASoundIsTakenWithoutItsWholeDownload) {
    // A WAV file of a few minutes of silence, more than the engine takes in ahead.
    const quint32 bytes = 32u << 20;
    QByteArray wav = "RIFF" + QByteArray(4, 0) + "WAVEfmt " + QByteArray(4, 0) + QByteArray(16, 0) + "data" +
                     QByteArray(4, 0);
    auto put = [&](int at, quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            wav[at + i] = char((value >> (8 * i)) & 0xff);
    };
    put(4, 36 + bytes, 4);
    put(16, 16, 4);        // the format's size
    put(20, 1, 2);         // PCM
    put(22, 2, 2);         // channels
    put(24, 44100, 4);     // samples a second
    put(28, 44100 * 4, 4); // bytes a second
    put(32, 4, 2);         // bytes a sample
    put(34, 16, 2);        // bits a channel
    put(40, bytes, 4);
    wav += QByteArray(qsizetype(bytes), 0);
    write("long.wav", wav);
    const char* const elements[] = {
        "<audio src='long.wav' preload='auto' controls></audio>",
        "<video src='long.wav' preload='auto' controls></video>",
        "<video src='long.wav' autoplay muted></video>",
    };
    QByteArray lines;
    for (int i = 0; i < 3; ++i) {
        write(QStringLiteral("media%1.html").arg(i),
              QByteArray("<html><body style='margin:0;background:#2a6'>") + elements[i] + "</body></html>");
        lines += QStringLiteral("media%1.html media%1.png\n").arg(i).toUtf8();
    }
    write("batch.txt", lines);
    const Outcome r =
        CliTest::run({"--timeout", "40", "--report", "-", "--batch", path("batch.txt")}, 150000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const std::vector<QJsonObject> pages = reported(r);
    for (const QJsonObject& o : pages) {
        SCOPED_TRACE(o["address"].toString().toStdString());
        EXPECT_EQ(o["status"].toInt(), 0);
        EXPECT_LT(o["timings"].toObject()["settle"].toInt(), 10000);
    }
    EXPECT_EQ(pages.size(), 3u);
}

// An image or a web font that the page asks for after its load and whose download never ends (a
// server that holds the request): the page is taken without it once its requests have had their
// time, as with any request that does not end, rather than failing for want of its decoding.
TEST_F(HostilePages, AnImageOrAFontThatNeverArrivesIsLeftOutOfThePicture) {
    clitest::LocalServer server("");
    const QString late[] = {
        QStringLiteral("onload = () => { const i = new Image(); i.src = '%1'; document.body.append(i); }")
            .arg(server.url("/hold/image.png")),
        QStringLiteral("document.fonts.add(new FontFace('late', 'url(%1)'));"
                       "onload = () => document.body.style.fontFamily = 'late'")
            .arg(server.url("/hold/font.woff2")),
    };
    QByteArray lines;
    for (int i = 0; i < 2; ++i) {
        write(QStringLiteral("late%1.html").arg(i),
              QStringLiteral("<html><body style='margin:0;background:#2a6'><p>text</p><script>%1</script>"
                             "</body></html>")
                  .arg(late[i])
                  .toUtf8());
        lines += QStringLiteral("late%1.html late%1.png\n").arg(i).toUtf8();
    }
    write("batch.txt", lines);
    const Outcome r =
        CliTest::run({"--timeout", "6", "--jobs", "2", "--report", "-", "--batch", path("batch.txt")}, 60000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(server.heldRequests(), 2) << "each page's late download must have been asked for and held";
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(written(QStringLiteral("late%1.png").arg(i), qRgb(0x22, 0xaa, 0x66))) << i;
}

// Whatever a page loads from behind a password (an image, a frame of its own site, a request
// of its script, of a worker or of a service worker that passes the page's requests on) is
// loaded without one, the server's refusal being its answer:
// the engine held each for someone to type a user name and password, and the page never
// finished loading.
TEST_F(HostilePages, WhatAPageLoadsFromBehindAPasswordIsTakenAsRefused) {
    // Each page turns green once the thing it loads has come, refused or not; in a frame (the
    // refusal's content is the same page), it does nothing.
    clitest::LocalServer server(R"(<html><body style='margin:0;background:#26a'><script>
const done = () => document.body.style.background = '#2a6';
const what = location.search.slice(1);
if (self === top && what === 'image') {
  const i = new Image(); i.onload = i.onerror = done; i.src = '/locked/image.png'; document.body.append(i);
} else if (self === top && what === 'frame') {
  const f = document.createElement('iframe'); f.onload = done; f.src = '/locked/frame';
  document.body.append(f);
} else if (self === top && what === 'fetch') {
  fetch('/locked/data').then(r => r.status === 401 && done());
} else if (self === top && what === 'worker') {
  const w = new Worker(URL.createObjectURL(new Blob(
      [`fetch('${location.origin}/locked/worker').then(r => postMessage(r.status))`])));
  w.onmessage = e => e.data === 401 && done();
} else if (self === top && what === 'service-worker') {
  navigator.serviceWorker.oncontrollerchange = () => {
    const i = new Image(); i.onload = i.onerror = done; i.src = '/locked/served.png';
  };
  navigator.serviceWorker.register('/worker.js');
}
</script></body></html>)");
    server.askForCredentials("Basic " + QByteArray("user:secret").toBase64(), "/locked/");
    server.answerWith("/worker.js", "text/javascript",
                      "onactivate = e => e.waitUntil(clients.claim());"
                      "onfetch = e => e.respondWith(fetch(e.request));");
    QByteArray lines;
    const char* const cases[] = {"image", "frame", "fetch", "worker", "service-worker"};
    for (const char* name : cases)
        lines += server.url(QStringLiteral("/?%1").arg(QLatin1String(name))).toUtf8() + " " + name + ".png\n";
    write("batch.txt", lines);
    const Outcome r = run({"--timeout", "15", "--report", "-", "--batch", path("batch.txt")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    for (const char* name : cases)
        EXPECT_TRUE(written(QStringLiteral("%1.png").arg(QLatin1String(name)), qRgb(0x22, 0xaa, 0x66)))
            << name;
    // Each was asked for without credentials, and refused.
    for (const QByteArray path :
         {"/locked/image.png", "/locked/frame", "/locked/data", "/locked/worker", "/locked/served.png"})
        EXPECT_FALSE(server.requestFor(path).isEmpty()) << path.constData();
}

// An address the server answers without content (204): the engine stays where it was and calls
// it an abort, which said nothing. Also in a view that a page before it had shown. The report
// gives the HTTP status of each page's document: a page the server sends as "not found" is
// taken, and only the report tells it from a good one.
TEST_F(HostilePages, AnAnswerWithoutContentSaysSoAndTheReportGivesEachHttpStatus) {
    const QByteArray green = "<html><body style='margin:0;background:#2a6'></body></html>";
    clitest::LocalServer server(green);
    write("green.html", green);
    write("batch.txt", (server.url("/nocontent") + " 1.png\n" + server.url("/page.html") + " 2.png\n" +
                        server.url("/nocontent/again") + " 3.png\n" + server.url("/missing.html") +
                        " 4.png\ngreen.html 5.png\n")
                           .toUtf8());
    const Outcome r = run({"--timeout", "20", "--report", "-", "--batch", path("batch.txt")});
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    const std::vector<QJsonObject> pages = reported(r);
    ASSERT_EQ(pages.size(), 5u);
    const int http[] = {204, 200, 204, 404, 0};
    for (const QJsonObject& o : pages) {
        const QString output = o["output"].toString();
        SCOPED_TRACE(output.toStdString());
        const int index = o["index"].toInt();
        ASSERT_TRUE(index >= 0 && index < 5);
        EXPECT_EQ(o["http"].toInt(), http[index]);
        if (http[index] == 204) {
            EXPECT_EQ(o["status"].toInt(), 3);
            EXPECT_EQ(o["message"].toString().toStdString(),
                      "could not be loaded (the server sent no page, only HTTP status 204)");
            EXPECT_FALSE(QFileInfo::exists(path(output)));
        } else {
            EXPECT_EQ(o["status"].toInt(), 0) << o["message"].toString().toStdString();
            EXPECT_TRUE(written(output, qRgb(0x22, 0xaa, 0x66)));
        }
    }
}

// A page that goes on by itself to an address whose server never answers is still there, but the
// engine holds every question to it until the next document comes: it was said to have stopped
// answering. It says where it went, and ends at its limit.
TEST_F(HostilePages, APageThatGoesOnToAServerThatNeverAnswersSaysWhere) {
    clitest::LocalServer server(
        "<html><body style='background:#a26'>"
        "<script>setTimeout(() => { location.href = '/hold'; }, 300)</script></body></html>");
    QElapsedTimer clock;
    clock.start();
    const Outcome r = CliTest::run({"--timeout", "4", server.url("/start"), path("gone.png")});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("went on to %1 while ").arg(server.url("/hold"))) &&
        r.err.contains(QLatin1String("its server had not answered when the time ran out (time limit 4 s)")))
        << r.err.toStdString();
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(server.heldRequests(), 1);
    server.release();
}

// A fetch and an XHR that the server holds open (a long poll) leave the page quiet once they
// have been under way for a few seconds; it was held for three quarters of its limit (30 s here).
// A script's answer that takes two seconds is still waited for, and what it shows is in the
// picture.
TEST_F(HostilePages, ALongPollDoesNotHoldThePageButASlowAnswerIsWaitedFor) {
    clitest::LocalServer polling("<html><body style='margin:0;background:#2a6'><script>onload = () => {"
                                 "fetch('/hold/poll');"
                                 "const x = new XMLHttpRequest(); x.open('GET', '/hold/xhr'); x.send();"
                                 "}</script></body></html>");
    clitest::LocalServer slow("<html><body style='margin:0;background:#2a6'><script>onload = () => "
                              "fetch('/hold/data').finally(() => document.body.style.background = '#26a')"
                              "</script></body></html>");
    std::thread answer([&slow] {
        const QDeadlineTimer asked(60000);
        while (slow.heldRequests() == 0 && !asked.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::seconds(2)); // the server's own slowness
        slow.release();
    });
    write("batch.txt", (polling.url("/page.html") + " " + path("poll.png") + "\n" + slow.url("/page.html") +
                        " " + path("slow.png") + "\n")
                           .toUtf8());
    const Outcome r = CliTest::run(
        {"--timeout", "40", "--jobs", "2", "--report", "-", "--batch", path("batch.txt")}, 150000);
    answer.join();
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(polling.heldRequests(), 2) << "both of the page's requests must have been asked for and held";
    const std::vector<QJsonObject> pages = reported(r);
    ASSERT_EQ(pages.size(), 2u);
    const QJsonObject& poll = pages[0]["output"].toString() == path("poll.png") ? pages[0] : pages[1];
    EXPECT_LT(poll["timings"].toObject()["settle"].toInt(), 15000) << "held by its long poll";
    EXPECT_TRUE(written("poll.png", qRgb(0x22, 0xaa, 0x66)));
    EXPECT_TRUE(written("slow.png", qRgb(0x22, 0x66, 0xaa))) << "taken before the script's answer came";
}

// A page that sends a beacon every 150 ms never goes quiet, and was held for three quarters of
// its limit (45 s here); once it has not gone quiet for some seconds its repeats are left aside,
// but a stylesheet it asks for later, which its server sends after six seconds, is still waited
// for. A page that builds itself from five answers in a row from one address, which take six
// seconds together, is waited for to the last answer, though it does not go quiet meanwhile
// either. It comes first, so that it is settled from its load on, not loaded ahead.
TEST_F(HostilePages, APageThatRepeatsARequestForGoodIsTakenWithWhatItAskedForLast) {
    clitest::LocalServer beacons(
        "<html><head><style>body { margin: 0; background: #a26 }</style></head>"
        "<body><script>setInterval(() => fetch('/beacon?' + Math.random()), 150);"
        "onload = () => setTimeout(() => { const l = document.createElement('link');"
        "l.rel = 'stylesheet'; l.href = '/late.css'; document.head.append(l); }, 1000);"
        "</script></body></html>");
    beacons.answerWith("/late.css", "text/css", "body { background: #26a }");
    beacons.whenAsked("/late.css", [] { std::this_thread::sleep_for(std::chrono::seconds(6)); });
    clitest::LocalServer steps("<html><body style='margin:0;background:#a26'><script>onload = async () => {"
                               "for (let i = 1; i <= 5; ++i) await fetch('/step?' + i);"
                               "document.body.style.background = '#26a'; }</script></body></html>");
    steps.whenAsked("/step", [] { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); });
    write("batch.txt", (steps.url("/page.html") + " " + path("steps.png") + "\n" + beacons.url("/page.html") +
                        " " + path("beacons.png") + "\n")
                           .toUtf8());
    const Outcome r =
        run({"--timeout", "60", "--jobs", "1", "--report", "-", "--batch", path("batch.txt")}, 150000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const std::vector<QJsonObject> pages = reported(r);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_LT(pages[1]["timings"].toObject()["settle"].toInt(), 25000) << "held by its beacons";
    EXPECT_TRUE(written("beacons.png", qRgb(0x22, 0x66, 0xaa))) << "taken before its stylesheet came";
    EXPECT_TRUE(written("steps.png", qRgb(0x22, 0x66, 0xaa))) << "taken before its last answer came";
}

// A page that goes back in its history as it opens, at once or a moment later, lands on the empty
// page it was opened in, in a new view and in one used before alike: its picture is taken with a
// word on it. A page that goes to an empty page of its own accord, and the plain pages around,
// carry none.
TEST_F(HostilePages, APageThatGoesBackAsItOpensIsSaidToHaveLeftItself) {
    write("plain.html", "<html><body style='margin:0;background:#2a6'></body></html>");
    write("back.html",
          "<html><body style='margin:0;background:#a26'><script>history.back()</script></body></html>");
    write("later.html", "<html><body style='margin:0;background:#a26'>"
                        "<script>setTimeout(() => history.go(-1), 200)</script></body></html>");
    write("blank.html", "<html><body style='margin:0;background:#a26'>"
                        "<script>setTimeout(() => location = 'about:blank', 200)</script></body></html>");
    write("batch.txt", "plain.html 1.png\nback.html 2.png\nplain.html 3.png\nlater.html 4.png\n"
                       "blank.html 5.png\nplain.html 6.png\nback.html 7.png\n");
    const Outcome r = run({"--jobs", "1", "--timeout", "30", "--report", "-", "--batch", path("batch.txt")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const std::vector<QJsonObject> pages = reported(r);
    ASSERT_EQ(pages.size(), 7u) << r.out.toStdString();
    for (const QJsonObject& o : pages) {
        const QString address = o["address"].toString();
        SCOPED_TRACE(address.toStdString() + " " + o["output"].toString().toStdString());
        EXPECT_EQ(o["status"].toInt(), 0);
        if (address == QLatin1String("back.html") || address == QLatin1String("later.html")) {
            EXPECT_EQ(o["message"].toString().toStdString(),
                      "the page went back in its history (history.back() or the like) to the empty page it "
                      "was opened in, and the picture shows that empty page");
            EXPECT_TRUE(written(o["output"].toString(), qRgb(255, 255, 255)));
        } else {
            EXPECT_EQ(o["message"].toString(), QString());
            if (address == QLatin1String("plain.html")) {
                EXPECT_TRUE(written(o["output"].toString(), qRgb(0x22, 0xaa, 0x66)));
            }
        }
    }
}

// An address that the server answers with a file to save, and a page that saves one as it loads:
// the first fails, saying why; neither leaves anything in the user's home (the engine made its
// folder of downloads there).
TEST_F(HostilePages, DownloadsAreRefusedAndNamedAsSuch) {
    write("archive.zip", QByteArray("PK\x03\x04", 4) + QByteArray(4000, 'z'));
    write("green.html", "<html><body style='margin:0;background:#2a6'></body></html>");
    write("saves.html", "<html><body style='margin:0;background:#2a6'><script>onload = () => {"
                        "const a = document.createElement('a');"
                        "a.href = URL.createObjectURL(new Blob(['planted'])); a.download = 'planted.txt';"
                        "document.body.append(a); a.click(); }</script></body></html>");
    // The second archive comes after a page that ended well, so it is loaded where that one was.
    write("batch.txt", "archive.zip 1.png\ngreen.html 2.png\narchive.zip 3.png\nsaves.html 4.png\n");
    const QString home = path("home");
    ASSERT_TRUE(QDir().mkpath(home));
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("XDG_DOWNLOAD_DIR"));
    tool.setProcessEnvironment(environment);
    start(tool, {"--timeout", "20", "--report", "-", "--batch", path("batch.txt")});
    const Outcome r = finish(tool, 90000);
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    const std::vector<QJsonObject> pages = reported(r);
    for (const QJsonObject& o : pages) {
        const QString output = o["output"].toString();
        SCOPED_TRACE(output.toStdString());
        if (output == QLatin1String("1.png") || output == QLatin1String("3.png")) {
            EXPECT_EQ(o["status"].toInt(), 3);
            EXPECT_EQ(o["message"].toString().toStdString(),
                      "could not be loaded (the address is a file to download, not a page)");
        } else {
            EXPECT_EQ(o["status"].toInt(), 0) << o["message"].toString().toStdString();
            EXPECT_TRUE(written(output, qRgb(0x22, 0xaa, 0x66)));
        }
    }
    EXPECT_EQ(pages.size(), 4u);
    // The engine is gone once the tool has ended; its caches in home are its own business.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/Downloads")));
    QStringList saved;
    for (QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString name = QFileInfo(it.next()).fileName();
        if (name.contains(QLatin1String("planted")) || name.contains(QLatin1String("archive")) ||
            name.endsWith(QLatin1String(".crdownload")))
            saved << it.filePath();
    }
    EXPECT_TRUE(saved.isEmpty()) << saved.join(QLatin1Char(' ')).toStdString();
}

// Pages that replace what the tool's own scripts use: timers, frame callbacks and promises that
// never call back, a getter that throws, an Array method that throws. Settling, --wait-for,
// --hide, --full-page and --selector still work on them, and --javascript still runs in the
// page's own world, with what the page made of it.
TEST_F(HostilePages, APageThatReplacesItsGlobalsIsStillCaptured) {
    const char* const patches[] = {
        "window.setTimeout = () => 0; window.setInterval = () => 0; window.requestAnimationFrame = () => 0;"
        "Promise.race = Promise.all = () => new Promise(() => {});",
        "Object.defineProperty(document, 'images', {get() { throw new Error('no images'); }});"
        "Array.prototype.filter = Array.prototype.map = () => { throw new Error('no arrays'); };"
        "HTMLImageElement.prototype.decode = () => new Promise(() => {});"
        "document.querySelector = document.querySelectorAll = () => null;",
    };
    QByteArray lines;
    for (int i = 0; i < 2; ++i) {
        write(QStringLiteral("patched%1.html").arg(i),
              QByteArray(
                  "<html><body style='margin:0;background:#2a6'><h1 "
                  "style='margin:0;height:30px;background:#000'>title</h1>"
                  "<img "
                  "src='data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=='>"
                  "<p style='width:50px;height:40px;margin:0;background:#26a'></p><script>") +
                  patches[i] + "window.patched = true;</script></body></html>");
        lines += QStringLiteral("patched%1.html whole%1.png\n").arg(i).toUtf8();
    }
    write("batch.txt", lines);
    const Outcome whole =
        run({"--timeout", "8", "--full-page", "--wait-for", "img", "--hide", "h1", "--javascript",
             "if (window.patched) document.body.style.background = '#a26'", "--batch", path("batch.txt")},
            60000);
    EXPECT_EQ(whole.status, 0) << whole.err.toStdString();
    write("batch.txt", lines.replace("whole", "part"));
    const Outcome part = run({"--timeout", "8", "--selector", "p", "--batch", path("batch.txt")}, 60000);
    EXPECT_EQ(part.status, 0) << part.err.toStdString();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The title is hidden, so the colour that the script gave the page shows where it was.
        EXPECT_EQ(pixelOf(QStringLiteral("whole%1.png").arg(i), 5, 5), qRgb(0xaa, 0x22, 0x66));
        EXPECT_EQ(QImage(path(QStringLiteral("part%1.png").arg(i))).size(), QSize(50, 40));
        EXPECT_EQ(pixelOf(QStringLiteral("part%1.png").arg(i), 25, 20), qRgb(0x22, 0x66, 0xaa));
    }
}

} // namespace

// Pages that go on to another document by themselves every 700 ms (a reload, two pages sending
// each other on) are taken on whichever document they show once they have settled: one the page
// leaves while it is settled or drawn is taken again on the next. (Every 300 ms, with less time,
// it passed alone but not under AddressSanitizer on a loaded machine: the tool's calls for one
// take did not fit between two documents often enough.)
TEST_F(HostilePages, APageThatKeepsGoingToAnotherDocumentIsTakenOnOneOfThem) {
    const auto page = [](const char* colour, const char* next) {
        return QStringLiteral(
                   "<html><body style='margin:0;background:%1'>"
                   "<script>setTimeout(() => { location.href = '%2'; }, 700)</script></body></html>")
            .arg(QLatin1String(colour), QLatin1String(next))
            .toUtf8();
    };
    write("ping.html", page("#2a6", "pong.html"));
    write("pong.html", page("#a26", "ping.html"));
    write("reload.html", page("#26a", "reload.html"));
    write("batch.txt",
          "ping.html ping.png\nreload.html reload.png\nping.html ping2.png\nreload.html reload2.png\n");
    const Outcome r =
        run({"--timeout", "10", "--jobs", "2", "--hide", "p", "--report", "-", "--batch", path("batch.txt")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    for (const QJsonObject& p : reported(r))
        EXPECT_EQ(p.value("status").toInt(), 0) << p.value("message").toString().toStdString();
    for (const char* name : {"ping.png", "ping2.png"})
        EXPECT_TRUE(written(name, qRgb(0x22, 0xaa, 0x66)) || written(name, qRgb(0xaa, 0x22, 0x66))) << name;
    for (const char* name : {"reload.png", "reload2.png"})
        EXPECT_TRUE(written(name, qRgb(0x22, 0x66, 0xaa))) << name;
}

// Pages that reload without end, sooner than they could go quiet. One reloads 600 ms after each
// load and asks for a picture every 100 ms meanwhile, so that its requests are never quiet for
// long: it is taken as soon as a document of it has loaded, and says so. One refreshes at once (a
// refresh of 0 seconds): taken so too when the picture fits between two of its documents, given up
// after a few dozen of them when it does not (which it mostly does not), and saying why either way.
// Both end long before the time limit; both waited for their requests to go quiet until three
// quarters of it, and the second then failed with "went on to another document while being asked".
TEST_F(HostilePages, APageThatReloadsWithoutEndIsTakenBetweenTwoOrGivenUpEarly) {
    write("soon.html", "<html><body style='margin:0;background:#26a'><script>"
                       "addEventListener('load', () => {"
                       "  let n = 0;"
                       "  setInterval(() => { new Image().src = 'missing-' + ++n + '.png'; }, 100);"
                       "  setTimeout(() => location.reload(), 600);"
                       "});"
                       "</script></body></html>");
    write("now.html", "<html><head><meta http-equiv='refresh' content='0'></head>"
                      "<body style='background:#a26'></body></html>");
    write("batch.txt", "soon.html soon.png\nnow.html now.png\n");
    const Outcome r = run({"--timeout", "40", "--report", "-", "--batch", path("batch.txt")}, 120000);
    const std::vector<QJsonObject> pages = reported(r);
    ASSERT_EQ(pages.size(), 2u) << r.err.toStdString();
    EXPECT_EQ(pages[0].value("status").toInt(), 0) << pages[0].value("message").toString().toStdString();
    // On a machine so busy that the page's timers stall for half a second, it goes quiet between
    // two of its documents and is taken as any page is, without a note.
    const QString first = pages[0].value("message").toString();
    if (!first.isEmpty()) {
        EXPECT_TRUE(first.contains(QRegularExpression(
            "went on to another document \\d+ times \\(a refresh or a reload that does not stop\\)")))
            << first.toStdString();
    }
    EXPECT_TRUE(written("soon.png", qRgb(0x22, 0x66, 0xaa)));
    const QString said = pages[1].value("message").toString();
    if (pages[1].value("status").toInt() == 0) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(said.contains(QRegularExpression("went on to another document \\d+ times \\(")))
            << said.toStdString();
        EXPECT_TRUE(written("now.png", qRgb(0xaa, 0x22, 0x66)));
    } else {
        EXPECT_EQ(pages[1].value("status").toInt(), 3);
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(said.contains(QRegularExpression("went on to another document \\d+ times in [\\d.]+ s")))
            << said.toStdString();
    }
    for (const QJsonObject& page : pages)
        EXPECT_LT(page.value("ms").toInt(), 20000) << "ended only at the time limit";
}

// A request that shows no sign of life for ten seconds (a server that holds it, a host that never
// answers) is not waited for, while one that goes on, however slowly, is: each page adds a picture
// over the whole view after its load, one from a request the server holds, one that the server
// sends in pieces over 14 s. The held one kept its page until three quarters of its time limit.
TEST_F(HostilePages, ARequestThatNeverAnswersIsNotWaitedForButASlowOneIs) {
    clitest::LocalServer server(
        "<html><body style='margin:0;background:#a26'><script>"
        "addEventListener('load', () => document.body.append(Object.assign(new Image(), {"
        "  src: location.search === '?held' ? '/hold.png' : '/trickle.png',"
        "  style: 'position:fixed;inset:0;width:100%;height:100%'})));"
        "</script></body></html>");
    QImage green(40, 40, QImage::Format_RGB32);
    green.fill(qRgb(0x22, 0xaa, 0x66));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(green.save(&buffer, "PNG"));
    server.trickle(png, "image/png", 8, 2000);
    write("batch.txt",
          (server.url("/page?held") + " held.png\n" + server.url("/page") + " slow.png\n").toUtf8());
    const Outcome r = run({"--timeout", "60", "--report", "-", "--batch", path("batch.txt")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const std::vector<QJsonObject> pages = reported(r);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_LT(pages[0].value("ms").toInt(), 30000) << "the held picture was waited for";
    EXPECT_TRUE(written("held.png", qRgb(0xaa, 0x22, 0x66)));
    EXPECT_TRUE(written("slow.png", qRgb(0x22, 0xaa, 0x66))) << "the slow picture was not waited for";
}

// Pages whose load event a request holds that the server never answers: an image, a web font, a
// script that runs when it comes, the rest of the document itself; and a document its server
// sends a line a second without end. Each page is there but would never finish loading, and
// failed at its limit; its loading is now stopped once nothing has come for ten seconds, or the
// document is still coming at three quarters of the limit, as a browser's Stop button does, and
// the picture says so. A script the parser waits for leaves the page unread below it, and that
// page still fails, naming the script. A page that stops its own loading with a script still
// coming is taken at once: the engine then never says its web fonts are ready, and it was held
// for three quarters of its limit. The engine draws nothing of a document stopped before any of
// it came, nor of JSON that is still coming, and its capture waited out the limit and then
// told of a slow page: such a page fails at once, saying so.
TEST_F(HostilePages, APageWhoseLoadNeverEndsIsStoppedAndTaken) {
    clitest::LocalServer server("");
    const auto page = [](const char* rest) {
        return QByteArray("<html><head><style>body{margin:0;background:#2a6;font:40px held,serif}</style>") +
               rest + "</head><body><p>text</p></body></html>";
    };
    server.answerWith("/image", "text/html",
                      page("<script>addEventListener('DOMContentLoaded', () => "
                           "document.body.append(Object.assign(new Image(), "
                           "{src: '/hold/image.png'})))</script>"));
    server.answerWith("/font", "text/html",
                      page("<style>@font-face{font-family:held;src:url(/hold/font.woff2);"
                           "font-display:block}</style>"));
    server.answerWith("/async", "text/html", page("<script async src='/hold/async.js'></script>"));
    server.answerWith("/parser", "text/html", page("<script src='/hold/parser.js'></script>"));
    server.answerWith("/stops", "text/html",
                      page("<script async src='/hold/stops.js'></script><script>setTimeout(() => stop(), "
                           "200)</script>"));
    // The first of two pieces at once, the second after a minute; a line every half second for a
    // minute (the page may have been opened ahead well before its turn).
    const QByteArray start = "<html><body style='margin:0;background:#2a6'>";
    clitest::LocalServer halfway(""), endless("");
    halfway.trickle(start + QByteArray(200, ' ') + "<p>the rest</p></body></html>", "text/html", 2, 60000);
    QByteArray lines = start;
    for (int i = 0; i < 120; ++i)
        lines += QByteArray("<p>line ") + QByteArray::number(i).rightJustified(3, '0') + "</p>" +
                 QByteArray(50, ' ');
    endless.trickle(lines, "text/html", 120, 500);
    // The head at once and the page after a minute; a JSON list, an item every half second.
    clitest::LocalServer headOnly(""), json("");
    headOnly.trickle(start + "</body></html>", "text/html", 1, 60000, true);
    QByteArray items = "[";
    for (int i = 0; i < 120; ++i)
        items += QByteArray(i ? "," : "") + "{\"item\":" + QByteArray::number(i) + "}";
    json.trickle(items + "]", "application/json", 120, 500);

    const QStringList names = {"parser",  "image", "font",     "async", "halfway",
                               "endless", "stops", "headonly", "json"};
    const QString urls[] = {server.url("/parser"), server.url("/image"),     server.url("/font"),
                            server.url("/async"),  halfway.url("/trickle"),  endless.url("/trickle"),
                            server.url("/stops"),  headOnly.url("/trickle"), json.url("/trickle")};
    QByteArray batch;
    for (int i = 0; i < names.size(); ++i)
        batch += (urls[i] + " " + names[i] + ".png\n").toUtf8();
    write("batch.txt", batch);
    const Outcome r = run({"--timeout", "18", "--jobs", "2", "--report", "-", "--batch", path("batch.txt")});
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    std::vector<QJsonObject> pages = reported(r);
    ASSERT_EQ(pages.size(), std::size_t(names.size())) << r.err.toStdString();
    // Written as each page ends.
    std::sort(pages.begin(), pages.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value("index").toInt() < b.value("index").toInt();
    });
    const auto message = [&](int i) { return pages[std::size_t(i)].value("message").toString(); };
    EXPECT_EQ(pages[0].value("status").toInt(), 3);
    EXPECT_TRUE(message(0).contains("did not finish loading within 18 s (still waiting for " +
                                    server.url("/hold/parser.js") + ")"))
        << message(0).toStdString();
    EXPECT_FALSE(QFile::exists(path("parser.png")));
    const QString stopped = "its loading was stopped, as a browser's Stop button does, when ";
    const QString why[] = {
        "",
        "nothing had come for 10 s of " + server.url("/hold/image.png") +
            ", and the picture shows the page without it",
        "nothing had come for 10 s of " + server.url("/hold/font.woff2"),
        "nothing had come for 10 s of " + server.url("/hold/async.js"),
        "its server had sent nothing more of the page for 10 s, and the picture shows what had come",
        "its server was still sending the page after 14 s of its 18 s time limit"};
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(pages[std::size_t(i)].value("status").toInt(), 0) << names[i].toStdString();
        EXPECT_TRUE(message(i).startsWith(stopped + why[i]))
            << names[i].toStdString() << ": " << message(i).toStdString();
        EXPECT_TRUE(written(names[i] + ".png", qRgb(0x22, 0xaa, 0x66))) << names[i].toStdString();
    }
    EXPECT_EQ(pages[6].value("status").toInt(), 0);
    EXPECT_EQ(message(6), QString());
    EXPECT_LT(pages[6].value("ms").toInt(), 9000) << "a page that stopped itself was held";
    EXPECT_TRUE(written("stops.png", qRgb(0x22, 0xaa, 0x66)));
    const QString undrawn =
        "and the engine drew nothing of what had come (it shows such a page only once all "
        "of it is there), so there is no picture";
    EXPECT_EQ(message(7).toStdString(),
              (stopped + "its server had sent nothing more of the page for 10 s, " + undrawn).toStdString());
    EXPECT_EQ(
        message(8).toStdString(),
        (stopped + "its server was still sending the page after 14 s of its 18 s time limit, " + undrawn)
            .toStdString());
    for (int i = 7; i <= 8; ++i) {
        EXPECT_EQ(pages[std::size_t(i)].value("status").toInt(), 3) << names[i].toStdString();
        EXPECT_LT(pages[std::size_t(i)].value("ms").toInt(), 18000)
            << names[i].toStdString() << ": its limit was waited out";
        EXPECT_FALSE(QFile::exists(path(names[i] + ".png"))) << names[i].toStdString();
    }
}

// A --javascript that follows a link: the page it leads to is settled and taken, with --hide done
// there. The new document came while --hide was asked of the old one, and the page failed.
TEST_F(HostilePages, AScriptThatFollowsALinkTakesThePageItLeadsTo) {
    write("first.html",
          "<html><body style='margin:0;background:#a26'><a href='second.html'>on</a><p>first</p>"
          "</body></html>");
    write("second.html", "<html><body style='margin:0;background:#2a6'><p>second</p></body></html>");
    const Outcome r = run({"--timeout", "5", "--hide", "p", "--javascript",
                           "document.querySelector('a').click()", path("first.html"), path("first.png")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(written("first.png", qRgb(0x22, 0xaa, 0x66))) << "not the page the link led to";
}

// A page that goes on to another document during --wait (a redirect after a second) is settled
// again before it is taken: the new document's requests, one every 100 ms for 2.4 s and then its
// colour, are waited for. It was taken right after the wait, half loaded. (The gaps leave 400 ms
// of the 500 ms of quiet that ends a page's settling to a busy machine's late timers.)
TEST_F(HostilePages, APageThatMovesOnDuringTheWaitIsSettledAgain) {
    write("moving.html",
          "<html><body style='margin:0;background:#a26'>"
          "<script>setTimeout(() => { location.href = 'arrived.html'; }, 1000)</script></body></html>");
    write("arrived.html", "<html><body style='margin:0;background:#2a6'><script>"
                          "let n = 0;"
                          "const next = () => {"
                          "  if (++n > 24) { document.body.style.background = '#26a'; return; }"
                          "  setTimeout(() => { const i = new Image(); i.onload = i.onerror = next;"
                          "                     i.src = 'missing-' + n + '.png'; }, 100);"
                          "};"
                          "addEventListener('load', next);"
                          "</script></body></html>");
    const Outcome r = run({"--timeout", "10", "--wait", "2000", path("moving.html"), path("moving.png")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(written("moving.png", qRgb(0x22, 0x66, 0xaa))) << "taken before the new document had settled";
}

// Animations that end by themselves are let run to their end before the picture is taken: a page
// that fades in as it opens, and content far down that fades in once it is shown (at --full-page,
// where the view takes the whole document for a moment), and a script's own fade. One that
// repeats for good or would end in a minute is not waited for, and a page that starts new ones or
// moves things without end is waited for a few seconds, not until its requests' share of the
// limit (45 s here) is gone.
TEST_F(HostilePages, AnimationsThatEndAreWaitedForAndOnesThatDoNotAreNot) {
    write("fades.html", "<html><style>@keyframes in { from { opacity: 0 } }</style><body style='margin:0'>"
                        "<div style='position:fixed;inset:0;background:#c22;animation:in 2.5s'></div>"
                        "</body></html>");
    write("shows.html",
          "<html><style>#far { position:absolute; top:3000px; height:2000px; width:100%; background:#c22;"
          "                    opacity:0; transition:opacity 1.5s } #far.in { opacity:1 }</style>"
          "<body style='margin:0;height:8000px'><div id='far'></div><script>"
          "new IntersectionObserver(seen => { if (seen.some(e => e.isIntersecting)) far.className = 'in'; })"
          "  .observe(far);"
          "</script></body></html>");
    write("forever.html",
          "<html><style>@keyframes turn { to { transform: rotate(1turn) } }"
          "@keyframes grow { from { width: 0 } }</style><body style='margin:0'>"
          "<div style='width:50px;height:50px;background:#26a;animation:turn 1s infinite'></div>"
          "<div style='height:250px;width:100%;background:#c22;animation:grow 60s linear'></div>"
          "</body></html>");
    write("churns.html", "<html><body style='margin:0;background:#2a6'><div id='d'>moving</div><script>"
                         "const move = () => d.animate([{opacity: 1}, {opacity: 0.5}], 3000);"
                         "move(); setInterval(move, 2900);"
                         "</script></body></html>");
    // As tween libraries do it: a script that sets the style on every frame, for 2 s or for good.
    write("tweens.html",
          "<html><body style='margin:0'><div id='d' style='position:fixed;inset:0;background:#c22'>"
          "</div><script>onload = () => { const from = performance.now();"
          "const step = now => { const done = Math.min(1, (now - from) / 2000);"
          "d.style.opacity = done; if (done < 1) requestAnimationFrame(step); };"
          "requestAnimationFrame(step); }</script></body></html>");
    write("ticks.html",
          "<html><body style='margin:0;background:#2a6'><div id='d'>moving</div><script>"
          "const step = now => { d.style.marginLeft = now / 10 % 300 + 'px';"
          "requestAnimationFrame(step); }; requestAnimationFrame(step);</script></body></html>");
    write("batch.txt", "fades.html fades.png\nshows.html shows.png\nforever.html forever.png\n"
                       "churns.html churns.png\ntweens.html tweens.png\nticks.html ticks.png\n");
    const Outcome r = run({"--timeout", "60", "--width", "400", "--height", "300", "--full-page", "--jobs",
                           "2", "--report", "-", "--batch", path("batch.txt")},
                          150000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(written("fades.png", qRgb(0xcc, 0x22, 0x22))) << "taken while fading in";
    EXPECT_TRUE(written("shows.png", qRgb(0xcc, 0x22, 0x22))) << "taken while fading in once shown";
    EXPECT_TRUE(written("tweens.png", qRgb(0xcc, 0x22, 0x22))) << "taken while a script faded it in";
    std::map<QString, int> settled;
    for (const QJsonObject& o : reported(r))
        settled[o["output"].toString()] = o["timings"].toObject()["settle"].toInt();
    ASSERT_EQ(settled.size(), 6u);
    EXPECT_LT(settled["forever.png"], 4000) << "waited for an animation that does not end soon";
    EXPECT_LT(settled["churns.png"], 15000) << "waited for every new animation";
    EXPECT_LT(settled["ticks.png"], 15000) << "waited for a script that moves things for good";
    const QImage bar(path("forever.png"));
    ASSERT_FALSE(bar.isNull());
    EXPECT_EQ(bar.pixel(bar.width() - 1, 200), qRgb(0xff, 0xff, 0xff)) << "the bar has grown for a minute";

    // The waiting fits in a short time limit too, with the rest of the page's steps (one that
    // leaves a starved machine time to load the page).
    const Outcome brief = run({"--timeout", "5", path("ticks.html"), path("brief.png")});
    EXPECT_EQ(brief.status, 0) << brief.err.toStdString();
    EXPECT_TRUE(written("brief.png", qRgb(0x22, 0xaa, 0x66)));
}
