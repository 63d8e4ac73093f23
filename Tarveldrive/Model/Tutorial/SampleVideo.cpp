#include "Tarveldrive/Model/Tutorial/SampleVideo.h"

#include <cstdint>
#include <limits>

namespace tarvel::app {

namespace {

void u8(std::string& s, uint32_t v) { s += static_cast<char>(v & 0xff); }
void u16(std::string& s, uint32_t v) {
    u8(s, v >> 8);
    u8(s, v);
}
void u32(std::string& s, uint32_t v) {
    u16(s, v >> 16);
    u16(s, v & 0xffff);
}

// A box: its size, its four-letter type, then its content.
std::string box(const char* type, const std::string& content) {
    std::string s;
    u32(s, static_cast<uint32_t>(8 + content.size()));
    s += std::string(type, 4);
    s += content;
    return s;
}

// A full box: version 0 and `flags` before the content.
std::string fullBox(const char* type, uint32_t flags, const std::string& content) {
    std::string s;
    u32(s, flags & 0xffffff);
    return box(type, s + content);
}

// The identity matrix of the movie and track headers.
void matrix(std::string& s) {
    for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(s, v);
}

// An MPEG-4 descriptor: tag, one length byte (every one here is short), content.
std::string descriptor(uint8_t tag, const std::string& content) {
    std::string s;
    u8(s, tag);
    u8(s, static_cast<uint32_t>(content.size()));
    return s + content;
}

std::string sampleEntry(int width, int height) {
    std::string e(6, '\0');  // reserved
    u16(e, 1);               // data reference index
    e += std::string(16, '\0');
    u16(e, static_cast<uint32_t>(width));
    u16(e, static_cast<uint32_t>(height));
    u32(e, 0x00480000);  // 72 dpi
    u32(e, 0x00480000);
    u32(e, 0);
    u16(e, 1);  // one frame a sample
    e += std::string(32, '\0');  // no compressor name
    u16(e, 0x0018);
    u16(e, 0xffff);
    std::string config;
    u8(config, 0x6C);                // JPEG
    u8(config, (0x04 << 2) | 1);     // a visual stream
    config += std::string(3, '\0');  // buffer size
    u32(config, 0);                  // bit rates
    u32(config, 0);
    std::string es;
    u16(es, 1);  // stream id
    u8(es, 0);
    es += descriptor(0x04, config);
    es += descriptor(0x06, std::string(1, '\x02'));
    e += fullBox("esds", 0, descriptor(0x03, es));
    return box("mp4v", e);
}

}  // namespace

std::optional<std::string> mjpegMp4(const std::vector<std::string>& frames, int width, int height, int fps) {
    if (frames.empty() || width <= 0 || height <= 0 || fps <= 0 || width > 0xffff || height > 0xffff) return std::nullopt;
    uint64_t data = 0;
    for (const std::string& f : frames) data += f.size();
    constexpr uint64_t kRoom = std::numeric_limits<uint32_t>::max() / 2;
    if (data > kRoom || frames.size() > kRoom / 4) return std::nullopt;
    const auto count = static_cast<uint32_t>(frames.size());
    const uint32_t durationMs = static_cast<uint32_t>(uint64_t(count) * 1000 / fps);

    std::string ftypContent = "isom";
    u32(ftypContent, 0x200);
    ftypContent += "isomiso2mp41";
    const std::string ftyp = box("ftyp", ftypContent);
    // The pictures follow the file type box and the media box's own header.
    const uint32_t firstSample = static_cast<uint32_t>(ftyp.size() + 8);

    std::string mvhd;
    u32(mvhd, 0);
    u32(mvhd, 0);
    u32(mvhd, 1000);
    u32(mvhd, durationMs);
    u32(mvhd, 0x00010000);  // rate 1.0
    u16(mvhd, 0x0100);      // volume 1.0
    mvhd += std::string(10, '\0');
    matrix(mvhd);
    mvhd += std::string(24, '\0');
    u32(mvhd, 2);  // the next track's id

    std::string tkhd;
    u32(tkhd, 0);
    u32(tkhd, 0);
    u32(tkhd, 1);  // track id
    u32(tkhd, 0);
    u32(tkhd, durationMs);
    tkhd += std::string(8, '\0');
    u16(tkhd, 0);  // layer
    u16(tkhd, 0);  // alternate group
    u16(tkhd, 0);  // no volume: a video track
    u16(tkhd, 0);
    matrix(tkhd);
    u32(tkhd, static_cast<uint32_t>(width) << 16);
    u32(tkhd, static_cast<uint32_t>(height) << 16);

    std::string mdhd;
    u32(mdhd, 0);
    u32(mdhd, 0);
    u32(mdhd, static_cast<uint32_t>(fps));
    u32(mdhd, count);
    u16(mdhd, 0x55C4);  // "und"
    u16(mdhd, 0);

    std::string hdlr;
    u32(hdlr, 0);
    hdlr += "vide";
    hdlr += std::string(12, '\0');
    hdlr += std::string("VideoHandler") + '\0';

    std::string vmhd(8, '\0');
    std::string dref;
    u32(dref, 1);
    dref += fullBox("url ", 1, {});

    std::string stsd;
    u32(stsd, 1);
    stsd += sampleEntry(width, height);
    std::string stts;
    u32(stts, 1);
    u32(stts, count);
    u32(stts, 1);
    std::string stsc;
    u32(stsc, 1);
    u32(stsc, 1);
    u32(stsc, count);  // every picture in the one chunk
    u32(stsc, 1);
    std::string stsz;
    u32(stsz, 0);
    u32(stsz, count);
    for (const std::string& f : frames) u32(stsz, static_cast<uint32_t>(f.size()));
    std::string stco;
    u32(stco, 1);
    u32(stco, firstSample);

    const std::string stbl = box("stbl", fullBox("stsd", 0, stsd) + fullBox("stts", 0, stts) +
                                             fullBox("stsc", 0, stsc) + fullBox("stsz", 0, stsz) +
                                             fullBox("stco", 0, stco));
    const std::string minf = box("minf", fullBox("vmhd", 1, vmhd) + box("dinf", fullBox("dref", 0, dref)) + stbl);
    const std::string mdia = box("mdia", fullBox("mdhd", 0, mdhd) + fullBox("hdlr", 0, hdlr) + minf);
    const std::string trak = box("trak", fullBox("tkhd", 3, tkhd) + mdia);
    const std::string moov = box("moov", fullBox("mvhd", 0, mvhd) + trak);

    std::string mdat;
    mdat.reserve(data);
    for (const std::string& f : frames) mdat += f;
    return ftyp + box("mdat", mdat) + moov;
}

}  // namespace tarvel::app
