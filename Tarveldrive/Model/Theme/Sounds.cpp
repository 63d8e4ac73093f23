#include "Tarveldrive/Model/Theme/Sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tarvel::app {

namespace {

struct Note {
    double start;     // seconds
    double length;    // seconds
    double from, to;  // Hz, glided linearly
    double vibrato;   // Hz of a gentle wobble, 0 for none
};

// Sums the notes, each with a quick attack and an exponential fall, then scales the
// loudest sample to `volume`. `length`: the sound's length in seconds (0: to the end
// of its last note); a note running past it wraps round to the start, so a loop
// plays on without a seam.
std::vector<double> render(const std::vector<Note>& notes, double volume = kSoundVolume, double length = 0,
                           double fallRate = 4.0) {
    double end = length;
    if (end <= 0)
        for (const Note& n : notes) end = std::max(end, n.start + n.length);
    std::vector<double> out(static_cast<size_t>(end * kSoundRate) + 1, 0.0);
    for (const Note& n : notes) {
        double phase = 0;
        const auto first = static_cast<size_t>(n.start * kSoundRate);
        const auto count = static_cast<size_t>(n.length * kSoundRate);
        for (size_t i = 0; i < count && (length > 0 || first + i < out.size()); ++i) {
            const double t = static_cast<double>(i) / kSoundRate;
            const double along = t / n.length;
            double f = n.from + (n.to - n.from) * along;
            if (n.vibrato > 0) f *= 1 + 0.03 * std::sin(2 * std::numbers::pi * n.vibrato * t);
            phase += 2 * std::numbers::pi * f / kSoundRate;
            const double attack = std::min(1.0, t / 0.008);
            const double fall = std::exp(-fallRate * along);
            // A little of the second harmonic makes it less of a bare beep.
            out[(first + i) % out.size()] += attack * fall * (std::sin(phase) + 0.25 * std::sin(2 * phase));
        }
    }
    double peak = 0;
    for (double v : out) peak = std::max(peak, std::abs(v));
    if (peak > 0)
        for (double& v : out) v *= volume / peak;
    return out;
}

void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}

void put32(std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v & 0xffff));
    put16(s, static_cast<uint16_t>(v >> 16));
}

std::string wav(const std::vector<double>& samples) {
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string s;
    s.reserve(44 + dataBytes);
    s += "RIFF";
    put32(s, 36 + dataBytes);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);  // PCM
    put16(s, 1);  // mono
    put32(s, kSoundRate);
    put32(s, kSoundRate * 2);
    put16(s, 2);
    put16(s, 16);
    s += "data";
    put32(s, dataBytes);
    for (double v : samples) {
        const auto q = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
        put16(s, static_cast<uint16_t>(q));
    }
    return s;
}

// Four bars of broken chords (C, A minor, F, G), a note every quarter second, each
// ringing on under the next: eight seconds that loop.
std::vector<Note> softPiano() {
    const double chords[4][4] = {{261.63, 329.63, 392.00, 523.25},
                                 {220.00, 261.63, 329.63, 440.00},
                                 {174.61, 220.00, 261.63, 349.23},
                                 {196.00, 246.94, 293.66, 392.00}};
    const int order[8] = {0, 1, 2, 3, 2, 1, 2, 1};
    std::vector<Note> notes;
    for (int bar = 0; bar < 4; ++bar) {
        notes.push_back({bar * 2.0, 2.0, chords[bar][0] / 2, chords[bar][0] / 2, 0});
        for (int i = 0; i < 8; ++i) {
            const double f = chords[bar][order[i]];
            notes.push_back({bar * 2.0 + i * 0.25, 1.2, f, f, 0});
        }
    }
    return notes;
}

}  // namespace

std::optional<std::string> soundWav(const std::string& name) {
    if (name == "step") return wav(render({{0, 0.09, 880, 880, 0}, {0.07, 0.16, 1320, 1320, 0}}));
    if (name == "done")
        return wav(render({{0, 0.35, 523.25, 523.25, 0}, {0.09, 0.35, 659.25, 659.25, 0}, {0.18, 0.5, 783.99, 783.99, 0}}));
    if (name == "meow") return wav(render({{0, 0.22, 520, 760, 6}, {0.2, 0.3, 760, 480, 6}}));
    if (name == "Pop") return wav(render({{0, 0.07, 420, 1100, 0}, {0.02, 0.09, 900, 1500, 0}}));
    if (name == kIntroMusic) return wav(render(softPiano(), kMusicVolume, 8.0, 3.0));
    return std::nullopt;
}

}  // namespace tarvel::app
