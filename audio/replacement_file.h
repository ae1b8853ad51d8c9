// The file that becomes OUT: written under a temporary name in OUT's folder and renamed over it
// only when it is complete and checked, so OUT is always either the old file or the new one.
#ifndef TREVO_AUDIO_REPLACEMENT_FILE_H
#define TREVO_AUDIO_REPLACEMENT_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

namespace trevo::audio {

// What a temporary file's name carries after OUT's name, so that one left behind by a killed
// run (SIGKILL, a power loss) is recognisable: ".NAME.trevo-XXXXXX". The run holds an flock
// on it while it lives, so that another run can tell an abandoned one from its own.
constexpr char kTemporaryMarker[] = ".trevo-";

class ReplacementFile {
public:
    // A temporary file for `path`. A symbolic link is followed: the temporary file lies in its
    // target's folder and replaces the target, the link stays. An existing file that is
    // read-only is refused unless `replaceReadOnly`; its permission bits (and, where allowed,
    // its owner) pass to the new file. Null with a reason that names the file.
    static std::unique_ptr<ReplacementFile> Create(const std::string& path, bool replaceReadOnly,
                                                   std::string* error);
    // Removes the temporary file unless it was put in place.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&)            = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // libsndfile's access to the file. Every write goes through it, so a failed write is seen
    // here even when the codec that made it does not pass the failure on.
    SF_VIRTUAL_IO* VirtualIo();
    // The first failed write's errno, or 0.
    int                FirstError() const { return firstError_; }
    const std::string& TemporaryPath() const { return temporaryPath_; }
    // The file that is replaced: `path` with its links followed.
    const std::string& TargetPath() const { return targetPath_; }
    // The temporary file's size on disk now, or -1.
    std::int64_t Size() const;

    // Flushes the data to the disk, closes the file and renames it over the target. On failure
    // the temporary file is removed and the target is as it was.
    bool Commit(std::string* error);
    // From now on Commit refuses to replace a target that exists by then (--no-clobber), in one
    // step with the rename: a file that appears during the run is kept.
    void KeepExisting() { keepExisting_ = true; }

private:
    ReplacementFile(int descriptor, std::string temporaryPath, std::string targetPath,
                    std::string shownPath);

    static sf_count_t IoLength(void* self);
    static sf_count_t IoSeek(sf_count_t offset, int whence, void* self);
    static sf_count_t IoRead(void* data, sf_count_t bytes, void* self);
    static sf_count_t IoWrite(const void* data, sf_count_t bytes, void* self);
    static sf_count_t IoTell(void* self);

    int           descriptor_;
    int           lockDescriptor_ = -1; // holds the file's lock while it may be renamed
    std::string   temporaryPath_;
    std::string   targetPath_;
    std::string   shownPath_; // as the user gave it, for messages
    int           firstError_   = 0;
    bool          committed_    = false;
    bool          keepExisting_ = false;
    SF_VIRTUAL_IO io_{};
};

// Removes the temporary files of OUT at `path` (beside its links' target) that a run which
// ended before finishing left behind (killed, or its machine lost): those no live run holds
// the lock of, and that hold data (a run locks its file before it writes any). Returns the
// paths removed.
std::vector<std::string> RemoveAbandonedTemporaries(const std::string& path);
// The same for the OUTs of several runs (a batch's), each folder listed once for all of them
// rather than once a run: a batch into a folder of many files would read it again for every
// file.
std::vector<std::string> RemoveAbandonedTemporaries(const std::vector<std::string>& paths);
// What a run says of each file RemoveAbandonedTemporaries removed.
std::string AbandonedTemporaryNote(const std::string& removed);

// The name of a temporary file for `name` in a folder whose names hold at most `nameMax`
// bytes: ".NAME.trevo-XXXXXX", NAME shortened (at a character boundary) when it would not fit.
std::string TemporaryNameTemplate(const std::string& name, long nameMax);

} // namespace trevo::audio

#endif
