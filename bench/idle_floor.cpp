// The idle floor for scripts/bench-peer: an empty Qt program whose one
// 10 ms timer does nothing, the least any program polling a hundred times a
// second can cost on this machine. With --device PATH it also keeps that
// terminal open and reads whatever arrives, as any program waiting on a
// port must: the floor for an idle console with its port open.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [] {});
    timer.start(10);
    std::unique_ptr<QSocketNotifier> port;
    if (argc == 3 && std::strcmp(argv[1], "--device") == 0) {
        const int fd = open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            std::perror(argv[2]);
            return 1;
        }
        port = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(port.get(), &QSocketNotifier::activated, [fd] {
            char bytes[4096];
            while (read(fd, bytes, sizeof bytes) > 0) {}
        });
    }
    return QApplication::exec();
}
