// Test helper: writes what the X server's primary screen shows to a PNG file, so a
// desktop test can keep a picture of a real program's windows; given a point too,
// it also prints the lightness (0-255) of the screen's pixel there.
// usage: td_screen_grab FILE.png [X Y]
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: td_screen_grab FILE.png [X Y]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 1;
    const QPixmap shot = screen->grabWindow(0);
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) return 1;
    if (argc == 4) {
        const QImage image = shot.toImage();
        const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
        if (!image.valid(x, y)) return 1;
        std::printf("%d\n", image.pixelColor(x, y).lightness());
    }
    return 0;
}
