// The reference of the idle benchmarks: a Qt Widgets window shown and left alone,
// costing what the toolkit costs when nothing happens. Runs until killed.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("idle window");
    window.resize(320, 200);
    window.show();
    return app.exec();
}
