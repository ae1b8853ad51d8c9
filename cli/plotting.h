// Pictures through the project's matplotlib script, run by a Python interpreter with an
// argument vector (never through a shell).
#ifndef TREVO_CLI_PLOTTING_H
#define TREVO_CLI_PLOTTING_H

#include <optional>
#include <string>
#include <vector>

namespace trevo::file_processing {
struct ProcessResult;
} // namespace trevo::file_processing

namespace trevo::cli {

struct TransferCurve;

// A Python 3 that can import matplotlib: $TREVO_PYTHON if set, else /usr/bin/python3 (where
// Debian's python3-matplotlib lives), else the first python3 on PATH. None, with a reason
// that says what to install, when there is no such interpreter.
std::optional<std::string> FindPlotInterpreter(std::string* error);

// Starts the embedded script for the next picture drawn with `interpreter`, so that it loads
// matplotlib while the caller works; the picture is drawn as usual if it cannot be started.
// A script prepared but never given a picture ends when the program does.
void PreparePlotting(const std::string& interpreter);

// Runs the embedded script with `arguments` (or hands them to the prepared one) and waits.
bool RunPlotScript(const std::string& interpreter, const std::vector<std::string>& arguments,
                   std::string* error);

// The levels picture of a processed file (waveforms, levels, side-chain, gain reduction).
bool PlotLevels(const std::string& interpreter, const file_processing::ProcessResult& result,
                const std::string& picturePath, const std::string& title, std::string* error);

// The transfer curve picture.
bool PlotCurve(const std::string& interpreter, const TransferCurve& curve,
               const std::string& picturePath, const std::string& title, std::string* error);

// A temporary file that is removed when it goes out of scope.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& suffix);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&)            = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool               Valid() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace trevo::cli

#endif
