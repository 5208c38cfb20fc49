// An SMTP sink on 127.0.0.1 for the delivery benchmark: accepts every message and discards it.
// Prints its port, serves one connection at a time, and stops after the given number of seconds
// (or after one second without a client once standard input has closed).
//
//   smtp_sink [lifetime-seconds]

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// send may take only part of the text, so the rest is sent in further rounds. MSG_NOSIGNAL makes a
// closed connection return false here; without it SIGPIPE would end the whole sink.
bool SendAll(int Fd, const char* Text) {
    size_t left = std::strlen(Text);
    while (left > 0) {
        const ssize_t n = ::send(Fd, Text, left, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        Text += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// One conversation: commands are answered, the data is scanned for its end and dropped.
void Serve(int Fd) {
    // A client silent for 30 s makes recv fail and ends the conversation. Without this limit it
    // would block all later clients, as they are served one by one.
    timeval tv{30, 0};
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!SendAll(Fd, "220 sink ready\r\n"))
        return;
    std::vector<char> buffer(1 << 20);
    std::string line;
    bool inData = false;
    // The data's last bytes seen, so that an end mark split between two reads is found.
    std::string tail = "\r\n";
    for (;;) {
        const ssize_t n = ::recv(Fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return;
        const char* p = buffer.data();
        const char* end = p + n;
        // One read can hold several commands, or the end of a message and the next command, so the
        // loop goes on until all its bytes are used.
        while (p < end) {
            if (inData) {
                // The mark has five bytes, so at most four of them lie in an earlier read and four
                // new bytes are enough to complete it.
                const std::string joined =
                    tail + std::string(p, static_cast<size_t>(std::min<ssize_t>(end - p, 4)));
                const char* mark = nullptr;
                size_t skip = 0;
                // A mark that starts in the tail.
                const size_t inJoined = joined.find("\r\n.\r\n");
                if (inJoined != std::string::npos && inJoined < tail.size()) {
                    // Counts only the mark's bytes in this read. With the tail "ab\r\n" and new
                    // bytes ".\r\nQUIT" the mark is at 2, so skip is 2 + 5 - 4 = 3 and p lands on
                    // "QUIT".
                    skip = inJoined + 5 - tail.size();
                    mark = p;
                } else {
                    void* found = memmem(p, static_cast<size_t>(end - p), "\r\n.\r\n", 5);
                    if (found) {
                        mark = static_cast<const char*>(found);
                        skip = 5;
                    }
                }
                if (!mark) {
                    // A read shorter than four bytes must not push out what came before: the tail
                    // "xy\r\n" and a read of "." leave "y\r\n.".
                    const size_t keep = std::min<size_t>(4, static_cast<size_t>(end - p));
                    tail = (tail + std::string(end - keep, keep));
                    tail = tail.substr(tail.size() - std::min<size_t>(tail.size(), 4));
                    break;
                }
                p = mark + skip;
                inData = false;
                tail = "\r\n";
                if (!SendAll(Fd, "250 discarded\r\n"))
                    return;
                continue;
            }
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            // A command without its line end yet stays in line until a later read completes it.
            if (!lf) {
                line.append(p, end);
                break;
            }
            line.append(p, lf + 1);
            p = lf + 1;
            std::string verb = line.substr(0, 4);
            for (char& c : verb)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            line.clear();
            // Any command not named below gets this answer, unknown ones included.
            const char* reply = "250 ok\r\n";
            if (verb == "DATA") {
                reply = "354 go ahead\r\n";
                inData = true;
                // The line end of the DATA command counts as the start of a mark, so a first data
                // line of "." ends the message even when it comes in a later read.
                tail = "\r\n";
                // A message whose data is empty ends at once with ".\r\n".
                if (end - p >= 3 && std::memcmp(p, ".\r\n", 3) == 0) {
                    // Two replies are due here: this one, and the 250 sent at the end of the
                    // round.
                    SendAll(Fd, reply);
                    p += 3;
                    inData = false;
                    reply = "250 discarded\r\n";
                }
            } else if (verb == "EHLO")
                reply = "250-sink\r\n250 8BITMIME\r\n";
            else if (verb == "QUIT")
                reply = "221 bye\r\n";
            if (!SendAll(Fd, reply) || verb == "QUIT")
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0, and the sink then stops right after printing its port.
    // The limit is checked between clients, so a running conversation can outlast it.
    const double lifetime = argc > 1 ? std::atof(argv[1]) : 600;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0, so the system picks a free one, and getsockname reads it back for
    // printing.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 8) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("smtp_sink");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    // Into a pipe stdout is buffered, and a parent waiting for the port would not see it without
    // the flush. The socket already listens, so a client may connect at once.
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(lifetime);
    bool inputOpen = true;
    while (std::chrono::steady_clock::now() < deadline) {
        // poll skips a negative descriptor. A closed input left in the set would be reported each
        // time, and the quiet second that ends the loop would never come.
        pollfd fds[2] = {{server, POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, 1000) == 0) {
            if (!inputOpen)
                break;
            continue;
        }
        // Tests for any event, since a closed pipe may report POLLHUP without POLLIN. What is read
        // is dropped; only the end of the input matters.
        if (fds[1].revents) {
            char scratch[256];
            if (::read(0, scratch, sizeof scratch) <= 0)
                inputOpen = false;
        }
        if (fds[0].revents & POLLIN) {
            const int client = ::accept(server, nullptr, nullptr);
            if (client >= 0) {
                Serve(client);
                ::close(client);
            }
        }
    }
    ::close(server);
    return 0;
}
