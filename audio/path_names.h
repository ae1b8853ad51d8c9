// The folder, the name and the extension of a path, as the path spells them (nothing is
// resolved).
#ifndef TREVO_AUDIO_PATH_NAMES_H
#define TREVO_AUDIO_PATH_NAMES_H

#include <string>

namespace trevo::audio {

// The folder a path names its file in: "." for a bare name, "/" for one in the root.
inline std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The last part of a path: "out.wav" of "mixes/out.wav".
inline std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What follows the last dot of a path's name, as spelt: "WAV" of "mixes/take.1.WAV", "wav" of
// ".wav", "" of "mixes.old/take" (a dot in a folder's name is not the file's).
inline std::string ExtensionOf(const std::string& path) {
    const std::string name = NameOf(path);
    const std::size_t dot  = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

} // namespace trevo::audio

#endif
