/*
 * Collects the entries of a WAV file's INFO lists, split into tags that have a libsndfile string
 * id and names of those that do not. ReadRiffInfo copies each LIST chunk into a buffer and hands
 * it to ParseInfoList, which looks every id up in one table. Results are appended in file order
 * and duplicates stay. Damage is not reported as an error: the entries read before it are kept.
 */
#include "audio/riff_info.h"

#include <cstdint>
#include <cstring>

namespace trevo::audio {

namespace {

constexpr std::size_t kIdBytes     = 4;
constexpr std::size_t kHeaderBytes = 8; // id and little-endian size

// INFO ids and what they hold; `id` 0 where libsndfile has no string for it.
struct InfoEntry {
    const char* info;
    int         id;
    const char* name;
};

// ITRK and IPRT share one string id, so a list that holds both gives two track number tags.
constexpr InfoEntry kInfoEntries[] = {
    {"INAM", SF_STR_TITLE, "title"},
    {"IART", SF_STR_ARTIST, "artist"},
    {"IPRD", SF_STR_ALBUM, "album"},
    {"ICRD", SF_STR_DATE, "date"},
    {"IGNR", SF_STR_GENRE, "genre"},
    {"ICOP", SF_STR_COPYRIGHT, "copyright"},
    {"ICMT", SF_STR_COMMENT, "comment"},
    {"ISFT", SF_STR_SOFTWARE, "software"},
    {"ITRK", SF_STR_TRACKNUMBER, "track number"},
    {"IPRT", SF_STR_TRACKNUMBER, "track number"},
    {"ILNG", 0, "language"},
    {"ITCH", 0, "encoded-by"},
    {"IENG", 0, "engineer"},
    {"ISBJ", 0, "subject"},
    {"IKEY", 0, "keywords"},
    {"ISRC", 0, "source"},
    {"ISMP", 0, "timecode"},
};

// Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a signed
// int. Bytes 00 01 00 00 give 256.
std::uint32_t LittleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

} // namespace

RiffInfo ParseInfoList(const unsigned char* data, std::size_t size) {
    RiffInfo info;
    // The size is tested first so that memcmp stays inside the data; a LIST of another kind ends
    // here too.
    if (size < kIdBytes || std::memcmp(data, "INFO", kIdBytes) != 0) {
        return info;
    }
    for (std::size_t at = kIdBytes; at + kHeaderBytes <= size;) {
        const unsigned char* entry  = data + at;
        const std::size_t    length = LittleEndian32(entry + kIdBytes);
        // The loop condition keeps this subtraction from wrapping below zero.
        if (length > size - at - kHeaderBytes) {
            break; // cut short: the rest is not an entry
        }
        const char* text = reinterpret_cast<const char*>(entry + kHeaderBytes);
        // The text ends at its first NUL (writers pad it with one or more).
        const std::string value(text, strnlen(text, length));
        const std::string id(reinterpret_cast<const char*>(entry), kIdBytes);
        // An entry at 4 with 5 bytes of text takes 8 + 5 + 1, so the next starts at 18. This must
        // come before the test for empty text, whose continue would otherwise read the same entry
        // for ever.
        at += kHeaderBytes + length + (length & 1u); // entries start on even offsets
        if (value.empty()) {
            continue;
        }
        bool known = false;
        for (const InfoEntry& candidate : kInfoEntries) {
            if (id == candidate.info) {
                known = true;
                if (candidate.id != 0) {
                    info.tags.push_back({candidate.id, value});
                } else {
                    info.unkept.push_back(candidate.name);
                }
            }
        }
        // An id outside the table is listed under its own four characters.
        if (!known) {
            info.unkept.push_back(id);
        }
    }
    return info;
}

RiffInfo ReadRiffInfo(SNDFILE* file) {
    RiffInfo      info;
    SF_CHUNK_INFO wanted{};
    std::memcpy(wanted.id, "LIST", kIdBytes);
    wanted.id_size = kIdBytes;
    for (SF_CHUNK_ITERATOR* chunk = sf_get_chunk_iterator(file, &wanted); chunk != nullptr;
         chunk                    = sf_next_chunk_iterator(chunk)) {
        SF_CHUNK_INFO found{};
        if (sf_get_chunk_size(chunk, &found) != SF_ERR_NO_ERROR || found.datalen == 0) {
            continue;
        }
        std::vector<unsigned char> bytes(found.datalen);
        // The datalen from the size call tells libsndfile how much room the buffer has.
        found.data = bytes.data();
        if (sf_get_chunk_data(chunk, &found) != SF_ERR_NO_ERROR) {
            continue;
        }
        RiffInfo list = ParseInfoList(bytes.data(), bytes.size());
        info.tags.insert(info.tags.end(), list.tags.begin(), list.tags.end());
        info.unkept.insert(info.unkept.end(), list.unkept.begin(), list.unkept.end());
    }
    return info;
}

} // namespace trevo::audio
