#include "Tarveldrive/Model/Tutorial/SampleVideo.h"

#include <cstdint>
#include <limits>

namespace tarvel::app {

namespace {

void mp4U8(std::string& s, uint32_t v) { s += static_cast<char>(v & 0xff); }
void mp4U16(std::string& s, uint32_t v) {
    mp4U8(s, v >> 8);
    mp4U8(s, v);
}
void mp4U32(std::string& s, uint32_t v) {
    mp4U16(s, v >> 16);
    mp4U16(s, v & 0xffff);
}

// A box: its size, its four-letter type, then its content.
std::string mp4Box(const char* type, const std::string& content) {
    std::string s;
    mp4U32(s, static_cast<uint32_t>(8 + content.size()));
    s += std::string(type, 4);
    s += content;
    return s;
}

// A full box: version 0 and `flags` before the content.
std::string mp4FullBox(const char* type, uint32_t flags, const std::string& content) {
    std::string s;
    mp4U32(s, flags & 0xffffff);
    return mp4Box(type, s + content);
}

// The identity matrix of the movie and track headers.
void mp4Matrix(std::string& s) {
    for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) mp4U32(s, v);
}

// An MPEG-4 descriptor: tag, one length byte (every one here is short), content.
std::string mp4Descriptor(uint8_t tag, const std::string& content) {
    std::string s;
    mp4U8(s, tag);
    mp4U8(s, static_cast<uint32_t>(content.size()));
    return s + content;
}

std::string mp4SampleEntry(int width, int height) {
    std::string e(6, '\0');  // reserved
    mp4U16(e, 1);               // data reference index
    e += std::string(16, '\0');
    mp4U16(e, static_cast<uint32_t>(width));
    mp4U16(e, static_cast<uint32_t>(height));
    mp4U32(e, 0x00480000);  // 72 dpi
    mp4U32(e, 0x00480000);
    mp4U32(e, 0);
    mp4U16(e, 1);  // one frame a sample
    e += std::string(32, '\0');  // no compressor name
    mp4U16(e, 0x0018);
    mp4U16(e, 0xffff);
    std::string config;
    mp4U8(config, 0x6C);                // JPEG
    mp4U8(config, (0x04 << 2) | 1);     // a visual stream
    config += std::string(3, '\0');  // buffer size
    mp4U32(config, 0);                  // bit rates
    mp4U32(config, 0);
    std::string es;
    mp4U16(es, 1);  // stream id
    mp4U8(es, 0);
    es += mp4Descriptor(0x04, config);
    es += mp4Descriptor(0x06, std::string(1, '\x02'));
    e += mp4FullBox("esds", 0, mp4Descriptor(0x03, es));
    return mp4Box("mp4v", e);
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
    mp4U32(ftypContent, 0x200);
    ftypContent += "isomiso2mp41";
    const std::string ftyp = mp4Box("ftyp", ftypContent);
    // The pictures follow the file type box and the media box's own header.
    const uint32_t firstSample = static_cast<uint32_t>(ftyp.size() + 8);

    std::string mvhd;
    mp4U32(mvhd, 0);
    mp4U32(mvhd, 0);
    mp4U32(mvhd, 1000);
    mp4U32(mvhd, durationMs);
    mp4U32(mvhd, 0x00010000);  // rate 1.0
    mp4U16(mvhd, 0x0100);      // volume 1.0
    mvhd += std::string(10, '\0');
    mp4Matrix(mvhd);
    mvhd += std::string(24, '\0');
    mp4U32(mvhd, 2);  // the next track's id

    std::string tkhd;
    mp4U32(tkhd, 0);
    mp4U32(tkhd, 0);
    mp4U32(tkhd, 1);  // track id
    mp4U32(tkhd, 0);
    mp4U32(tkhd, durationMs);
    tkhd += std::string(8, '\0');
    mp4U16(tkhd, 0);  // layer
    mp4U16(tkhd, 0);  // alternate group
    mp4U16(tkhd, 0);  // no volume: a video track
    mp4U16(tkhd, 0);
    mp4Matrix(tkhd);
    mp4U32(tkhd, static_cast<uint32_t>(width) << 16);
    mp4U32(tkhd, static_cast<uint32_t>(height) << 16);

    std::string mdhd;
    mp4U32(mdhd, 0);
    mp4U32(mdhd, 0);
    mp4U32(mdhd, static_cast<uint32_t>(fps));
    mp4U32(mdhd, count);
    mp4U16(mdhd, 0x55C4);  // "und"
    mp4U16(mdhd, 0);

    std::string hdlr;
    mp4U32(hdlr, 0);
    hdlr += "vide";
    hdlr += std::string(12, '\0');
    hdlr += std::string("VideoHandler") + '\0';

    std::string vmhd(8, '\0');
    std::string dref;
    mp4U32(dref, 1);
    dref += mp4FullBox("url ", 1, {});

    std::string stsd;
    mp4U32(stsd, 1);
    stsd += mp4SampleEntry(width, height);
    std::string stts;
    mp4U32(stts, 1);
    mp4U32(stts, count);
    mp4U32(stts, 1);
    std::string stsc;
    mp4U32(stsc, 1);
    mp4U32(stsc, 1);
    mp4U32(stsc, count);  // every picture in the one chunk
    mp4U32(stsc, 1);
    std::string stsz;
    mp4U32(stsz, 0);
    mp4U32(stsz, count);
    for (const std::string& f : frames) mp4U32(stsz, static_cast<uint32_t>(f.size()));
    std::string stco;
    mp4U32(stco, 1);
    mp4U32(stco, firstSample);

    const std::string stbl = mp4Box("stbl", mp4FullBox("stsd", 0, stsd) + mp4FullBox("stts", 0, stts) +
                                             mp4FullBox("stsc", 0, stsc) + mp4FullBox("stsz", 0, stsz) +
                                             mp4FullBox("stco", 0, stco));
    const std::string minf = mp4Box("minf", mp4FullBox("vmhd", 1, vmhd) + mp4Box("dinf", mp4FullBox("dref", 0, dref)) + stbl);
    const std::string mdia = mp4Box("mdia", mp4FullBox("mdhd", 0, mdhd) + mp4FullBox("hdlr", 0, hdlr) + minf);
    const std::string trak = mp4Box("trak", mp4FullBox("tkhd", 3, tkhd) + mdia);
    const std::string moov = mp4Box("moov", mp4FullBox("mvhd", 0, mvhd) + trak);

    std::string mdat;
    mdat.reserve(data);
    for (const std::string& f : frames) mdat += f;
    return ftyp + mp4Box("mdat", mdat) + moov;
}

}  // namespace tarvel::app
