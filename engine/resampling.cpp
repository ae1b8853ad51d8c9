/*
 * Wraps a libsoxr stream: the constructor loads the library and creates the converter, and Process
 * and Flush both go through Run, which calls the library until it has nothing more to give for
 * that input. A failed construction is kept as text and reported by Valid, which has to be asked
 * before converting, since Run uses the library pointer unchecked.
 */
#include "engine/resampling.h"

#include <cmath>

#include "engine/soxr_library.h"

namespace trevo::engine {

Resampler::Resampler(double inputRateHz, double outputRateHz, int channels)
    : ratio_(outputRateHz / inputRateHz), channels_(channels) {
    std::string loadError;
    soxr_ = LoadSoxr(&loadError);
    if (soxr_ == nullptr) {
        creationError_ = "cannot set up resampling: " + loadError;
        return;
    }
    const soxr_io_spec_t      io      = soxr_->ioSpec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_->qualitySpec(SOXR_VHQ, 0);
    soxr_error_t              failure = nullptr;
    soxr_t created = soxr_->create(inputRateHz, outputRateHz, static_cast<unsigned>(channels),
                                   &failure, &io, &quality, nullptr);
    if (failure != nullptr) {
        creationError_ = std::string("cannot set up resampling: ") + failure;
        soxr_->destroy(created);
        return;
    }
    resampler_ = created;
}

Resampler::~Resampler() {
    if (resampler_ != nullptr) {
        soxr_->destroy(static_cast<soxr_t>(resampler_));
    }
}

bool Resampler::Valid(std::string* error) const {
    if (resampler_ == nullptr) {
        *error = creationError_;
        return false;
    }
    return true;
}

bool Resampler::Process(const float* input, std::size_t frames, std::vector<float>& output,
                        std::string* error) {
    return Run(input, frames, output, error);
}

bool Resampler::Flush(std::vector<float>& output, std::string* error) {
    return Run(nullptr, 0, output, error);
}

bool Resampler::Run(const float* input, std::size_t frames, std::vector<float>& output,
                    std::string* error) {
    const auto        resampler = static_cast<soxr_t>(resampler_);
    const std::size_t channels  = static_cast<std::size_t>(channels_);
    // Output room per call, in frames: the expected count plus a margin. 1000 frames from 44100 to
    // 88200 Hz get 2000 + 1024 = 3024; a flush, with no input, gets 1024.
    const std::size_t room =
        static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 1024;
    std::size_t consumed = 0;
    for (;;) {
        const std::size_t start = output.size();
        output.resize(start + room * channels);
        std::size_t  used     = 0;
        std::size_t  produced = 0;
        // A null input tells soxr that the input has ended, so it has to stay null instead of
        // being offset.
        const float* from     = input == nullptr ? nullptr : input + consumed * channels;
        soxr_error_t failure  = soxr_->process(resampler, from, frames - consumed, &used,
                                               output.data() + start, room, &produced);
        // Cut back to what was produced, so the next round appends directly behind it and a
        // failure leaves no unwritten tail.
        output.resize(start + produced * channels);
        if (failure != nullptr) {
            *error = std::string("resampling failed: ") + failure;
            return false;
        }
        consumed += used;
        // Input is done when all of it went in and the converter had nothing more to give.
        if (input == nullptr ? produced == 0 : (consumed == frames && produced < room)) {
            return true;
        }
    }
}

} // namespace trevo::engine
