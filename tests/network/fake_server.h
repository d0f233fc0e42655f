// A server on 127.0.0.1 with the timing of awkward peers, on a thread of its
// own so that a line waiting without its event loop still hears it: it
// accepts late, answers late or never, closes before answering, or serves
// one client at a time and frees its port a while after each. Ends with the
// object.
#pragma once

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace telk::testing {

// The server's side of the RFC 2217 opening: DO and WILL BINARY, DO
// COM-PORT-OPTION.
inline const QByteArray kAgreeToComPort("\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x2C", 9);

struct FakeServerPlan {
    std::chrono::milliseconds accept_delay{0};  // the connection waits in the kernel's queue meanwhile
    std::chrono::milliseconds answer_delay{0};
    QByteArray answer;          // sent once answer_delay has passed; empty: silent
    bool close_after_answer = false;
    bool never_accept = false;  // listens with no room: a connection beyond the first never completes
    // Stops listening while a client is served, and listens again only
    // this long after it has gone: connections meanwhile are refused.
    std::optional<std::chrono::milliseconds> one_client_free_delay;
};

class FakeServer {
public:
    explicit FakeServer(FakeServerPlan plan) : plan_(std::move(plan))
    {
        if (pipe(stop_pipe_) != 0) return;
        if (!Listen()) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeServer()
    {
        if (thread_.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const auto written = write(stop_pipe_[1], &byte, 1);
            thread_.join();
        }
        if (listener_ >= 0) close(listener_);
        close(stop_pipe_[0]);
        close(stop_pipe_[1]);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t Port() const { return port_; }
    QString Url(const char* scheme) const { return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port_); }
    int ClientsServed() const { return served_; }
    QByteArray Received() const
    {
        const std::lock_guard lock(mutex_);
        return received_;
    }

private:
    bool Listen()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, plan_.never_accept ? 0 : 8) != 0) {
            close(listener_);
            listener_ = -1;
            return false;
        }
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        return true;
    }

    // Waits for fd to be readable (or only for the time, with fd -1); false
    // when the server is to stop.
    bool Await(int fd, std::chrono::milliseconds timeout, bool* readable = nullptr)
    {
        pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const int count = poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
        if (count > 0 && (fds[0].revents & POLLIN) != 0) return false;
        if (readable != nullptr) *readable = fd >= 0 && count > 0 && fds[1].revents != 0;
        return true;
    }

    // Takes what the client sent; false when it has gone.
    bool Take(int client)
    {
        char buffer[4096];
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) return false;
        const std::lock_guard lock(mutex_);
        received_.append(buffer, got);
        return true;
    }

    void Run()
    {
        if (plan_.never_accept) {
            Await(-1, std::chrono::milliseconds{-1});
            return;
        }
        for (;;) {
            if (!Await(listener_, std::chrono::milliseconds{-1})) return;
            if (!Await(-1, plan_.accept_delay)) return;
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            if (plan_.one_client_free_delay) {
                close(listener_);
                listener_ = -1;
            }
            const bool go_on = Serve(client);
            close(client);
            ++served_;
            if (!go_on) return;
            if (plan_.one_client_free_delay) {
                if (!Await(-1, *plan_.one_client_free_delay)) return;
                if (!Listen()) return;
            }
        }
    }

    // False when the server is to stop.
    bool Serve(int client)
    {
        const auto answer_at = std::chrono::steady_clock::now() + plan_.answer_delay;
        bool answered = plan_.answer.isEmpty() && !plan_.close_after_answer;
        for (;;) {
            auto wait = std::chrono::milliseconds{-1};
            if (!answered) {
                wait = std::max(std::chrono::milliseconds{0}, std::chrono::ceil<std::chrono::milliseconds>(
                                                                   answer_at - std::chrono::steady_clock::now()));
            }
            bool readable = false;
            if (!Await(client, wait, &readable)) return false;
            if (readable && !Take(client)) return true;
            if (!answered && std::chrono::steady_clock::now() >= answer_at) {
                answered = true;
                if (!plan_.answer.isEmpty()) {
                    [[maybe_unused]] const auto written = write(client, plan_.answer.constData(), plan_.answer.size());
                }
                if (plan_.close_after_answer) return true;
            }
        }
    }

    FakeServerPlan plan_;
    int stop_pipe_[2] = {-1, -1};
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<int> served_{0};
    mutable std::mutex mutex_;
    QByteArray received_;
};

}  // namespace telk::testing
