// The reference for the whole-process benchmark: a plain libsndfile copy, every frame read as
// floats and written in the input's own format, nothing else. With --sync the data reaches the
// disk before the program ends, as `trevo process` makes sure of its output.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr sf_count_t kChunkFrames = 4096;

} // namespace

int main(int argc, char** argv) {
    const bool sync = argc == 4 && std::strcmp(argv[3], "--sync") == 0;
    if (argc != 3 && !sync) {
        std::fprintf(stderr, "usage: trevo_plain_copy IN OUT [--sync]\n");
        return 2;
    }
    SF_INFO  info{};
    SNDFILE* from = sf_open(argv[1], SFM_READ, &info);
    if (from == nullptr) {
        std::fprintf(stderr, "cannot read '%s': %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    // A new file, not one truncated: ext4 flushes a file rewritten in place when it is closed.
    unlink(argv[2]);
    const int descriptor = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    SNDFILE*  to         = descriptor < 0 ? nullptr : sf_open_fd(descriptor, SFM_WRITE, &info, 0);
    if (to == nullptr) {
        std::fprintf(stderr, "cannot write '%s'\n", argv[2]);
        return 1;
    }
    // As trevo writes: no PEAK chunk, samples beyond full scale clipped rather than wrapped.
    sf_command(to, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command(to, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames * info.channels));
    sf_count_t         got = 0;
    while ((got = sf_readf_float(from, chunk.data(), kChunkFrames)) > 0) {
        if (sf_writef_float(to, chunk.data(), got) != got) {
            std::fprintf(stderr, "error writing '%s': %s\n", argv[2], sf_strerror(to));
            return 1;
        }
    }
    sf_close(from);
    const bool written = sf_close(to) == 0 && (!sync || fsync(descriptor) == 0);
    return close(descriptor) == 0 && written ? 0 : 1;
}
