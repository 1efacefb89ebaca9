// The floor under the window's figures: an empty QMainWindow of the same size
// with the same Qt style, shown under the same X server. What this process
// takes in memory and start-up time is Qt's (and fontconfig's), not Brenvik's.
#include <QApplication>
#include <QMainWindow>
#include <QStyleFactory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Brenvik empty window"));
    window.resize(1050, 780);
    window.show();
    return QApplication::exec();
}
