// Audio through pipes, FIFOs and process substitution: libsndfile's virtual I/O over a
// descriptor that cannot seek. A reader keeps the stream's opening bytes so that header
// parsers can go back over them; a writer holds the opening bytes back until the header is
// final and never rewrites what it has sent.
#ifndef TREVO_AUDIO_STREAM_IO_H
#define TREVO_AUDIO_STREAM_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include <sndfile.h>

namespace trevo::audio {

// Whether `path` is read or written as a stream: "-" (standard input or output), or a FIFO,
// socket or character device (a pipe's /dev/fd/N, /dev/stdin on a pipe, mkfifo's files).
bool IsStreamPath(const std::string& path);

// The length an input stream reports: its end is where reading ends, not where a header says.
constexpr sf_count_t kUnknownStreamBytes = INT64_MAX / 4;

class InputStream {
public:
    // Reads `descriptor`, closing it at the end when `owned`.
    InputStream(int descriptor, bool owned);
    ~InputStream();
    InputStream(const InputStream&)            = delete;
    InputStream& operator=(const InputStream&) = delete;

    SF_VIRTUAL_IO* VirtualIo() { return &io_; }
    // The first read error's errno, or 0.
    int          FirstError() const { return error_; }
    std::int64_t BytesRead() const { return consumed_; }

private:
    static sf_count_t Length(void* self);
    static sf_count_t Seek(sf_count_t offset, int whence, void* self);
    static sf_count_t Read(void* data, sf_count_t bytes, void* self);
    static sf_count_t Tell(void* self);

    sf_count_t ReadFrom(unsigned char* data, sf_count_t bytes);
    bool       SkipTo(std::int64_t position);
    bool       FillOpening();
    void       PatchStreamingHeader();

    SF_VIRTUAL_IO              io_;
    int                        descriptor_;
    bool                       owned_;
    std::vector<unsigned char> opening_;      // the first bytes of the stream, kept
    std::int64_t               position_ = 0; // where libsndfile reads next
    std::int64_t               consumed_ = 0; // bytes taken from the descriptor
    int                        error_    = 0;
};

class OutputStream {
public:
    // Writes to `descriptor` (closed at the end when `owned`); `format` is the file's SF_FORMAT.
    OutputStream(int descriptor, bool owned, int format);
    ~OutputStream();
    OutputStream(const OutputStream&)            = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    SF_VIRTUAL_IO* VirtualIo() { return &io_; }
    // Sends what is held back; false with a reason when a write failed.
    bool Finish(std::string* error);
    int  FirstError() const { return error_; }

private:
    static sf_count_t Length(void* self);
    static sf_count_t Seek(sf_count_t offset, int whence, void* self);
    static sf_count_t Read(void* data, sf_count_t bytes, void* self);
    static sf_count_t Write(const void* data, sf_count_t bytes, void* self);
    static sf_count_t Tell(void* self);

    bool Send(const unsigned char* data, std::size_t bytes);
    void Release(bool streaming);

    SF_VIRTUAL_IO              io_;
    int                        descriptor_;
    bool                       owned_;
    int                        format_;
    std::vector<unsigned char> held_;         // bytes from `sent_` on, not sent yet
    std::int64_t               sent_     = 0; // bytes written to the descriptor
    std::int64_t               position_ = 0; // where libsndfile writes next
    bool                       released_ = false;
    int                        error_    = 0;
};

} // namespace trevo::audio

#endif
