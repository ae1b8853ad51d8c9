// The reader takes uncompressed integer samples as stored and scales them itself; the floats
// it gives must be exactly those libsndfile's own float reading gives, for every container
// and sample format that path takes, whatever the chunks it is read in.
#include "audio/audio_file.h"

#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace trevo::audio {
namespace {

// Integers as a file of `format` holds them at full scale 2^31 (libsndfile's int samples):
// for 16 and 24 bits every value the format has (24 bits: every value with a step of 37 and
// all near zero and full scale); for 32 bits the values around each float's rounding ties
// and random ones.
std::vector<std::int32_t> Values(int subtype) {
    std::vector<std::int32_t> values;
    if (subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24) {
        const int          bits   = subtype == SF_FORMAT_PCM_16 ? 16 : 24;
        const std::int64_t lowest = -(std::int64_t{1} << (bits - 1));
        const std::int64_t step   = bits == 16 ? 1 : 37;
        for (std::int64_t value = lowest; value < -lowest; value += step) {
            values.push_back(static_cast<std::int32_t>(value * (std::int64_t{1} << (32 - bits))));
        }
        for (std::int64_t value : {lowest, lowest + 1, std::int64_t{-2}, std::int64_t{-1},
                                   std::int64_t{0}, std::int64_t{1}, -lowest - 1}) {
            values.push_back(static_cast<std::int32_t>(value * (std::int64_t{1} << (32 - bits))));
        }
        return values;
    }
    for (int shift = 24; shift <= 31; ++shift) {
        const std::int64_t top = std::int64_t{1} << shift;
        for (std::int64_t near = -130; near <= 130; ++near) {
            for (const std::int64_t value : {top + near, -top + near}) {
                if (value >= INT32_MIN && value <= INT32_MAX) {
                    values.push_back(static_cast<std::int32_t>(value));
                }
            }
        }
    }
    std::mt19937 random(11);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(static_cast<std::int32_t>(random()));
    }
    values.push_back(INT32_MIN);
    values.push_back(INT32_MAX);
    return values;
}

struct Case {
    const char* name;
    int         format;
    int         channels;
};

TEST(AudioReader, IntegerSamplesReadAsLibsndfileReadsThemAsFloats) {
    const Case cases[] = {
        {"WAV 16-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"WAV 24-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
        {"WAV 32-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2},
        {"AIFF 16-bit (big-endian) stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2},
        {"AIFF 24-bit mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1},
        {"FLAC 16-bit stereo (libsndfile's floats)", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
        {"WAV 8-bit (libsndfile's floats)", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
    };
    char folder[] = "/tmp/trevo-reader-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (const Case& test : cases) {
        std::vector<std::int32_t> values = Values(test.format & SF_FORMAT_SUBMASK);
        values.resize(values.size() - values.size() % static_cast<std::size_t>(test.channels));
        const sf_count_t  frames = static_cast<sf_count_t>(values.size()) / test.channels;
        const std::string path   = std::string(folder) + "/in";
        SF_INFO           info{};
        info.samplerate  = 44100;
        info.channels    = test.channels;
        info.format      = test.format;
        SNDFILE* written = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(written, nullptr) << test.name << ": " << sf_strerror(nullptr);
        ASSERT_EQ(sf_writef_int(written, values.data(), frames), frames) << test.name;
        sf_close(written);

        SF_INFO  readInfo{};
        SNDFILE* plain = sf_open(path.c_str(), SFM_READ, &readInfo);
        ASSERT_NE(plain, nullptr) << test.name;
        std::vector<float> expected(values.size());
        ASSERT_EQ(sf_readf_float(plain, expected.data(), frames), frames) << test.name;
        sf_close(plain);

        std::string                  error;
        std::unique_ptr<AudioReader> reader = AudioReader::Open(path, &error);
        ASSERT_NE(reader, nullptr) << test.name << ": " << error;
        std::vector<float> got(values.size() + 4096 * static_cast<std::size_t>(test.channels));
        std::size_t        done = 0;
        // Chunks of uneven lengths, then reads past the end.
        for (std::size_t take = 1000;; take = take * 3 + 1) {
            std::size_t read = 0;
            ASSERT_TRUE(reader->Read(got.data() + done * static_cast<std::size_t>(test.channels),
                                     std::min<std::size_t>(take, 4096), &read, &error))
                << test.name << ": " << error;
            if (read == 0) {
                break;
            }
            done += read;
        }
        ASSERT_EQ(done, static_cast<std::size_t>(frames)) << test.name;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            differing += got[i] == expected[i] ? 0 : 1;
            if (got[i] != expected[i] && differing <= 3) {
                ADD_FAILURE() << test.name << ": sample " << i << " (" << values[i] << ") read as "
                              << got[i] << ", libsndfile gives " << expected[i];
            }
        }
        EXPECT_EQ(differing, 0u) << test.name;
        unlink(path.c_str());
    }
    rmdir(folder);
}

} // namespace
} // namespace trevo::audio
