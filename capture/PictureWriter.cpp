/*
 * Encodes a DIB as a Windows bitmap, PNG, JPEG or WebP and writes it either to an open device or
 * to a named file through a temporary file that is renamed into place. WritePicture and
 * WriteEncodedPicture resolve the real target with pictureTarget, and saveAs hands a QSaveFile to
 * a writer. WritePictureTo wraps the device in a CountingDevice and chooses an encoder by format.
 * Each encoder reads rows from the top down through storageRow, whatever the DIB's storage order.
 * A device failure is reported in the device's own words rather than the library's. PngRowWriter
 * drives spng progressively, so rows can arrive in bands, and can encode them on a worker thread
 * that shares the Aside queue with the caller.
 */
#include "capture/PictureWriter.h"

#include "pixolan/Halftone.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <jpeglib.h>
#include <memory>
#include <mutex>
#include <spng.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <webp/encode.h>

using namespace gdi;

namespace capture {
namespace {

// Caps each device write at 4 << 20 = 4194304 bytes, so a huge pixel buffer goes out as a series
// of bounded writes.
constexpr qint64 kChunk = 4 << 20;

// Loops because a device may take fewer bytes than asked. A return of 0 counts as failure, so a
// device that stops taking data cannot loop forever. On failure *error gets the device's message,
// and part of the data may already be written.
bool writeAll(QIODevice* device, const void* data, qint64 size, QString* error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const qint64 n = device->write(p, std::min(size, kChunk));
        if (n <= 0) {
            *error = device->errorString();
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

int pictureHeight(const DibRecord& dib) {
    // A negative biHeight only marks a top-down DIB, so the row count is its absolute value.
    return std::abs(dib.info->bmiHeader.biHeight);
}

// Storage row of the picture row `top` counted from the top.
int storageRow(const DibRecord& dib, int top) {
    // A bottom-up DIB (positive biHeight) stores the top row last: with height 100, top 0 maps to
    // storage row 99 and top 99 to row 0. A top-down DIB maps straight through.
    return dib.info->bmiHeader.biHeight > 0 ? pictureHeight(dib) - 1 - top : top;
}

// --- Windows bitmap ------------------------------------------------------------------------

bool writeBmp(const DibRecord& dib, QIODevice* device, QString* error) {
    // Writes the DIB's own header, colour table and bits after a 14-byte file header, so the file
    // keeps the DIB's bit depth and storage order unchanged.
    const BITMAPINFOHEADER& h = dib.info->bmiHeader;
    int tableBytes = 0;
    // With biClrUsed set, the palette holds that many 4-byte entries; otherwise it holds
    // 2^bitcount entries. For example, 8 bits with biClrUsed 0 gives 256 × 4 = 1024 bytes.
    // BI_BITFIELDS pictures carry three 4-byte masks instead.
    if (h.biBitCount <= 8)
        tableBytes = int(h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount)) * 4;
    else if (h.biCompression == BI_BITFIELDS)
        tableBytes = 12;
    // Computed in 64 bits, so the product of two large ints cannot wrap before the size check.
    const std::uint64_t imageBytes = std::uint64_t(dib.bytesPerRow) * std::uint64_t(pictureHeight(dib));
    const std::uint64_t offset = 14 + sizeof(BITMAPINFOHEADER) + std::uint64_t(tableBytes);
    // The file header's size and offset fields are 32 bits, so a total past 0xFFFFFFFF bytes is
    // refused rather than written with a truncated size.
    if (offset + imageBytes > 0xFFFFFFFFull) {
        *error = QStringLiteral("The picture is too large for a Windows bitmap file (at most 4 GB). "
                                "Save it as PNG instead.");
        return false;
    }
    // 'BM' goes at bytes 0-1, the file size at 2-5, zeros at 6-9 and the offset of the pixel bits
    // at 10-13.
    std::uint8_t fileHeader[14] = {'B', 'M'};
    const std::uint32_t fileSize = std::uint32_t(offset + imageBytes);
    const std::uint32_t bitsOffset = std::uint32_t(offset);
    std::memcpy(fileHeader + 2, &fileSize, 4);
    std::memcpy(fileHeader + 10, &bitsOffset, 4);
    // A copy, so biSizeImage can carry the real image size without altering the caller's DIB.
    BITMAPINFOHEADER header = h;
    header.biSizeImage = std::uint32_t(imageBytes);
    // The && chain stops at the first failed write, leaving that write's message in *error.
    return writeAll(device, fileHeader, sizeof fileHeader, error) &&
           writeAll(device, &header, sizeof header, error) &&
           writeAll(device, dib.info->bmiColors, tableBytes, error) &&
           writeAll(device, dib.bits, qint64(imageBytes), error);
}

} // namespace

// --- PNG -----------------------------------------------------------------------------------

struct PngRowWriter::Stream {
    // Shared with spng's output callback. When failed is set, failure() reports the device's
    // message kept in error instead of spng's code.
    QIODevice* device;
    QString error;
    bool failed = false;
};

struct PngRowWriter::Aside {
    // The mutex guards bands, closing, error and the worker's updates of m_encoded. changed wakes
    // the worker when a band is queued or closing is set, and wakes the producer when a band has
    // been taken off.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::vector<std::uint8_t>, int>> bands; // RGB rows, and how many
    // Set by finish() to drain and stop the worker, or by the worker itself after an error so that
    // writeRows stops queuing.
    bool closing = false;
    QString error; // the encoder's failure
    std::thread thread;
};

namespace {

// Bands handed over and not yet encoded: the caller waits rather than copying further ahead.
constexpr std::size_t kBandsWaiting = 2;

} // namespace

// Any failure here is kept in m_failed, which makes writeRows refuse at once and error() report
// it.
PngRowWriter::PngRowWriter(QIODevice* device, int width, int height, Encoding encoding)
    : m_width(width), m_height(height), m_stream(new Stream{device, QString()}) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) {
        m_failed = QStringLiteral("Not enough memory to write the PNG file.");
        return;
    }
    m_ctx = ctx;
    // spng passes each piece of output to this callback. Returning SPNG_IO_ERROR makes the current
    // spng call fail.
    spng_set_png_stream(
        ctx,
        [](spng_ctx*, void* user, void* data, size_t length) {
            auto* s = static_cast<Stream*>(user);
            if (writeAll(s->device, data, qint64(length), &s->error)) return 0;
            s->failed = true;
            return int(SPNG_IO_ERROR);
        },
        m_stream.get());
    spng_ihdr ihdr{};
    ihdr.width = std::uint32_t(width);
    ihdr.height = std::uint32_t(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    // A light compression level and one cheap filter: large pictures save several times
    // faster than with the adaptive choice, and pages, whose rows mostly repeat the row above,
    // still compress well.
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 4);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
    // A progressive start with no data: spng then takes exactly height rows through
    // spng_encode_row. FINALIZE lets the last row also complete the file.
    if (const int rc = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG,
                                         SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) {
        m_failed = failure(rc);
        return;
    }
    // m_aside is set before the thread starts, because encodeAside dereferences it at once.
    if (encoding == Encoding::Aside) {
        m_aside = std::make_unique<Aside>();
        try {
            m_aside->thread = std::thread([this] { encodeAside(); });
        } catch (const std::system_error&) {
            m_aside.reset(); // no thread to be had (the user's process limit): encoded in line
        }
    }
}

PngRowWriter::~PngRowWriter() {
    // finish() joins any worker before the spng context that worker encodes with is freed.
    finish();
    spng_ctx_free(static_cast<spng_ctx*>(m_ctx));
}

QString PngRowWriter::failure(int rc) const {
    // A device failure is told in the device's words, since spng's code for it names only an I/O
    // error.
    return m_stream->failed ? m_stream->error
                            : QStringLiteral("The PNG file could not be written (%1).")
                                  .arg(QString::fromUtf8(spng_strerror(rc)));
}

// In turn, this runs on the caller's thread; aside, it runs only on the worker. Either way, the
// spng context is driven from one thread at a time.
QString PngRowWriter::encode(const std::uint8_t* rgb, int rows) {
    auto* ctx = static_cast<spng_ctx*>(m_ctx);
    const std::size_t rowBytes = std::size_t(m_width) * 3;
    for (int i = 0; i < rows; ++i) {
        // With height 10 and 7 rows encoded, a band of 3 reaches i = 2 with 7 + 2 + 1 = 10, so
        // SPNG_EOI there is success; SPNG_EOI at any earlier row is a failure.
        const int rc = spng_encode_row(ctx, rgb + std::size_t(i) * rowBytes, rowBytes);
        // The last row ends the image, and the encoder says so.
        if (rc != 0 && !(rc == SPNG_EOI && m_encoded + i + 1 == m_height)) return failure(rc);
    }
    return QString();
}

// Encodes each band with the lock released, so the producer can convert the next band meanwhile.
// Returns only once closing is set and the queue is empty, so finish() drains every queued band
// before join returns.
void PngRowWriter::encodeAside() {
    Aside& a = *m_aside;
    std::unique_lock<std::mutex> lock(a.mutex);
    for (;;) {
        a.changed.wait(lock, [&] { return !a.bands.empty() || a.closing; });
        if (a.bands.empty()) return;
        // This reference stays valid while unlocked: only this thread pops, and push_back on a
        // deque keeps references to existing elements valid.
        const auto& [rgb, rows] = a.bands.front();
        lock.unlock();
        const QString error = encode(rgb.data(), rows);
        lock.lock();
        // Only a band that encoded cleanly is counted. After a failure the queue is cleared and
        // closing set, so writeRows returns false and later bands are dropped.
        if (error.isEmpty()) m_encoded += rows;
        a.bands.pop_front();
        if (!error.isEmpty()) {
            a.error = error;
            a.bands.clear();
            a.closing = true;
        }
        a.changed.notify_all();
    }
}

bool PngRowWriter::writeRows(const DibRecord& dib, int until) {
    // until is clipped to the height, and an until at or below m_next does nothing.
    if (!m_failed.isEmpty()) return false;
    until = std::min(until, m_height);
    if (m_next >= until) return true;
    const std::size_t rowBytes = std::size_t(m_width) * 3;
    // readRowBgr gives B,G,R for each pixel; swapping bytes 0 and 2 of each pixel gives the R,G,B
    // order that spng's truecolor rows take.
    auto rgbRow = [&](int top, std::uint8_t* row) {
        pixolan::readRowBgr(dib, storageRow(dib, top), 0, m_width, row);
        for (std::size_t b = 0; b < rowBytes; b += 3)
            std::swap(row[b], row[b + 2]);
    };
    if (!m_aside) {
        // One row at a time: a whole picture saved this way needs no second copy of it.
        std::vector<std::uint8_t> row(rowBytes);
        // m_next and m_encoded move together here. If a row fails, m_encoded stays short, so
        // complete() stays false.
        for (; m_next < until; ++m_next, ++m_encoded) {
            rgbRow(m_next, row.data());
            m_failed = encode(row.data(), 1);
            if (!m_failed.isEmpty()) return false;
        }
        return true;
    }
    // The band is copied before locking, so a full queue delays only the hand-over, not the
    // conversion. For example, m_next 100 and until 300 copy 200 rows of width × 3 bytes.
    const int rows = until - m_next;
    std::vector<std::uint8_t> rgb(rowBytes * std::size_t(rows));
    for (int i = 0; i < rows; ++i)
        rgbRow(m_next + i, rgb.data() + std::size_t(i) * rowBytes);
    // m_next moves on at the hand-over, while m_encoded follows later on the worker.
    m_next = until;
    Aside& a = *m_aside;
    std::unique_lock<std::mutex> lock(a.mutex);
    // At most kBandsWaiting bands wait, which bounds the memory held in copies. A worker failure
    // sets closing, which also releases this wait.
    a.changed.wait(lock, [&] { return a.bands.size() < kBandsWaiting || a.closing; });
    // Here closing comes from a worker failure. finish() joins the worker and copies its error
    // into m_failed, and the band just made is dropped.
    if (a.closing) {
        lock.unlock();
        finish();
        return false;
    }
    a.bands.emplace_back(std::move(rgb), rows);
    a.changed.notify_all();
    return true;
}

bool PngRowWriter::finish() {
    // closing is set under the lock before notifying, so the worker cannot miss it. After the
    // first join the thread is no longer joinable, so a second call goes straight to complete().
    // The worker's error is taken only if m_failed is still empty.
    if (m_aside && m_aside->thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_aside->mutex);
            m_aside->closing = true;
        }
        m_aside->changed.notify_all();
        m_aside->thread.join();
        if (m_failed.isEmpty()) m_failed = m_aside->error;
    }
    return complete();
}

namespace {

bool writePng(const DibRecord& dib, QIODevice* device, QString* error) {
    // In-turn encoding with every row at once needs only one row buffer. complete() confirms that
    // spng reached the last row.
    PngRowWriter png(device, dib.info->bmiHeader.biWidth, pictureHeight(dib));
    if (png.writeRows(dib, pictureHeight(dib)) && png.complete()) return true;
    *error = png.error();
    return false;
}

// --- JPEG ----------------------------------------------------------------------------------

struct JpegDestination {
    // pub comes first because the callbacks cast cinfo->dest back to the whole struct.
    jpeg_destination_mgr pub;
    QIODevice* device;
    QString* error;
    bool failed;
    std::uint8_t buffer[1 << 16];
};

void jpegInit(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
}

// libjpeg calls this when the buffer is full: the whole buffer is flushed and handed back empty.
// After a device failure, output is discarded and TRUE returned, so libjpeg carries on and
// encodeJpeg sees failed between scanlines.
boolean jpegEmpty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    if (!d->failed && !writeAll(d->device, d->buffer, sizeof d->buffer, d->error)) d->failed = true;
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
    return TRUE;
}

void jpegTerm(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    // The bytes used in the last, partly filled buffer: for example, 65536 − 1000 free gives
    // 64536.
    const qint64 n = qint64(sizeof d->buffer - d->pub.free_in_buffer);
    if (!d->failed && n > 0 && !writeAll(d->device, d->buffer, n, d->error)) d->failed = true;
}

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default exit, which ends the process: the message is formatted into JpegError
// and control jumps back to encodeJpeg's setjmp.
void jpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Kept free of C++ objects with destructors: a libjpeg error leaves through longjmp.
bool encodeJpeg(const DibRecord& dib, JpegDestination* dest, JpegError* err, std::uint8_t* row, int quality) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err->pub);
    err->pub.error_exit = jpegErrorExit;
    // setjmp returns nonzero when jpegErrorExit jumps back; the compressor is then destroyed, with
    // err->message holding the reason.
    if (setjmp(err->jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest->pub;
    cinfo.image_width = JDIMENSION(dib.info->bmiHeader.biWidth);
    cinfo.image_height = JDIMENSION(pictureHeight(dib));
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR; // DIB rows are B, G, R already
    // jpeg_set_defaults picks its settings from in_color_space, so it follows that assignment.
    // jpeg_set_quality then scales the tables, and TRUE keeps them baseline-compatible.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const int width = dib.info->bmiHeader.biWidth;
    // Stops early once the destination has failed, so a full disk does not cost the rest of the
    // encode.
    while (cinfo.next_scanline < cinfo.image_height && !dest->failed) {
        pixolan::readRowBgr(dib, storageRow(dib, int(cinfo.next_scanline)), 0, width, row);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    if (dest->failed) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_finish_compress flushes the tail through jpegTerm, which can fail too, so failed is
    // checked once more.
    return !dest->failed;
}

// Sides beyond libjpeg's limit are refused before anything is allocated. Quality is clamped into
// 1..100, so 0 becomes 1 and 150 becomes 100.
bool writeJpeg(const DibRecord& dib, QIODevice* device, QString* error, int quality) {
    const int width = dib.info->bmiHeader.biWidth;
    const int height = pictureHeight(dib);
    if (const QString tooLarge = formatSizeError(PictureFormat::Jpeg, width, height); !tooLarge.isEmpty()) {
        *error = tooLarge;
        return false;
    }
    auto dest = std::make_unique<JpegDestination>();
    dest->pub.init_destination = jpegInit;
    dest->pub.empty_output_buffer = jpegEmpty;
    dest->pub.term_destination = jpegTerm;
    dest->device = device;
    dest->error = error;
    dest->failed = false;
    auto err = std::make_unique<JpegError>();
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    if (!encodeJpeg(dib, dest.get(), err.get(), row.data(), std::clamp(quality, 1, 100))) {
        // A device failure has already put the device's message in *error through dest->error, so
        // libjpeg's message is used only for encoder errors.
        if (!dest->failed)
            *error = QStringLiteral("The JPEG file could not be written (%1).")
                         .arg(QString::fromLocal8Bit(err->message));
        return false;
    }
    return true;
}

// --- WebP ----------------------------------------------------------------------------------

struct WebpStream {
    QIODevice* device;
    QString* error;
    bool failed = false;
};

// libwebp's output callback: returning 0 makes WebPEncode fail, and once failed, further output is
// refused without being written.
int webpWrite(const std::uint8_t* data, size_t size, const WebPPicture* picture) {
    auto* s = static_cast<WebpStream*>(picture->custom_ptr);
    if (!s->failed && !writeAll(s->device, data, qint64(size), s->error)) s->failed = true;
    return s->failed ? 0 : 1;
}

// Owns the encoder's picture.
struct WebpPicture {
    WebPPicture picture;
    WebpPicture() { WebPPictureInit(&picture); }
    // Runs on every return path of writeWebp, including a failed WebPPictureAlloc or an encode
    // stopped part way.
    ~WebpPicture() { WebPPictureFree(&picture); }
    WebpPicture(const WebpPicture&) = delete;
    WebpPicture& operator=(const WebpPicture&) = delete;
};

// Unlike the other encoders, this one converts the whole picture into libwebp's ARGB plane first,
// then encodes it in one call whose output streams through webpWrite.
bool writeWebp(const DibRecord& dib, QIODevice* device, QString* error, int quality) {
    const int width = dib.info->bmiHeader.biWidth;
    const int height = pictureHeight(dib);
    if (const QString tooLarge = formatSizeError(PictureFormat::Webp, width, height); !tooLarge.isEmpty()) {
        *error = tooLarge;
        return false;
    }
    WebPConfig config;
    // WebPConfigInit fails when the header's ABI version does not match the linked library.
    if (!WebPConfigInit(&config)) {
        *error = QStringLiteral("The WebP encoder does not match its library.");
        return false;
    }
    // At 100 the picture is kept exactly, at the encoder's least effort: on a page of text
    // 1280 x 5660 pixels the next level took several times as long (seconds) for a file about
    // 40 % smaller, and a capture tool is waited for. Lossy pictures take a middling method for
    // the same reason.
    if (quality >= 100) {
        WebPConfigLosslessPreset(&config, 0);
    } else {
        // Lossy quality is clamped to 1..99 because 100 and above took the lossless branch; for
        // example, 0 becomes 1.
        config.quality = float(std::clamp(quality, 1, 99));
        config.method = 2;
    }
    WebpPicture pic;
    // use_argb makes WebPPictureAlloc allocate the 32-bit ARGB plane the loop below fills.
    pic.picture.use_argb = 1;
    pic.picture.width = width;
    pic.picture.height = height;
    if (!WebPPictureAlloc(&pic.picture)) {
        *error = QStringLiteral("Not enough memory to write the WebP file.");
        return false;
    }
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    for (int top = 0; top < height; ++top) {
        pixolan::readRowBgr(dib, storageRow(dib, top), 0, width, row.data());
        // argb_stride counts pixels, not bytes.
        std::uint32_t* argb = pic.picture.argb + std::ptrdiff_t(top) * pic.picture.argb_stride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* bgr = &row[std::size_t(x) * 3];
            // Packs an opaque 0xAARRGGBB pixel: B = 0x10, G = 0x20 and R = 0x30 give 0xFF302010.
            argb[x] = 0xFF000000u | std::uint32_t(bgr[2]) << 16 | std::uint32_t(bgr[1]) << 8 | bgr[0];
        }
    }
    WebpStream stream{device, error};
    pic.picture.writer = webpWrite;
    pic.picture.custom_ptr = &stream;
    if (!WebPEncode(&config, &pic.picture)) {
        // A device failure has already set *error through WebpStream; other failures are told by
        // the encoder's error code.
        if (stream.failed) return false;
        *error = pic.picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY
                     ? QStringLiteral("Not enough memory to write the WebP file.")
                     : QStringLiteral("The WebP file could not be written (encoder error %1).")
                           .arg(int(pic.picture.error_code));
        return false;
    }
    return true;
}

// Counts what goes through to the device, which for a pipe cannot be asked afterwards.
class CountingDevice : public QIODevice {
  public:
    explicit CountingDevice(QIODevice* target) : m_target(target) {
        // Unbuffered, so each write goes straight to writeData and on to the target.
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    qint64 count() const { return m_count; }
    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        // Only bytes that the target reports as taken are counted. On a negative return, the
        // target's message is copied, so writeAll's errorString() shows the real cause.
        const qint64 n = m_target->write(data, size);
        if (n < 0)
            setErrorString(m_target->errorString());
        else
            m_count += n;
        return n;
    }

  private:
    QIODevice* m_target;
    qint64 m_count = 0;
};

QString kindOf(mode_t mode) {
    // Names the kind of a non-regular file for the refusal messages; an unmatched kind gets a
    // generic phrase.
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(mode)) return QStringLiteral("a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

} // namespace

PictureFormat formatForFileName(const QString& fileName) {
    // Only the last suffix counts: "shot.png.bak" gives "bak" and so a bitmap.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("png")) return PictureFormat::Png;
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return PictureFormat::Jpeg;
    if (suffix == QLatin1String("webp")) return PictureFormat::Webp;
    return PictureFormat::Bmp;
}

QString formatSizeError(PictureFormat format, long long width, long long height) {
    const char* name = nullptr;
    int most = 0;
    if (format == PictureFormat::Jpeg) {
        name = "JPEG";
        most = JPEG_MAX_DIMENSION;
    } else if (format == PictureFormat::Webp) {
        name = "WebP";
        most = WEBP_MAX_DIMENSION;
    }
    // Bitmap and PNG have no limit here and always pass. The long long parameters let callers
    // check sizes that do not fit in an int.
    if (!name || (width <= most && height <= most)) return QString();
    return QStringLiteral("%1 pictures can be at most %2 pixels wide and high; this one is %3 x %4. "
                          "Save it as PNG instead.")
        .arg(QLatin1String(name))
        .arg(most)
        .arg(width)
        .arg(height);
}

bool WritePictureTo(const DibRecord& dib, QIODevice* device, PictureFormat format, QString* error,
                    int quality, qint64* bytesWritten) {
    QString ignored;
    // A null error points at a local, so the encoders can always write their message.
    if (!error) error = &ignored;
    // Rejects a missing buffer or header, a width of zero or less, and a height of zero; a
    // negative height is allowed since it only marks a top-down DIB.
    if (!dib.bits || !dib.info || dib.info->bmiHeader.biWidth <= 0 || dib.info->bmiHeader.biHeight == 0) {
        *error = QStringLiteral("There is no picture to save.");
        return false;
    }
    // Every encoder writes through the counter, so *bytesWritten holds the bytes accepted even
    // when encoding fails part way.
    CountingDevice counted(device);
    bool ok = false;
    switch (format) {
    case PictureFormat::Png:
        ok = writePng(dib, &counted, error);
        break;
    case PictureFormat::Jpeg:
        ok = writeJpeg(dib, &counted, error, quality);
        break;
    case PictureFormat::Webp:
        ok = writeWebp(dib, &counted, error, quality);
        break;
    case PictureFormat::Bmp:
    // An unknown format value falls back to a bitmap, as formatForFileName does for unknown
    // suffixes.
    default:
        ok = writeBmp(dib, &counted, error);
        break;
    }
    if (bytesWritten) *bytesWritten = counted.count();
    return ok;
}

QString pictureTarget(const QString& fileName, QString* error) {
    const QByteArray name = QFile::encodeName(fileName);
    // lstat rather than stat, so the path itself is examined before any link is followed.
    struct stat link {};
    if (::lstat(name.constData(), &link) != 0) return fileName; // nothing there yet: a new file
    if (S_ISREG(link.st_mode)) return fileName;
    if (S_ISLNK(link.st_mode)) {
        const QFileInfo info(fileName);
        struct stat target {};
        if (::stat(name.constData(), &target) != 0) {
            // A link to nothing yet: the picture becomes the file it names.
            QString pointee = info.symLinkTarget();
            if (pointee.isEmpty()) pointee = fileName;
            return pointee;
        }
        // canonicalFilePath follows every link in the chain, so the rename replaces the final
        // regular file and the link stays a link.
        if (S_ISREG(target.st_mode)) return info.canonicalFilePath();
        *error =
            QStringLiteral("Could not save \"%1\": it is a link to %2, not to a regular file; pictures are "
                           "written only to regular files.")
                .arg(fileName, kindOf(target.st_mode));
        return QString();
    }
    *error =
        QStringLiteral("Could not save \"%1\": it is %2, not a regular file; pictures are written only to "
                       "regular files.")
            .arg(fileName, kindOf(link.st_mode));
    return QString();
}

namespace {

// Saves through write(device, error) under a temporary name beside fileName's target, renamed
// onto it once complete.
bool saveAs(const QString& fileName, QString* error, const std::function<bool(QIODevice*, QString*)>& write) {
    const QString target = pictureTarget(fileName, error);
    // An empty target means pictureTarget refused and has already set *error.
    if (target.isEmpty()) return false;
    // The temporary file goes beside the target, so that the rename stays on one file system and
    // replaces the target, not the link that leads to it.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Could not save \"%1\": %2").arg(fileName, file.errorString());
        return false;
    }
    QString reason;
    if (!write(&file, &reason)) {
        // The save is abandoned, so no rename happens and the target stays as it was.
        file.cancelWriting();
        *error = QStringLiteral("Could not save \"%1\": %2").arg(fileName, reason);
        return false;
    }
    // What still sits in the file's write buffer is written here, and a disk that cannot take it
    // (full, over quota) says so here: commit() would write it without looking, and put a file
    // cut short in place of the old one (a picture of a few KB fits the buffer whole).
    // The same for what the disk reports only when the file is synced.
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        // A failed flush leaves Qt's message; a failed fsync sets only errno, so errno's text is
        // used instead.
        const QString why = file.error() != QFileDevice::NoError
                                ? file.errorString()
                                : QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        *error = QStringLiteral("Could not save \"%1\": %2").arg(fileName, why);
        return false;
    }
    // commit renames the temporary file over the target.
    if (!file.commit()) {
        *error = QStringLiteral("Could not save \"%1\": %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool WritePicture(const DibRecord& dib, const QString& fileName, PictureFormat format, QString* error,
                  int quality, qint64* bytesWritten) {
    QString ignored;
    if (!error) error = &ignored;
    // Only a missing DIB is checked here. WritePictureTo checks the dimensions inside saveAs,
    // where a failure cancels the temporary file.
    if (!dib.bits || !dib.info) {
        *error = QStringLiteral("There is no picture to save.");
        return false;
    }
    return saveAs(fileName, error, [&](QIODevice* device, QString* reason) {
        return WritePictureTo(dib, device, format, reason, quality, bytesWritten);
    });
}

bool WriteEncodedPicture(const QByteArray& encoded, const QString& fileName, QString* error,
                         qint64* bytesWritten) {
    QString ignored;
    if (!error) error = &ignored;
    // *bytesWritten is set only after writeAll has passed every byte to the device.
    return saveAs(fileName, error, [&](QIODevice* device, QString* reason) {
        if (!writeAll(device, encoded.constData(), encoded.size(), reason)) return false;
        if (bytesWritten) *bytesWritten = encoded.size();
        return true;
    });
}

} // namespace capture
