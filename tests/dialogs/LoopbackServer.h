#pragma once

#include <JuceHeader.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace nubrix::test
{
// A small HTTP server on 127.0.0.1 for the update check: it answers every
// request the same scripted way, counts the requests and keeps the last
// request line. It serves one connection at a time on its own thread and
// stops by itself after `lifetimeMs`, or when destroyed.
class LoopbackServer
{
public:
    enum class Mode
    {
        reply,       // the status and body, with Content-Length
        replyNoLength, // the body without Content-Length, ended by closing
        hang,        // reads the request, then sends nothing
        drip,        // a status line, then 200 bytes every 100 ms, never done
        redirect,    // a redirect to the body's address, or else to another address of this server
        dripHeaders, // a status line, then a header line every 50 ms, never done
    };

    struct Script
    {
        Mode mode = Mode::reply;
        std::string body;
        int status = 200;
        int delayMs = 0; // before the answer, unless released first
    };

    explicit LoopbackServer(Script script, int lifetimeMs = 15000) : script_(std::move(script))
    {
        // A proxy from the environment must not take loopback requests.
        ::setenv("no_proxy", "127.0.0.1", 1);
        ::setenv("NO_PROXY", "127.0.0.1", 1);

        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, (sockaddr*) &address, sizeof(address)) != 0
            || ::listen(listener_, 8) != 0 || ::getsockname(listener_, (sockaddr*) &address, &length) != 0)
            return;
        port_ = ntohs(address.sin_port);

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) lifetimeMs;
        thread_ = std::thread([this, deadline] { serve(deadline); });
    }

    ~LoopbackServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

    // Ends the delay before the answer now, for this request and the next.
    void release() { released_ = true; }

    // "http://127.0.0.1:<port>": a site base address.
    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String(port_); }
    int requests() const { return requests_.load(); }
    // Requests whose whole answer has been sent.
    int answers() const { return answers_.load(); }
    juce::String lastRequestLine() const
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        return lastRequestLine_;
    }

private:
    bool stopping(juce::uint32 deadline) const
    {
        return stop_.load() || juce::Time::getMillisecondCounter() > deadline;
    }

    // Waits until the socket is readable, in short slices so that stopping
    // is noticed; false when stopping.
    bool waitReadable(int socket, juce::uint32 deadline) const
    {
        while (!stopping(deadline))
        {
            pollfd entry { socket, POLLIN, 0 };
            if (::poll(&entry, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void pause(int ms, juce::uint32 deadline, bool untilReleased = false) const
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (!stopping(deadline) && !(untilReleased && released_.load()) && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep(5);
    }

    static void send(int socket, const std::string& text)
    {
        size_t sent = 0;
        while (sent < text.size())
        {
            const auto n = ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return; // the client went away
            sent += (size_t) n;
        }
    }

    void serve(juce::uint32 deadline)
    {
        while (waitReadable(listener_, deadline))
        {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0)
                continue;
            answer(connection, deadline);
            ::close(connection);
        }
    }

    void answer(int connection, juce::uint32 deadline)
    {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos && waitReadable(connection, deadline))
        {
            const auto n = ::recv(connection, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return;
            request.append(buffer, (size_t) n);
        }
        if (request.find("\r\n\r\n") == std::string::npos)
            return;

        {
            const std::lock_guard<std::mutex> guard(mutex_);
            lastRequestLine_ = juce::String(request.substr(0, request.find("\r\n")));
        }
        ++requests_;

        pause(script_.delayMs, deadline, true);
        const auto statusLine = "HTTP/1.1 " + std::to_string(script_.status) + " Scripted\r\n";

        switch (script_.mode)
        {
            case Mode::reply:
                send(connection, statusLine + "Content-Type: text/xml\r\nContent-Length: "
                                     + std::to_string(script_.body.size()) + "\r\nConnection: close\r\n\r\n"
                                     + script_.body);
                ++answers_;
                break;
            case Mode::replyNoLength:
                send(connection, statusLine + "Content-Type: text/xml\r\nConnection: close\r\n\r\n" + script_.body);
                ++answers_;
                break;
            case Mode::hang:
                while (!stopping(deadline))
                    juce::Thread::sleep(5);
                break;
            case Mode::redirect:
                send(connection, "HTTP/1.1 302 Found\r\nLocation: "
                                     + (script_.body.empty() ? "/moved/" + std::to_string(requests_.load()) : script_.body)
                                     + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                ++answers_;
                break;
            case Mode::dripHeaders:
                send(connection, statusLine);
                while (!stopping(deadline))
                {
                    send(connection, "X-Drip: " + std::string(32, 'x') + "\r\n");
                    pause(50, deadline);
                }
                break;
            case Mode::drip:
                send(connection, statusLine + "Connection: close\r\n\r\n<reply>");
                while (!stopping(deadline))
                {
                    send(connection, std::string(200, ' '));
                    pause(100, deadline);
                }
                break;
        }
    }

    const Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ { false };
    std::atomic<bool> released_ { false };
    std::atomic<int> requests_ { 0 };
    std::atomic<int> answers_ { 0 };
    mutable std::mutex mutex_;
    juce::String lastRequestLine_;
    std::thread thread_;
};
} // namespace nubrix::test
