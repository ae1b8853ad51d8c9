/*
 * Reads a key file, through a rate converter when the rates differ, into a buffer from which Next
 * cuts blocks of exactly the size asked for. Next refills that buffer a chunk at a time until the
 * request is covered or the file ends, then makes up any shortfall with zeros. Rewind takes the
 * reader, converter, buffer and counters back to the start.
 */
#include "file_processing/key_source.h"

#include <algorithm>

#include "engine/engine.h"

namespace trevo::file_processing {

KeySource::KeySource(std::unique_ptr<audio::AudioReader> reader, int programRateHz)
    : reader_(std::move(reader)), programRateHz_(programRateHz) {
    MakeConverter();
}

void KeySource::MakeConverter() {
    const int keyRate = reader_->Layout().sampleRate;
    if (keyRate != programRateHz_) {
        converter_ = std::make_unique<engine::RateConversionStage>(keyRate, programRateHz_,
                                                                   reader_->Layout().channels);
    }
}

bool KeySource::Rewind(std::string* error) {
    if (!reader_->Rewind(error)) {
        return false;
    }
    // A new converter is needed because the old one may already have been told that its input
    // ended.
    MakeConverter();
    if (converter_ && !converter_->Valid(error)) {
        return false;
    }
    pending_.clear();
    pendingStart_ = 0;
    ended_        = false;
    endedEarly_   = false;
    keyFrames_    = 0;
    return true;
}

std::unique_ptr<KeySource> KeySource::Open(const std::string& path, int programRateHz,
                                           std::string* error) {
    std::unique_ptr<audio::AudioReader> reader = audio::AudioReader::Open(path, error);
    if (!reader) {
        return nullptr;
    }
    std::unique_ptr<KeySource> key(new KeySource(std::move(reader), programRateHz));
    // The constructor cannot report a failure, so the converter is checked here; it is null when
    // the rates are equal.
    if (key->converter_ && !key->converter_->Valid(error)) {
        return nullptr;
    }
    return key;
}

bool KeySource::Next(std::size_t frames, std::vector<float>& key, std::string* error) {
    const std::size_t channels = static_cast<std::size_t>(Channels());
    while ((pending_.size() - pendingStart_) / channels < frames && !ended_) {
        read_.resize(engine::kChunkFrames * channels);
        std::size_t got = 0;
        if (!reader_->Read(read_.data(), engine::kChunkFrames, &got, error)) {
            return false;
        }
        read_.resize(got * channels);
        // A read of no frames marks the end, yet the empty block still goes to the converter with
        // the flag set, so its last output is kept.
        ended_                           = got == 0;
        const std::vector<float>* atRate = &read_;
        if (converter_) {
            if (!converter_->Convert(read_, ended_, converted_, error)) {
                return false;
            }
            atRate = &converted_;
        }
        if (pendingStart_ > 0) {
            pending_.erase(pending_.begin(),
                           pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_));
            pendingStart_ = 0;
        }
        pending_.insert(pending_.end(), atRate->begin(), atRate->end());
    }
    const std::size_t available = (pending_.size() - pendingStart_) / channels;
    const std::size_t take      = std::min(available, frames);
    key.assign(pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_),
               pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_ + take * channels));
    pendingStart_ += take * channels;
    keyFrames_ += static_cast<std::int64_t>(take);
    // With 300 stereo frames left and 512 asked for, keyFrames_ grows by 300 and 424 zero samples
    // follow.
    if (take < frames) {
        endedEarly_ = true;
        key.resize(frames * channels, 0.0f);
    }
    return true;
}

} // namespace trevo::file_processing
