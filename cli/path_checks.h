// The paths of a command checked before any work: every refusal a path can earn is given
// before the machine runs or a file is written.
#ifndef TREVO_CLI_PATH_CHECKS_H
#define TREVO_CLI_PATH_CHECKS_H

#include <string>
#include <vector>

namespace trevo::cli {

// Whether two paths name the same file, whether or not it exists yet: the same inode when
// both exist, else the same name in the same real folder.
bool SamePlace(const std::string& first, const std::string& second);

// A file the command writes besides its audio (`option` names it in messages): in an existing
// folder, not a folder, and none of `others` (the command's other files). False with a reason.
bool CheckSideFilePath(const std::string& option, const std::string& path,
                       const std::vector<std::string>& others, std::string* error);

// The --plot picture's path: ends in .png, and a side file as above.
bool CheckPicturePath(const std::string& path, const std::vector<std::string>& others,
                      std::string* error);

} // namespace trevo::cli

#endif
