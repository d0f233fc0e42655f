// Pseudo-terminal pair and event pumping for the serial tests.
#include "pty_pair.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace telk::testing {

void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "serial_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

bool PumpEventsUntil(const std::function<bool()>& done, int max_rounds)
{
    // Wakes the loop when nothing arrives, so that a missing event ends the
    // wait instead of hanging the test.
    QTimer wake;
    wake.start(20);
    for (int round = 0; round < max_rounds; ++round) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

void PumpEvents(int rounds)
{
    PumpEventsUntil([] { return false; }, rounds);
}

PtyPair::PtyPair()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ::close(master);
        return;
    }
    termios raw{};
    if (::tcgetattr(master, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(master, TCSANOW, &raw);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    slave_path_ = QString::fromLocal8Bit(::ptsname(master));
    master_ = master;
}

PtyPair::~PtyPair() { CloseMaster(); }

void PtyPair::WriteMaster(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written > 0) {
            done += written;
            continue;
        }
        pollfd entry{master_, POLLOUT, 0};
        if (::poll(&entry, 1, 1000) <= 0) return;
    }
}

QByteArray PtyPair::ReadMaster(int count)
{
    QByteArray bytes;
    char buffer[4096];
    while (bytes.size() < count) {
        pollfd entry{master_, POLLIN, 0};
        if (::poll(&entry, 1, 1000) <= 0) break;
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

void PtyPair::CloseMaster()
{
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

}  // namespace telk::testing
