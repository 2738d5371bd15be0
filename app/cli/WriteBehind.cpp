/*
 * Writes a finished picture to a file or to standard output and fills in the page's result, and
 * WriteBehind does that on a thread of its own so the caller can go on. Each start first waits for
 * the write before it, so at most one write runs at a time. The thread signals its end through an
 * eventfd, which wait() reads before joining. When no thread can be started, the write runs on the
 * caller's thread instead.
 */
#include "app/cli/WriteBehind.h"

#include "capture/PictureWriter.h"
#include "platform/browser/Interrupt.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace app::cli {

namespace {

// Writes through toDevice to standard output for "-", else through toFile, and fills in the
// result's status, message, bytes and write time.
template <class ToDevice, class ToFile>
void writeTo(const QString& output, PageResult* result, ToDevice&& toDevice, ToFile&& toFile) {
    QElapsedTimer clock;
    clock.start();
    QString error;
    bool written;
    if (output == QLatin1String("-")) {
        QFile stdoutFile;
        written =
            stdoutFile.open(stdout, QIODevice::WriteOnly) && toDevice(&stdoutFile, &error, &result->bytes);
        // Flushed even after a failed write; the write's own error message wins over the file's
        // error string.
        written = stdoutFile.flush() && written;
        if (!written)
            error = QStringLiteral("Could not write to standard output: %1")
                        .arg(error.isEmpty() ? stdoutFile.errorString() : error);
    } else {
        written = toFile(&error, &result->bytes);
    }
    if (!written) {
        result->status = 5; // ExitWrite
        result->message = error;
        // A failed write reports no bytes, even if part of the picture went out.
        result->bytes = 0;
    }
    // The time covers opening, writing and flushing, and is kept also when the write failed.
    result->writeMs = clock.elapsed();
}

} // namespace

void writeOutput(const DibRecord& picture, const QString& output, int quality, PageResult* result) {
    result->width = picture.info->bmiHeader.biWidth;
    // A negative height marks a DIB stored top row first; the absolute value is the row count
    // either way.
    result->height = std::abs(picture.info->bmiHeader.biHeight);
    writeTo(
        output, result,
        [&](QIODevice* device, QString* error, qint64* bytes) {
            // Standard output always gets PNG, while a file gets the format its name picks.
            return capture::WritePictureTo(picture, device, capture::PictureFormat::Png, error, quality,
                                           bytes);
        },
        [&](QString* error, qint64* bytes) {
            return capture::WritePicture(picture, output, capture::formatForFileName(output), error, quality,
                                         bytes);
        });
}

void writeEncodedOutput(const QByteArray& png, const QString& output, PageResult* result) {
    writeTo(
        output, result,
        [&](QIODevice* device, QString* error, qint64* bytes) {
            *bytes = device->write(png);
            // A short write counts as a failure.
            if (*bytes == png.size()) return true;
            *error = device->errorString();
            return false;
        },
        [&](QString* error, qint64* bytes) {
            return capture::WriteEncodedPicture(png, output, error, bytes);
        });
}

template <class Write> void WriteBehind::run(Write write) {
    auto writeAndTell = [this, write = std::move(write)]() mutable {
        write();
        if (m_ended >= 0) {
            const std::uint64_t one = 1;
            // Adds one to the eventfd counter, which is what makes wait() return from waiting on
            // it.
            [[maybe_unused]] const ssize_t n = ::write(m_ended, &one, sizeof one);
        }
    };
    // Shared, as a thread that fails to start has already taken what it was given.
    auto task = std::make_shared<decltype(writeAndTell)>(std::move(writeAndTell));
    try {
        m_thread = std::thread([task] { (*task)(); });
    } catch (const std::system_error&) {
        // No thread to be had (the user's process limit): written here and now, and its word
        // that it has ended taken back, as no wait() will take it.
        (*task)();
        // The failed thread left m_thread not joinable, so wait() returns early and would never
        // read this count.
        if (m_ended >= 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_ended, &count, sizeof count);
        }
    }
}

void WriteBehind::startEncoded(QByteArray encoded, int width, int height, const QString& output,
                               PageResult result, std::function<void(const PageResult&)> done) {
    wait();
    result.width = width;
    result.height = height;
    run([encoded = std::move(encoded), output, result, done = std::move(done)]() mutable {
        writeEncodedOutput(encoded, output, &result);
        // The encoded picture is freed before done runs, so its memory is not held while the
        // caller goes on.
        encoded = QByteArray();
        done(result);
    });
}

void WriteBehind::start(pixolan::DibOwner picture, const QString& output, int quality, PageResult result,
                        std::function<void(const PageResult&)> done) {
    wait();
    run([picture = std::move(picture), output, quality, result, done = std::move(done)]() mutable {
        writeOutput(picture.get(), output, quality, &result);
        picture.reset();
        done(result);
    });
}

// Should eventfd fail, m_ended is -1 and wait() only joins the thread.
WriteBehind::WriteBehind() : m_ended(::eventfd(0, EFD_CLOEXEC)) {}

WriteBehind::~WriteBehind() {
    wait();
    if (m_ended >= 0) ::close(m_ended);
}

void WriteBehind::wait() {
    if (!m_thread.joinable()) return;
    if (m_ended >= 0) {
        // A timeout of -1 waits without limit.
        browser::waitUntilReadable(m_ended, -1);
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_ended, &count, sizeof count);
    }
    m_thread.join();
}

} // namespace app::cli
