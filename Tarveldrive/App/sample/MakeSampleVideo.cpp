// Makes the first lesson's sample video at build time, without a video encoder: six
// seconds of a drawn scene (a cloud drifting over a blossom that opens, a bar that
// fills), each frame a JPEG picture, put in an MP4 file (SampleVideo).
//   usage: td_make_sample_video <output.mp4>
#include "Tarveldrive/Model/Tutorial/SampleVideo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kRate = 12;
constexpr int kSeconds = 6;

QImage frame(double t) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0, QColor(0xDC, 0xE6, 0xF0));
    sky.setColorAt(1, QColor(0xFF, 0xF4, 0xF7));
    p.fillRect(image.rect(), sky);
    // The blossom opens over the six seconds.
    const double open = std::min(1.0, t / (kSeconds * 0.7));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4D, 0x6A, 0x10));
    p.drawRoundedRect(QRectF(316, 200, 8, 110), 4, 4);
    p.setBrush(QColor(0xF3, 0xB6, 0xCC));
    for (int i = 0; i < 5; ++i) {
        p.save();
        p.translate(320, 190);
        p.rotate(i * 72 + 20 * open);
        p.drawEllipse(QRectF(-16, -18 - 46 * open, 32, 18 + 46 * open));
        p.restore();
    }
    p.setBrush(QColor(0xF6, 0xD7, 0x6B));
    p.drawEllipse(QPointF(320, 190), 10 + 4 * open, 10 + 4 * open);
    // A soft cloud drifting across.
    const double x = -160 + (kWidth + 320) * t / kSeconds;
    p.setBrush(QColor(255, 255, 255, 235));
    QPainterPath cloud;
    cloud.addEllipse(QRectF(x, 70, 120, 50));
    cloud.addEllipse(QRectF(x + 30, 45, 70, 60));
    cloud.addEllipse(QRectF(x + 70, 60, 70, 50));
    cloud.setFillRule(Qt::WindingFill);
    p.drawPath(cloud.simplified());
    // The bar along the bottom fills with the time.
    p.setBrush(QColor(0x16, 0x17, 0x14, 40));
    p.drawRoundedRect(QRectF(40, kHeight - 28, kWidth - 80, 6), 3, 3);
    p.setBrush(QColor(0x16, 0x17, 0x14));
    p.drawRoundedRect(QRectF(40, kHeight - 28, (kWidth - 80) * t / kSeconds, 6), 3, 3);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // The JPEG writer is a plugin found through the application's library paths.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.mp4>\n", argv[0]);
        return 2;
    }
    std::vector<std::string> frames;
    for (int i = 0; i < kRate * kSeconds; ++i) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!frame(double(i) / kRate).save(&buffer, "JPEG", 80)) {
            std::fprintf(stderr, "%s: no JPEG writer\n", argv[0]);
            return 1;
        }
        frames.emplace_back(buffer.data().constData(), static_cast<size_t>(buffer.data().size()));
    }
    const auto mp4 = tarvel::app::mjpegMp4(frames, kWidth, kHeight, kRate);
    if (!mp4) return 1;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(mp4->data(), static_cast<std::streamsize>(mp4->size()));
    out.close();
    return out ? 0 : 1;
}
