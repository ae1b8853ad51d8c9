// A one-line progress bar on standard error, drawn only when standard error is a terminal.
#ifndef TREVO_CLI_PROGRESS_BAR_H
#define TREVO_CLI_PROGRESS_BAR_H

#include <chrono>
#include <cstdio>
#include <string>

namespace trevo::cli {

class ProgressBar {
public:
    // Draws nothing unless `enabled`; see ShouldShow.
    ProgressBar(bool enabled, std::string label, std::FILE* stream = stderr);
    ~ProgressBar();
    ProgressBar(const ProgressBar&)            = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // `fraction` from 0 to 1; redraws at most ten times a second.
    void Update(double fraction);
    // Clears the line.
    void Finish();

    // The line for a fraction, e.g. "process  [#########...........]  45%".
    static std::string Render(const std::string& label, double fraction, int width);
    // Worth drawing: standard error is a terminal and the file lasts longer than a few seconds.
    static bool ShouldShow(double durationSeconds);

private:
    bool                                  enabled_;
    bool                                  drawn_ = false;
    std::string                           label_;
    std::FILE*                            stream_;
    std::chrono::steady_clock::time_point lastDrawn_;
};

} // namespace trevo::cli

#endif
