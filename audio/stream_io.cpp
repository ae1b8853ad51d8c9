#include "audio/stream_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace trevo::audio {

namespace {

// Header parsers look back over the opening bytes (FLAC's decoder starts again from the
// first); audio lies beyond them and is read once. Memory stays at this size however long
// the stream.
constexpr std::size_t kKeptOpeningBytes = 1 << 20;
// A writer sends nothing before this much is written (or the file is closed), so that a short
// file goes out with its final header and a long one with a header that says "until the end".
constexpr std::size_t kHeldOpeningBytes = 1 << 16;
constexpr std::size_t kSkipChunkBytes   = 1 << 16;
constexpr std::size_t kReadAheadBytes   = 1 << 16; // taken into the kept bytes at a time
constexpr std::size_t kHeaderReadBytes  = 1 << 12; // waited for before the first byte is given

constexpr std::size_t kCafFileHeaderBytes  = 8;  // "caff", version, flags
constexpr std::size_t kCafChunkHeaderBytes = 12; // type, 64-bit big-endian size
constexpr std::size_t kWavChunkHeaderBytes = 8;  // id, 32-bit little-endian size
constexpr std::size_t kRiffHeaderBytes     = 12; // "RIFF", size, "WAVE"
constexpr std::size_t kAuHeaderBytes       = 24; // ".snd", offset, size, encoding, rate, channels
constexpr std::size_t kAuDataSizeOffset    = 8;

std::int64_t BigEndian64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return static_cast<std::int64_t>(value);
}

void PutBigEndian64(unsigned char* bytes, std::uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

std::uint32_t LittleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The offset of the 'data' chunk's header in a CAF file's opening bytes, or npos.
std::size_t CafDataChunk(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < kCafFileHeaderBytes || std::memcmp(bytes.data(), "caff", 4) != 0) {
        return std::string::npos;
    }
    for (std::size_t at = kCafFileHeaderBytes; at + kCafChunkHeaderBytes <= bytes.size();) {
        const std::int64_t size = BigEndian64(&bytes[at + 4]);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            return at;
        }
        if (size < 0) {
            break;
        }
        at += kCafChunkHeaderBytes + static_cast<std::size_t>(size);
    }
    return std::string::npos;
}

// The offset of the 'data' chunk's header in a WAV file's opening bytes, or npos.
std::size_t WavDataChunk(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < kRiffHeaderBytes || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(&bytes[8], "WAVE", 4) != 0) {
        return std::string::npos;
    }
    for (std::size_t at = kRiffHeaderBytes; at + kWavChunkHeaderBytes <= bytes.size();) {
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            return at;
        }
        const std::uint32_t size = LittleEndian32(&bytes[at + 4]);
        at += kWavChunkHeaderBytes + size + (size & 1); // chunks are padded to even sizes
    }
    return std::string::npos;
}

} // namespace

bool IsStreamPath(const std::string& path) {
    if (path == "-") {
        return true;
    }
    struct stat status {};
    return stat(path.c_str(), &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode));
}

// ---------------------------------------------------------------------------------------------
// Reading

InputStream::InputStream(int descriptor, bool owned)
    : io_{Length, Seek, Read, nullptr, Tell}, descriptor_(descriptor), owned_(owned) {}

InputStream::~InputStream() {
    if (owned_) {
        close(descriptor_);
    }
}

sf_count_t InputStream::Length(void*) {
    return kUnknownStreamBytes;
}

sf_count_t InputStream::Tell(void* self) {
    return static_cast<InputStream*>(self)->position_;
}

sf_count_t InputStream::Seek(sf_count_t offset, int whence, void* self) {
    auto&              stream = *static_cast<InputStream*>(self);
    const std::int64_t target = whence == SEEK_SET   ? offset
                                : whence == SEEK_CUR ? stream.position_ + offset
                                                     : -1; // the end is not known
    // Backwards only over the kept opening bytes; forwards is taken lazily, so that a parser
    // that looks past the audio and comes back loses nothing.
    if (target < 0 ||
        (target < stream.consumed_ && target > static_cast<std::int64_t>(stream.opening_.size()))) {
        return -1;
    }
    stream.position_ = target;
    return target;
}

sf_count_t InputStream::Read(void* data, sf_count_t bytes, void* self) {
    return static_cast<InputStream*>(self)->ReadFrom(static_cast<unsigned char*>(data), bytes);
}

sf_count_t InputStream::ReadFrom(unsigned char* data, sf_count_t bytes) {
    sf_count_t done = 0;
    while (done < bytes) {
        const auto kept = static_cast<std::int64_t>(opening_.size());
        if (position_ < kept) {
            const sf_count_t take = std::min<sf_count_t>(bytes - done, kept - position_);
            std::memcpy(data + done, opening_.data() + position_, static_cast<std::size_t>(take));
            position_ += take;
            done += take;
            continue;
        }
        if (position_ > consumed_) {
            // A parser that looks far past the audio (for chunks after it) finds the end there
            // and comes back; a skip within the opening bytes (over a header's chunk) is taken.
            if (position_ > static_cast<std::int64_t>(kKeptOpeningBytes) || !SkipTo(position_)) {
                return done;
            }
            continue;
        }
        if (position_ != consumed_) {
            return done; // behind the stream, past the kept bytes: gone
        }
        if (opening_.size() < kKeptOpeningBytes) {
            if (!FillOpening()) {
                return done;
            }
            continue;
        }
        const ssize_t got = read(descriptor_, data + done, static_cast<std::size_t>(bytes - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error_ = got < 0 && error_ == 0 ? errno : error_;
            break;
        }
        consumed_ += got;
        position_ += got;
        done += got;
    }
    return done;
}

// Reads ahead into the kept bytes, a header's worth at least at the start, so that a header
// is patched whole before libsndfile sees any of it. False at the end of the stream.
bool InputStream::FillOpening() {
    const std::size_t start   = opening_.size();
    const std::size_t want    = std::min(kKeptOpeningBytes - start, kReadAheadBytes);
    const std::size_t atLeast = start == 0 ? std::min(want, kHeaderReadBytes) : 1;
    std::size_t       got     = 0;
    opening_.resize(start + want);
    while (got < atLeast) {
        const ssize_t step = read(descriptor_, opening_.data() + start + got, want - got);
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            error_ = step < 0 && error_ == 0 ? errno : error_;
            break;
        }
        got += static_cast<std::size_t>(step);
    }
    opening_.resize(start + got);
    consumed_ += static_cast<std::int64_t>(got);
    if (got > 0) {
        PatchStreamingHeader();
    }
    return got > 0;
}

bool InputStream::SkipTo(std::int64_t position) {
    unsigned char      skipped[kSkipChunkBytes];
    const std::int64_t wanted = position;
    position_                 = consumed_;
    while (consumed_ < wanted) {
        const sf_count_t step = std::min<sf_count_t>(kSkipChunkBytes, wanted - consumed_);
        if (ReadFrom(skipped, step) < step) {
            return false;
        }
    }
    return true;
}

// A stream's length is where it ends, not what its header says: a writer that could not go
// back puts a placeholder there (0, 4 GB, the length of what it meant to write). The sizes are
// made "unknown" before libsndfile reads them: a WAV's data and RIFF sizes, an AU's data size;
// a CAF's -1, which libsndfile refuses, becomes a chunk that reaches to the end of the stream.
void InputStream::PatchStreamingHeader() {
    const std::size_t caf = CafDataChunk(opening_);
    if (caf != std::string::npos && BigEndian64(&opening_[caf + 4]) == -1) {
        PutBigEndian64(&opening_[caf + 4], static_cast<std::uint64_t>(kUnknownStreamBytes) - caf -
                                               kCafChunkHeaderBytes);
    }
    const std::size_t wav = WavDataChunk(opening_);
    if (wav != std::string::npos && wav + kWavChunkHeaderBytes <= opening_.size()) {
        std::memset(&opening_[4], 0xFF, 4);
        std::memset(&opening_[wav + 4], 0xFF, 4);
    }
    if (opening_.size() >= kAuHeaderBytes && std::memcmp(opening_.data(), ".snd", 4) == 0) {
        std::memset(&opening_[kAuDataSizeOffset], 0xFF, 4);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

OutputStream::OutputStream(int descriptor, bool owned, int format)
    : io_{Length, Seek, Read, Write, Tell}, descriptor_(descriptor), owned_(owned),
      format_(format) {}

OutputStream::~OutputStream() {
    if (owned_) {
        close(descriptor_);
    }
}

sf_count_t OutputStream::Length(void* self) {
    const auto& stream = *static_cast<OutputStream*>(self);
    return stream.sent_ + static_cast<sf_count_t>(stream.held_.size());
}

sf_count_t OutputStream::Tell(void* self) {
    return static_cast<OutputStream*>(self)->position_;
}

sf_count_t OutputStream::Read(void*, sf_count_t, void*) {
    return 0; // a stream written is never read back
}

sf_count_t OutputStream::Seek(sf_count_t offset, int whence, void* self) {
    auto&              stream = *static_cast<OutputStream*>(self);
    const std::int64_t end    = Length(self);
    const std::int64_t target = whence == SEEK_SET   ? offset
                                : whence == SEEK_CUR ? stream.position_ + offset
                                                     : end + offset;
    if (target < 0) {
        return -1;
    }
    stream.position_ = target;
    return target;
}

sf_count_t OutputStream::Write(const void* data, sf_count_t bytes, void* self) {
    auto&        stream = *static_cast<OutputStream*>(self);
    const auto*  from   = static_cast<const unsigned char*>(data);
    std::int64_t at     = stream.position_;
    std::int64_t left   = bytes;
    stream.position_ += bytes;
    // What was sent cannot be rewritten: libsndfile's last word on a header it has already
    // sent (sizes, peaks) is dropped, and the header sent says "until the end" instead.
    if (at < stream.sent_) {
        const std::int64_t skip = std::min(left, stream.sent_ - at);
        from += skip;
        at += skip;
        left -= skip;
    }
    if (left == 0) {
        return bytes;
    }
    const auto offset = static_cast<std::size_t>(at - stream.sent_);
    if (stream.held_.size() < offset + static_cast<std::size_t>(left)) {
        stream.held_.resize(offset + static_cast<std::size_t>(left), 0);
    }
    std::memcpy(stream.held_.data() + offset, from, static_cast<std::size_t>(left));
    if (stream.held_.size() >= kHeldOpeningBytes || stream.released_) {
        stream.Release(true);
    }
    return stream.error_ == 0 ? bytes : 0;
}

void OutputStream::Release(bool streaming) {
    if (streaming && !released_) {
        // The first bytes go out before the length is known: the sizes say "unknown".
        const std::size_t wav = (format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV
                                    ? WavDataChunk(held_)
                                    : std::string::npos;
        if (wav != std::string::npos) {
            std::memset(&held_[4], 0xFF, 4);
            std::memset(&held_[wav + 4], 0xFF, 4);
        }
        const std::size_t caf = (format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF
                                    ? CafDataChunk(held_)
                                    : std::string::npos;
        if (caf != std::string::npos) {
            std::memset(&held_[caf + 4], 0xFF, 8);
        }
    }
    released_ = released_ || streaming;
    if (!held_.empty() && Send(held_.data(), held_.size())) {
        sent_ += static_cast<std::int64_t>(held_.size());
    }
    held_.clear();
}

bool OutputStream::Send(const unsigned char* data, std::size_t bytes) {
    while (bytes > 0 && error_ == 0) {
        const ssize_t put = write(descriptor_, data, bytes);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            error_ = put < 0 ? errno : EIO;
            // The reader has gone: end at once, as a pipeline's writer does (status 128 + 13),
            // even when SIGPIPE was ignored by whoever started us.
            if (error_ == EPIPE) {
                signal(SIGPIPE, SIG_DFL);
                raise(SIGPIPE);
            }
            break;
        }
        data += put;
        bytes -= static_cast<std::size_t>(put);
    }
    return error_ == 0;
}

bool OutputStream::Finish(std::string* error) {
    Release(false);
    if (error_ != 0) {
        *error = std::strerror(error_);
        return false;
    }
    return true;
}

} // namespace trevo::audio
