/*
 * Compares and vets paths before a command uses them. CheckPicturePath tests the ending and hands
 * over to CheckSideFilePath, which uses SamePlace to keep the command's files apart; the first
 * failed test sets the message.
 */
#include "cli/path_checks.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "audio/path_names.h"
#include "host/ascii_text.h"

namespace trevo::cli {

namespace {

bool IsFolder(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The real folder and the name: how a path that need not exist yet is compared.
std::string Canonical(const std::string& path) {
    // Only the folder is resolved, as realpath fails for a missing file. From /home/a,
    // "x/../out.png" and "out.png" both become "/home/a/out.png" if x is a plain folder there.
    char resolved[PATH_MAX];
    if (realpath(audio::FolderOf(path).c_str(), resolved) == nullptr) {
        return path;
    }
    return std::string(resolved) + "/" + audio::NameOf(path);
}

} // namespace

bool SamePlace(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    if (stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0) {
        // An inode number is unique only within its device, so both must match. As stat follows
        // symbolic links, a link equals its target.
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    return Canonical(first) == Canonical(second);
}

bool CheckSideFilePath(const std::string& option, const std::string& path,
                       const std::vector<std::string>& others, std::string* error) {
    if (!IsFolder(audio::FolderOf(path))) {
        *error =
            option + " '" + path + "': the folder '" + audio::FolderOf(path) + "' does not exist";
        return false;
    }
    if (IsFolder(path)) {
        *error = option + " '" + path + "' is a folder";
        return false;
    }
    for (const std::string& other : others) {
        // Empty entries are skipped, so callers can pass paths that were not given.
        if (!other.empty() && SamePlace(path, other)) {
            *error = option + " '" + path + "' names the file '" + other +
                     "' too; give it a name of its own";
            return false;
        }
    }
    return true;
}

bool CheckPicturePath(const std::string& path, const std::vector<std::string>& others,
                      std::string* error) {
    const std::string name = audio::NameOf(path);
    const std::size_t dot  = name.rfind('.');
    // Only the last dot of the name counts, in either case: "a.b.PNG" passes, while a bare ".png"
    // has no name before its ending and is refused.
    if (dot == std::string::npos || dot == 0 || host::Lowercase(name.substr(dot)) != ".png") {
        *error = "--plot draws a PNG picture: end its name in .png ('" + path + "')";
        return false;
    }
    return CheckSideFilePath("--plot", path, others, error);
}

} // namespace trevo::cli
