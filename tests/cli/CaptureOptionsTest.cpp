// The command line, the batch file, shards and addresses: no engine needed.
#include "app/cli/CaptureOptions.h"

#include "app/cli/CaptureRunner.h"
#include "app/cli/Input.h"
#include "app/cli/PageAddress.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <sched.h>
#include <utility>
#include <vector>

using namespace app::cli;

namespace {

// Builds an environment holding only the given name/value pairs, so each case controls exactly
// which scheduler variables parseArguments sees; an empty list gives an empty environment.
QProcessEnvironment environmentOf(std::initializer_list<std::pair<const char*, const char*>> variables) {
    QProcessEnvironment e;
    for (const auto& [name, value] : variables)
        e.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return e;
}

// The fixture owns a temporary directory that lives as long as the test, so the batch file that
// writeBatch returns by name stays on disk while parseArguments reads it.
class BatchFile : public ::testing::Test {
  protected:
    // A batch of `pages` lines, with a comment and a blank line among them (not counted).
    QString writeBatch(int pages) {
        QByteArray text = "# pages\n\n";
        for (int i = 0; i < pages; ++i)
            text += QStringLiteral("p%1.html o%1.png\n").arg(i).toUtf8();
        QFile f(dir.filePath("list.txt"));
        // EXPECT is used rather than ASSERT because ASSERT cannot be used in a function that
        // returns a QString; a failed open still fails the test.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // The name is taken before f is destroyed, and the destructor closes the file, so the
        // bytes reach the disk before the caller parses them.
        return f.fileName();
    }
    QTemporaryDir dir;
};

// Parses one command line that uses every kind of option, in both the "--name value" and the
// "--name=value" form, then checks that each malformed command line is refused.
TEST(CaptureOptions, ReadsOptionsAndRefusesBadOnes) {
    const ParseResult good = parseArguments({"--width",
                                             "1024",
                                             "--height=700",
                                             "--size",
                                             "150",
                                             "--quiet",
                                             "--hide",
                                             ".ad",
                                             "--hide=#banner",
                                             "--header",
                                             "X-Test:  yes ",
                                             "--cookie",
                                             "session=abc=1",
                                             "--color-scheme",
                                             "dark",
                                             "--media",
                                             "print",
                                             "--user-agent",
                                             "Tester/1",
                                             "--wait-for",
                                             "main",
                                             "--skip-existing",
                                             "--report",
                                             "r.jsonl",
                                             "a.html",
                                             "b.png"});
    // ASSERT stops here because the checks below would otherwise read the fields of a failed
    // parse.
    ASSERT_TRUE(good.ok) << good.error.toStdString();
    const CaptureOptions& o = good.options;
    EXPECT_EQ(o.width, 1024);
    EXPECT_EQ(o.height, 700);
    EXPECT_EQ(o.size, 150);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.hide, QStringList({".ad", "#banner"}));
    ASSERT_EQ(o.setup.headers.size(), 1u);
    // "X-Test:  yes " is split at the colon and the spaces around the value are dropped, leaving
    // the name X-Test and the value yes.
    EXPECT_EQ(o.setup.headers[0], std::make_pair(QString("X-Test"), QString("yes")));
    ASSERT_EQ(o.setup.cookies.size(), 1u);
    // The cookie is split at its first '=' only, so "session=abc=1" keeps "abc=1" as the value.
    EXPECT_EQ(o.setup.cookies[0], std::make_pair(QString("session"), QString("abc=1")));
    EXPECT_EQ(o.setup.colorScheme, "dark");
    EXPECT_EQ(o.setup.media, "print");
    EXPECT_EQ(o.setup.userAgent, "Tester/1");
    EXPECT_EQ(o.waitFor, "main");
    EXPECT_TRUE(o.skipExisting);
    EXPECT_EQ(o.reportFile, "r.jsonl");
    // The two words left after the options make a single job: a.html is its address and b.png its
    // output.
    ASSERT_EQ(o.jobs.size(), 1u);
    EXPECT_EQ(o.jobs[0].address, "a.html");
    // Without --jobs, the number of engines is defaultParallel(), and the next lines bound that to
    // 1 to 4 whatever the machine.
    EXPECT_EQ(o.parallel, defaultParallel());
    EXPECT_GE(defaultParallel(), 1);
    EXPECT_LE(defaultParallel(), 4);

    // Each entry is a whole argument list that must fail. The list covers: the wrong number of
    // positional words, an empty output, an option with no value, unknown or single-dash options,
    // numbers not written as plain integers, malformed headers and cookies or ones holding control
    // characters, options that conflict, and standard output used twice.
    const QStringList bad[] = {
        {"--size", "abc", "a", "b"},
        {"--bogus", "a", "b"},
        {"-q", "a", "b"},
        {"-q", "a"},
        {"a"},
        {"a", "b", "c"},
        {"a", ""},
        {"--width"},
        {"--batch"},
        {"--batch", "/nonexistent/list"},
        {"a", "-", "--batch", "x"},
        {"--width", "1e3", "a", "b"},
        {"--header", "no colon", "a", "b"},
        {"--header", ": empty name", "a", "b"},
        {"--header", "Bad Name: v", "a", "b"},
        {"--cookie", "novalue", "a", "b"},
        {"--cookie", "=v", "a", "b"},
        {"--cookie", "a=b; path=/", "a", "b"},
        // A line break would end a request header early.
        {"--header", "X-A: a\r\nX-B: b", "a", "b"},
        {"--user-agent", "agent\n", "a", "b"},
        {"--cookie", QString("a=b") + QChar(0x7f), "a", "b"},
        // Read whole, but not without end.
        {"--javascript-file", "/dev/zero", "a", "b"},
        {"--color-scheme", "blue", "a", "b"},
        {"--media", "tv", "a", "b"},
        {"--selector", "#x", "--full-page", "a", "b"},
        {"--javascript", "1", "--javascript-file", "/dev/null", "a", "b"},
        {"--javascript-file", "/nonexistent/script.js", "a", "b"},
        {"--report", "-", "a", "-"},
        {"--shard", "0/2", "a", "b"},
        {"--wait-for", "", "a", "b"},
    };
    // The message joins the arguments, so a failure names the list that was wrongly accepted.
    for (const QStringList& args : bad)
        EXPECT_FALSE(parseArguments(args).ok) << args.join(' ').toStdString();
    // A word starting with a single dash counts as an unknown option, and the message tells the
    // user how to pass a name that begins with a dash.
    EXPECT_EQ(
        parseArguments({"-q", "a"}).error.toStdString(),
        "unknown option -q (options begin with --; put -- before an ADDRESS or OUTPUT that begins with -)");
    // A name from a system of another encoding: the report would go under another name.
    const QString notUtf8 = QString::fromLocal8Bit("r\xe9.jsonl");
    // All three options that take a file name refuse such a name, and each gives the same wording
    // in its error.
    for (const char* option : {"--report", "--batch", "--javascript-file"}) {
        const ParseResult r = parseArguments({option, notUtf8, "a", "b"});
        EXPECT_FALSE(r.ok) << option;
        EXPECT_TRUE(r.error.contains("not UTF-8 text")) << r.error.toStdString();
    }
    // After -- a name may begin with a dash.
    const ParseResult dashed = parseArguments({"--", "-page.html", "-out.png"});
    ASSERT_TRUE(dashed.ok) << dashed.error.toStdString();
    ASSERT_EQ(dashed.options.jobs.size(), 1u);
    EXPECT_EQ(dashed.options.jobs[0].address, "-page.html");
}

// Every numeric option takes its smallest and largest values and refuses one step beyond.
TEST(CaptureOptions, NumericOptionsTakeTheirBoundsAndNothingBeyond) {
    struct Case {
        const char* option;
        int min, max;
        // This is a pointer to an int member of CaptureOptions; r.options.*(c.field) below reads
        // whichever field the option sets, so one loop can cover every option.
        int CaptureOptions::*field;
    } const cases[] = {
        {"--width", 10, 20000, &CaptureOptions::width},  {"--height", 10, 20000, &CaptureOptions::height},
        {"--size", 10, 2000, &CaptureOptions::size},     {"--quality", 1, 100, &CaptureOptions::quality},
        {"--wait", 0, 3600000, &CaptureOptions::waitMs}, {"--timeout", 1, 86400, &CaptureOptions::timeoutS},
        {"--jobs", 1, 16, &CaptureOptions::parallel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Both bounds must parse and land unchanged in the field; for example, --wait 3600000 must
        // give waitMs 3600000.
        for (int value : {c.min, c.max}) {
            const ParseResult r = parseArguments({c.option, QString::number(value), "a.html", "b.png"});
            ASSERT_TRUE(r.ok) << value << ": " << r.error.toStdString();
            EXPECT_EQ(r.options.*(c.field), value);
        }
        // One step past each bound, such as --quality 0 or --quality 101, must fail, and the error
        // must name the option.
        for (int value : {c.min - 1, c.max + 1}) {
            const ParseResult r = parseArguments({c.option, QString::number(value), "a.html", "b.png"});
            EXPECT_FALSE(r.ok) << value;
            EXPECT_TRUE(r.error.contains(c.option)) << r.error.toStdString();
        }
    }
}

// --shard K/N needs 0 ≤ K < N ≤ 100000, so 1/1 and 0/100001 are refused. --shard-count takes 1 to
// 100000 and gets its index from JOB_COMPLETION_INDEX, and it cannot be given together with
// --shard.
TEST_F(BatchFile, ShardAndShardCountTakeTheirBoundsAndNothingBeyond) {
    const QString list = writeBatch(3);
    struct Case {
        QStringList args;
        QProcessEnvironment environment;
        bool ok;
    } const cases[] = {
        {{"--shard", "0/1"}, {}, true},
        {{"--shard", "99999/100000"}, {}, true},
        {{"--shard", "1/1"}, {}, false},
        {{"--shard", "0/0"}, {}, false},
        {{"--shard", "-1/2"}, {}, false},
        {{"--shard", "0/100001"}, {}, false},
        {{"--shard", "2"}, {}, false},
        {{"--shard", "a/b"}, {}, false},
        {{"--shard", "0/2", "--shard-count", "2"}, {}, false},
        {{"--shard-count", "1"}, environmentOf({{"JOB_COMPLETION_INDEX", "0"}}), true},
        {{"--shard-count", "100000"}, environmentOf({{"JOB_COMPLETION_INDEX", "99999"}}), true},
        {{"--shard-count", "0"}, environmentOf({{"JOB_COMPLETION_INDEX", "0"}}), false},
        {{"--shard-count", "100001"}, environmentOf({{"JOB_COMPLETION_INDEX", "0"}}), false},
    };
    for (const Case& c : cases) {
        // c is const, so its argument list is copied before "--batch" is appended. The batch gives
        // sharding something to split, since a single page refuses --shard.
        const ParseResult r = parseArguments(QStringList(c.args) << "--batch" << list, c.environment);
        EXPECT_EQ(r.ok, c.ok) << c.args.join(' ').toStdString() << ": " << r.error.toStdString();
    }
}

// Each shard takes the lines whose index modulo N is K, counting pages only; the scheduler's
// variables choose the shard when --shard does not.
TEST_F(BatchFile, TheShardComesFromTheCommandLineOrTheScheduler) {
    // With seven pages, --shard 2/3 takes indexes 2 and 5 because 2 % 3 = 2 and 5 % 3 = 2, while 8
    // lies past the end.
    const QString list = writeBatch(7);
    // In the Slurm cases the expected shard is the task's position in the array. With MIN 10 and
    // STEP 2, task 14 is (14 − 10) / 2 = 2 of 3, which gives pages 2 and 5. An ID of 9 with no MIN
    // and a count of 3 is out of range and refused, as is an ID without a count.
    struct Case {
        QStringList args;
        QProcessEnvironment environment;
        std::vector<int> indexes; // empty: refused
    } const cases[] = {
        {{}, {}, {0, 1, 2, 3, 4, 5, 6}},
        {{"--shard", "0/3"}, {}, {0, 3, 6}},
        {{"--shard", "2/3"}, {}, {2, 5}},
        {{"--shard", "6/9"}, {}, {6}},
        // --shard wins over the environment.
        {{"--shard", "1/3"},
         environmentOf({{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "2"}}),
         {1, 4}},
        {{"--shard-count", "3"}, environmentOf({{"JOB_COMPLETION_INDEX", "1"}}), {1, 4}},
        {{}, environmentOf({{"JOB_COMPLETION_INDEX", "1"}}), {}}, // Kubernetes gives no count
        {{"--shard-count", "3"}, {}, {}},                         // a count without an index
        {{"--shard-count", "3"}, environmentOf({{"JOB_COMPLETION_INDEX", "3"}}), {}},
        {{}, environmentOf({{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "2"}}), {1, 3, 5}},
        // An array 5-7 starts at 5: task 6 is the second shard.
        {{},
         environmentOf(
             {{"SLURM_ARRAY_TASK_ID", "6"}, {"SLURM_ARRAY_TASK_COUNT", "3"}, {"SLURM_ARRAY_TASK_MIN", "5"}}),
         {1, 4}},
        // An array 10-14:2 has tasks 10, 12 and 14.
        {{},
         environmentOf({{"SLURM_ARRAY_TASK_ID", "14"},
                        {"SLURM_ARRAY_TASK_COUNT", "3"},
                        {"SLURM_ARRAY_TASK_MIN", "10"},
                        {"SLURM_ARRAY_TASK_STEP", "2"}}),
         {2, 5}},
        {{}, environmentOf({{"SLURM_ARRAY_TASK_ID", "1"}}), {}},
        {{}, environmentOf({{"SLURM_ARRAY_TASK_ID", "9"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}), {}},
        {{}, environmentOf({{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}), {}},
    };
    for (const Case& c : cases) {
        // The trace joins the arguments and the environment, so a failure names the case that
        // produced it.
        SCOPED_TRACE(c.args.join(' ').toStdString() + " " +
                     c.environment.toStringList().join(' ').toStdString());
        const ParseResult r = parseArguments(QStringList(c.args) << "--batch" << list, c.environment);
        // A refused case must also explain itself: the error must not be empty.
        if (c.indexes.empty()) {
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.error.isEmpty());
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        std::vector<int> got;
        for (const Job& job : r.options.jobs) {
            got.push_back(job.index);
            // Each job keeps its page index within the whole batch, not its position within the
            // shard, so its address must be p<index>.html.
            EXPECT_EQ(job.address, QStringLiteral("p%1.html").arg(job.index));
        }
        EXPECT_EQ(got, c.indexes);
        // batchPages counts every page in the file, 7, even when the shard takes only two or three
        // of them.
        EXPECT_EQ(r.options.batchPages, 7);
    }
    // A single page on the command line is never sharded by the scheduler's variables.
    const ParseResult single =
        parseArguments({"a.html", "b.png"}, environmentOf({{"JOB_COMPLETION_INDEX", "1"}}));
    ASSERT_TRUE(single.ok) << single.error.toStdString();
    EXPECT_EQ(single.options.jobs.size(), 1u);
}

// Files and pipes are read whole up to a bound, and refused beyond it.
TEST(CaptureOptions, InputIsReadWholeUpToItsBound) {
    QTemporaryDir dir;
    const QString name = dir.filePath("text");
    const QByteArray text = QByteArray(3000, 'x');
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The bound is inclusive: the 3000-byte file is refused at a limit of 2999 and read whole at
    // exactly 3000 and at 1 MiB.
    for (const qint64 limit : {qint64(2999), qint64(3000), qint64(1) << 20}) {
        QByteArray read;
        QString error;
        EXPECT_EQ(readInput(name, limit, &read, &error),
                  limit >= 3000 ? InputRead::Whole : InputRead::TooLarge)
            << limit;
        // The bytes are compared only when the read succeeded; after TooLarge the contents of read
        // are not checked.
        if (limit >= 3000) {
            EXPECT_EQ(read, text);
        }
    }
    QByteArray read;
    QString error;
    EXPECT_EQ(readInput(dir.filePath("missing"), 100, &read, &error), InputRead::Failed);
    // On failure, error holds the bare system message with no file name added, both for a missing
    // file and for a directory.
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(readInput(dir.path(), 100, &read, &error), InputRead::Failed);
    EXPECT_EQ(error, "Is a directory");
    // /dev/zero never ends, so only the bound stops the read, and the batch bound of 256 MiB
    // appears in the message.
    const ParseResult zero = parseArguments({"--batch", "/dev/zero"});
    EXPECT_FALSE(zero.ok);
    EXPECT_EQ(zero.error, "the batch file /dev/zero is larger than 256 MiB: split it into several");
}

// A list or a script saved by Windows PowerShell (`> list.txt`) is UTF-16 with a byte order mark:
// it was read as UTF-8 and refused as "found 16 item(s)" on its first line.
TEST_F(BatchFile, TextInUtf16WithAByteOrderMarkIsRead) {
    // The text opens with a byte order mark, ends its lines with CRLF, includes a comment line and
    // quotes an output that contains a space, so one list exercises all of these together.
    const QString text = QStringLiteral("\uFEFFcaf\u00e9.html \"out \u00e9.png\"\r\n# c\r\nb.html b.png\r\n");
    const auto utf16 = [&](QStringConverter::Encoding order) -> QByteArray {
        return QStringEncoder(order).encode(text);
    };
    // The five forms are UTF-16 little-endian and big-endian with a mark, UTF-8 with a mark, UTF-8
    // without one (mid(1) drops it), and UTF-16 carrying two marks. textOf must turn each into the
    // same two jobs.
    for (const QByteArray& data :
         {utf16(QStringConverter::Utf16LE), utf16(QStringConverter::Utf16BE), text.toUtf8(),
          text.mid(1).toUtf8(),
          // saved again in UTF-16 from UTF-8 with its mark (iconv): two marks
          QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(QChar(0xFEFF) + text))}) {
        std::vector<Job> jobs;
        QString error;
        ASSERT_TRUE(readBatch(textOf(data), &jobs, &error)) << error.toStdString();
        // The "# c" line is a comment, so only two jobs result.
        ASSERT_EQ(jobs.size(), 2u);
        EXPECT_EQ(jobs[0].address, QStringLiteral("caf\u00e9.html"));
        EXPECT_EQ(jobs[0].output, QStringLiteral("out \u00e9.png"));
        EXPECT_EQ(jobs[1].address, "b.html");
    }
    // The same through the command line, with a script saved the same way.
    QFile list(dir.filePath("list.txt")), script(dir.filePath("script.js"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly) && script.open(QIODevice::WriteOnly));
    list.write(utf16(QStringConverter::Utf16LE));
    script.write(
        QStringEncoder(QStringConverter::Utf16LE).encode(QStringLiteral("\uFEFFdocument.title = '\u00e9'")));
    // Closing flushes the written bytes before parseArguments opens the files again by name.
    list.close();
    script.close();
    const ParseResult r =
        parseArguments({"--batch", list.fileName(), "--javascript-file", script.fileName()});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.options.batchPages, 2);
    // The script's mark is dropped as well, so the JavaScript text starts at "document".
    EXPECT_EQ(r.options.javascript, QStringLiteral("document.title = '\u00e9'"));
}

// A batch system's job (Slurm binds it to the cores it was given) or a run under taskset may use
// some of the machine's cores only: the default number of engines follows those, where it took
// the machine's count and started up to four engines on a job given one core.
TEST(CaptureOptions, TheCoresCountedAreThoseTheRunMayUse) {
    // The process's current affinity mask is saved so it can be restored after the single-core
    // step.
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_GE(usableCores(), 1);
    EXPECT_LE(usableCores(), CPU_COUNT(&all));
    // The loop finds the lowest CPU in the mask; the mask from a successful sched_getaffinity
    // always has at least one CPU set, so the loop ends.
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    // Both values are read while the process is pinned, and the mask is restored before any check,
    // so a failed EXPECT cannot leave later tests running on one core.
    const int cores = usableCores(), engines = defaultParallel();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(cores, 1);
    EXPECT_EQ(engines, 1);
}

TEST(CaptureOptions, BatchLinesTakeQuotesAndSkipComments) {
    std::vector<Job> jobs;
    QString error;
    // Quoted fields may hold spaces, and more than one space may separate the fields.
    ASSERT_TRUE(readBatch("# pages\n\nhttp://a.example/ a.png\n\"/tmp/with space.html\"  \"out dir/b.jpg\"\n",
                          &jobs, &error));
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].address, "/tmp/with space.html");
    EXPECT_EQ(jobs[1].output, "out dir/b.jpg");
    // The quoted line is the fourth line of the text but the second page, so its index is 1:
    // comments and blank lines are not counted.
    EXPECT_EQ(jobs[1].index, 1);
    jobs.clear();
    // A line with only one field is refused, and the error names its line.
    EXPECT_FALSE(readBatch("only-an-address\n", &jobs, &error));
    EXPECT_TRUE(error.contains("line 1"));
    EXPECT_FALSE(readBatch("# c\n- out.png\n", &jobs, &error)) << "standard input is for a single page";
    EXPECT_TRUE(error.contains("line 2"));
    // "" gives an empty field, which is refused with this exact wording.
    EXPECT_FALSE(readBatch("a.html b.png\na.html \"\"\n", &jobs, &error));
    EXPECT_EQ(error, "line 2 of the batch file: the output is empty");
    // A quoted space counts as an empty address.
    EXPECT_FALSE(readBatch("\" \" b.png\n", &jobs, &error));
    EXPECT_EQ(error, "line 1 of the batch file: the address is empty");
}

// Two pages of a batch whose pictures go to one file: the later line is marked with the earlier
// one's, however the name is spelled; the same page named again is not.
TEST(CaptureOptions, OutputsThatAnEarlierLineTakesForAnotherPageAreMarked) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("out");
    // The link points at out, so link/y.png and out/y.png are the same file on disk.
    ASSERT_TRUE(QFile::link(dir.filePath("out"), dir.filePath("link")));
    // Both pages are created as real files.
    for (const char* name : {"a.html", "b.html"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    std::vector<Job> jobs;
    QString error;
    ASSERT_TRUE(readBatch("a.html x.png\n" // 1
                          "b.html x.png\n" // 2: line 1's
                          "# a comment\n"
                          "./a.html ./x.png\n"          // 4: the same page again
                          "b.html out/y.png\n"          // 5
                          "a.html link/y.png\n"         // 6: line 5's, through the link
                          "a.html out/../out/z.png\n"   // 7
                          "b.html ./out//z.png\n"       // 8: line 7's, spelled otherwise
                          "http://h.example/ w.png\n"   // 9
                          "http://h.example/#b w.png\n" // 10: another page
                          "b.html X.png\n"              // 11: names differ in case
                          "a.html -\n"
                          "b.html -\n", // standard output is judged elsewhere
                          &jobs, &error))
        << error.toStdString();
    // Outputs are resolved against dir.path(). A job whose file an earlier job for another page
    // already writes gets outputTakenBy set to that earlier job's line number, counting comment
    // lines.
    markTakenOutputs(&jobs, dir.path());
    std::vector<std::pair<int, int>> marked;
    // A pair is collected only when outputTakenBy is nonzero, that is, for jobs that were marked.
    for (const Job& job : jobs)
        if (job.outputTakenBy) marked.emplace_back(job.line, job.outputTakenBy);
    EXPECT_EQ(marked, (std::vector<std::pair<int, int>>{{2, 1}, {6, 5}, {8, 7}, {10, 9}}));
}

TEST(CaptureOptions, AddressesThatNameMissingFilesAreCaughtBeforeTheEngine) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("docs");
    for (const char* name : {"docs/page.html", "plain.HTM", "odd#name.html", "odd?query.html"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // base is the directory as a fully encoded file URL, so each expected engine address can be
    // compared as plain text.
    const QString base = QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded);
    struct Case {
        QString address;
        QString engine; // empty: refused
    } const cases[] = {
        {"docs/page.html", base + "/docs/page.html"},
        {"docs/page.html#part-2", base + "/docs/page.html#part-2"},
        {dir.filePath("docs/page.html") + "#top", base + "/docs/page.html#top"},
        {"plain.HTM", base + "/plain.HTM"},
        {"odd#name.html", base + "/odd%23name.html"},
        {"docs/page.html?id=3&tab=a%20b", base + "/docs/page.html?id=3&tab=a%20b"},
        {"docs/page.html?id=3#part-2", base + "/docs/page.html?id=3#part-2"},
        {"odd?query.html", base + "/odd%3Fquery.html"},
        {"odd?query.html?x", base + "/odd%3Fquery.html?x"},
        {"missing.html?id=3", ""},
        {"docs/missing.html", ""},
        {"missing.html", ""},
        {"missing.svg#x", ""},
        {"docs/", ""},
        {"nothere/index", ""},
        {"https://example.org/a.html", "https://example.org/a.html"},
        {"about:blank", "about:blank"},
        {"localhost:8080/page.html", "localhost:8080/page.html"},
        {"example.org", "example.org"},
    };
    // From the cases: a relative path is resolved against dir. A '#' or '?' after an existing
    // file's name stays a fragment or query. A file whose own name holds '#' or '?' is
    // percent-encoded. A missing file or a directory is refused even with a query or fragment. A
    // scheme, host:port or bare host name passes through unchanged.
    for (const Case& c : cases) {
        const ResolvedAddress r = resolveAddress(c.address, dir.path());
        // A refusal leaves the address empty and must still carry an error.
        if (c.engine.isEmpty()) {
            EXPECT_TRUE(r.address.isEmpty()) << c.address.toStdString();
            EXPECT_FALSE(r.error.isEmpty()) << c.address.toStdString();
        } else {
            EXPECT_EQ(r.address, c.engine) << c.address.toStdString() << ": " << r.error.toStdString();
        }
    }
    EXPECT_TRUE(resolveAddress("missing.html", dir.path()).error.startsWith("no such file"));
}

// The tool's own words for pictures it cannot make, before anything is loaded.
TEST(CaptureOptions, PictureSizesAreJudgedInTheToolsOwnWords) {
    struct Case {
        // long long keeps products like 10000 × 400000 from overflowing in the test's own numbers.
        long long width, height;
        const char* says; // nullptr: accepted
    } const cases[] = {
        {10000, 20000, nullptr},  {20000, 10000, nullptr},  {10001, 10001, "both sides above 10000 pixels"},
        {10000, 400000, "4 GiB"}, {1431655764, 1, nullptr}, {0, 10, "nothing to draw"},
    };
    // From the cases: one side may exceed 10000 as long as the other does not (10000 × 20000 is
    // accepted, while 10001 × 10001 is refused), a zero side is refused as nothing to draw, and
    // 10000 × 400000 is refused with a message naming 4 GiB.
    for (const Case& c : cases) {
        const QString error = pictureSizeError(c.width, c.height);
        if (!c.says) {
            EXPECT_TRUE(error.isEmpty()) << c.width << " x " << c.height << ": " << error.toStdString();
            continue;
        }
        EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
        // Every refusal repeats the requested size as "W x H", for example "10001 x 10001".
        EXPECT_TRUE(error.contains(QStringLiteral("%1 x %2").arg(c.width).arg(c.height)))
            << error.toStdString();
        EXPECT_FALSE(error.contains("quality")) << "the window's words are not the tool's";
    }
}

} // namespace
