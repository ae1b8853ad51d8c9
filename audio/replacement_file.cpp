#include "audio/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "audio/path_names.h"

namespace trevo::audio {

namespace {

constexpr int  kMostLinksFollowed = 40;  // as the kernel's own limit for a path
constexpr long kUsualNameMax      = 255; // bytes, when the folder does not say
constexpr char kUniqueSuffix[]    = "XXXXXX";

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The file that `path` names once its symbolic links are followed; it need not exist.
bool FollowLinks(const std::string& path, std::string* target, std::string* error) {
    std::string current = path;
    for (int hop = 0; hop <= kMostLinksFollowed; ++hop) {
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *target = current;
            return true;
        }
        std::vector<char> text(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) +
                               PATH_MAX);
        const ssize_t     length = readlink(current.c_str(), text.data(), text.size());
        if (length < 0) {
            *error = "cannot follow the link '" + current + "': " + std::strerror(errno);
            return false;
        }
        const std::string to(text.data(), static_cast<std::size_t>(length));
        current = !to.empty() && to[0] == '/' ? to : Join(FolderOf(current), to);
    }
    *error = "cannot follow the link '" + path + "': " + std::strerror(ELOOP);
    return false;
}

// Not writable for this user; for root, who may write anything, when no write bit is set.
bool IsReadOnly(const std::string& path, const struct stat& status) {
    if (geteuid() == 0) {
        return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    }
    return access(path.c_str(), W_OK) != 0;
}

// The process's umask, without changing it where the kernel says it (/proc, Linux 4.7 on):
// several files are written at once on threads, and umask(0) for a moment would give a file
// made by another thread in that moment the wrong permissions.
mode_t ProcessUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(status);
                return static_cast<mode_t>(mask);
            }
        }
        std::fclose(status);
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

mode_t NewFileMode() {
    return static_cast<mode_t>(0666 & ~ProcessUmask());
}

} // namespace

std::string TemporaryNameTemplate(const std::string& name, long nameMax) {
    const std::size_t extra = 1 + std::strlen(kTemporaryMarker) + std::strlen(kUniqueSuffix);
    const std::size_t room =
        nameMax > static_cast<long>(extra) ? static_cast<std::size_t>(nameMax) - extra : 0;
    std::size_t keep = std::min(name.size(), room);
    // Never cut a multi-byte UTF-8 character in two: back up over continuation bytes.
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) {
        --keep;
    }
    return "." + name.substr(0, keep) + kTemporaryMarker + kUniqueSuffix;
}

std::unique_ptr<ReplacementFile> ReplacementFile::Create(const std::string& path,
                                                         bool replaceReadOnly, std::string* error) {
    std::string target;
    if (!FollowLinks(path, &target, error)) {
        return nullptr;
    }
    const std::string shown =
        target == path ? "'" + path + "'" : "'" + path + "' (a link to '" + target + "')";
    struct stat existing {};
    const bool  exists = stat(target.c_str(), &existing) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode)) {
            *error = "cannot write " + shown + ": it is a directory";
            return nullptr;
        }
        if (!S_ISREG(existing.st_mode)) {
            *error = "cannot write " + shown + ": it is not a regular file";
            return nullptr;
        }
    }
    const std::string folder  = FolderOf(target);
    const std::string name    = NameOf(target);
    const long        asked   = pathconf(folder.c_str(), _PC_NAME_MAX);
    const long        nameMax = asked > 0 ? asked : kUsualNameMax;
    if (static_cast<long>(name.size()) > nameMax) {
        *error = "cannot write " + shown + ": " + std::strerror(ENAMETOOLONG);
        return nullptr;
    }
    std::string temporary  = Join(folder, TemporaryNameTemplate(name, nameMax));
    const int   descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        *error = "cannot write " + shown + ": " + std::strerror(errno);
        return nullptr;
    }
    // Locked before anything is written (see RemoveAbandonedTemporaries), through a descriptor
    // of its own that stays open until the file has its name.
    const int lock = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        *error = "cannot write " + shown + ": " + std::strerror(errno);
        if (lock >= 0) {
            close(lock);
        }
        close(descriptor);
        unlink(temporary.c_str());
        return nullptr;
    }
    // After the folder's own refusal, if any: that is the reason then.
    if (exists && !replaceReadOnly && IsReadOnly(target, existing)) {
        close(lock);
        close(descriptor);
        unlink(temporary.c_str());
        *error = "refusing to replace " + shown + ": it is read-only (--force replaces it)";
        return nullptr;
    }
    // mkstemp makes the file private; it gets the replaced file's permissions (and owner, where
    // this process may give it), or the usual ones for a new file.
    if (exists) {
        if (fchown(descriptor, existing.st_uid, existing.st_gid) != 0) {
            // Not the owner's to give: the new file is this user's, as any new file would be.
        }
        fchmod(descriptor, existing.st_mode & 07777);
    } else {
        fchmod(descriptor, NewFileMode());
    }
    std::unique_ptr<ReplacementFile> file(
        new ReplacementFile(descriptor, std::move(temporary), std::move(target), path));
    file->lockDescriptor_ = lock;
    return file;
}

std::vector<std::string> RemoveAbandonedTemporaries(const std::string& path) {
    return RemoveAbandonedTemporaries(std::vector<std::string>{path});
}

std::vector<std::string> RemoveAbandonedTemporaries(const std::vector<std::string>& paths) {
    // The names' templates without their unique part, by folder (beside the links' targets).
    std::map<std::string, std::unordered_set<std::string>> prefixes;
    for (const std::string& path : paths) {
        std::string target;
        std::string ignored;
        if (!FollowLinks(path, &target, &ignored)) {
            continue;
        }
        const std::string folder  = FolderOf(target);
        const long        asked   = pathconf(folder.c_str(), _PC_NAME_MAX);
        const long        nameMax = asked > 0 ? asked : kUsualNameMax;
        std::string       prefix  = TemporaryNameTemplate(NameOf(target), nameMax);
        prefix.resize(prefix.size() - std::strlen(kUniqueSuffix));
        prefixes[folder].insert(std::move(prefix));
    }
    std::vector<std::string> removed;
    const std::size_t        unique = std::strlen(kUniqueSuffix);
    for (const auto& [folder, wanted] : prefixes) {
        DIR* listing = opendir(folder.c_str());
        if (listing == nullptr) {
            continue;
        }
        for (const dirent* entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() <= unique || wanted.count(name.substr(0, name.size() - unique)) == 0) {
                continue;
            }
            const std::string candidate = Join(folder, name);
            const int         file = open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (file < 0) {
                continue;
            }
            struct stat status {};
            // Unlocked and holding data: its run is gone. An empty one may be a run's that has
            // not locked it yet; it is left.
            if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
                flock(file, LOCK_EX | LOCK_NB) == 0 && unlink(candidate.c_str()) == 0) {
                removed.push_back(candidate);
            }
            close(file);
        }
        closedir(listing);
    }
    return removed;
}

std::string AbandonedTemporaryNote(const std::string& removed) {
    return "removed '" + removed + "', the temporary file of a run that ended before finishing";
}

ReplacementFile::ReplacementFile(int descriptor, std::string temporaryPath, std::string targetPath,
                                 std::string shownPath)
    : descriptor_(descriptor), temporaryPath_(std::move(temporaryPath)),
      targetPath_(std::move(targetPath)), shownPath_(std::move(shownPath)) {
    io_.get_filelen = &ReplacementFile::IoLength;
    io_.seek        = &ReplacementFile::IoSeek;
    io_.read        = &ReplacementFile::IoRead;
    io_.write       = &ReplacementFile::IoWrite;
    io_.tell        = &ReplacementFile::IoTell;
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
        unlink(temporaryPath_.c_str());
    }
    if (lockDescriptor_ >= 0) {
        close(lockDescriptor_); // after the unlink or the rename: never a file without its run
    }
}

SF_VIRTUAL_IO* ReplacementFile::VirtualIo() {
    return &io_;
}

std::int64_t ReplacementFile::Size() const {
    struct stat status {};
    if (descriptor_ < 0 || fstat(descriptor_, &status) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

bool ReplacementFile::Commit(std::string* error) {
    const std::string where = "'" + shownPath_ + "'";
    if (firstError_ != 0) {
        *error = "error writing " + where + ": " + std::strerror(firstError_);
        return false;
    }
    // The data reaches the disk before the name does, so a crash after the rename cannot leave
    // OUT empty or short.
    if (fsync(descriptor_) != 0) {
        *error = "error writing " + where + ": " + std::strerror(errno);
        return false;
    }
    const int descriptor = descriptor_;
    descriptor_          = -1;
    if (close(descriptor) != 0) {
        *error = "error writing " + where + ": " + std::strerror(errno);
        return false;
    }
    if (keepExisting_) {
        if (renameat2(AT_FDCWD, temporaryPath_.c_str(), AT_FDCWD, targetPath_.c_str(),
                      RENAME_NOREPLACE) != 0) {
            *error = errno == EEXIST ? where + " appeared during the run; not replaced "
                                               "(--no-clobber)"
                                     : "cannot put the result in place as " + where + ": " +
                                           std::strerror(errno);
            return false;
        }
    } else if (std::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
        *error = "cannot put the result in place as " + where + ": " + std::strerror(errno);
        return false;
    }
    committed_ = true;
    // The rename itself on the disk; a folder that cannot be synced is no failure of the run.
    const int folder = open(FolderOf(targetPath_).c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

sf_count_t ReplacementFile::IoLength(void* self) {
    struct stat status {};
    if (fstat(static_cast<ReplacementFile*>(self)->descriptor_, &status) != 0) {
        return -1;
    }
    return static_cast<sf_count_t>(status.st_size);
}

sf_count_t ReplacementFile::IoSeek(sf_count_t offset, int whence, void* self) {
    return lseek(static_cast<ReplacementFile*>(self)->descriptor_, static_cast<off_t>(offset),
                 whence);
}

sf_count_t ReplacementFile::IoRead(void* data, sf_count_t bytes, void* self) {
    auto*      file = static_cast<ReplacementFile*>(self);
    sf_count_t done = 0;
    while (done < bytes) {
        const ssize_t got = read(file->descriptor_, static_cast<char*>(data) + done,
                                 static_cast<std::size_t>(bytes - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

sf_count_t ReplacementFile::IoWrite(const void* data, sf_count_t bytes, void* self) {
    auto*      file = static_cast<ReplacementFile*>(self);
    sf_count_t done = 0;
    // After one failure nothing more is written: the file is lost either way.
    while (done < bytes && file->firstError_ == 0) {
        const ssize_t put = write(file->descriptor_, static_cast<const char*>(data) + done,
                                  static_cast<std::size_t>(bytes - done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            file->firstError_ = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
    }
    return done;
}

sf_count_t ReplacementFile::IoTell(void* self) {
    return lseek(static_cast<ReplacementFile*>(self)->descriptor_, 0, SEEK_CUR);
}

} // namespace trevo::audio
