// The idle floor for scripts/bench-peer: an empty Qt program whose one
// 10 ms timer does nothing, the least any program polling a hundred times a
// second can cost on this machine.
#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [] {});
    timer.start(10);
    return QApplication::exec();
}
