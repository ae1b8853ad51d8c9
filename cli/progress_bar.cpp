/*
 * Redraws one terminal line in place: Update overwrites it with the text from Render, and Finish,
 * which the destructor also calls, erases it. While drawn_ is false, Finish writes nothing.
 */
#include "cli/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace trevo::cli {

namespace {

constexpr int    kBarWidth          = 40;
constexpr double kShortestShownFile = 5.0; // seconds: shorter files finish before a bar helps

} // namespace

ProgressBar::ProgressBar(bool enabled, std::string label, std::FILE* stream)
    : enabled_(enabled), label_(std::move(label)), stream_(stream) {}

ProgressBar::~ProgressBar() {
    Finish();
}

std::string ProgressBar::Render(const std::string& label, double fraction, int width) {
    // std::clamp lets NaN through, and converting NaN to int is undefined, so non-finite values
    // become 0 first.
    fraction           = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    // Truncates: at width 40, 0.999 gives 39 marks and 99%.
    const int   filled = static_cast<int>(fraction * width);
    std::string line   = label + "  [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(width - filled), '.') + "] ";
    const int percent = static_cast<int>(fraction * 100.0);
    // Padded to three digits, so a redraw fully covers the previous line.
    line += (percent < 10 ? "  " : percent < 100 ? " " : "") + std::to_string(percent) + "%";
    return line;
}

bool ProgressBar::ShouldShow(double durationSeconds) {
    return isatty(STDERR_FILENO) == 1 && durationSeconds > kShortestShownFile;
}

void ProgressBar::Update(double fraction) {
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // lastDrawn_ means nothing until drawn_ is set, so the first call draws at once.
    if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(100)) {
        return;
    }
    lastDrawn_ = now;
    drawn_     = true;
    std::fprintf(stream_, "\r%s", Render(label_, fraction, kBarWidth).c_str());
    std::fflush(stream_);
}

void ProgressBar::Finish() {
    if (enabled_ && drawn_) {
        std::fprintf(stream_, "\r\033[K");
        std::fflush(stream_);
    }
    drawn_ = false;
}

} // namespace trevo::cli
