// A far side that greets as a bridge and then misbehaves, for the tests of
// the client's side. Started in place of ssh; FAKE_BRIDGE_MODE says how it
// answers the first request after the hello:
//   truncated   a reply whose last field is cut short
//   wrongkind   a well-formed reply of another kind
//   silent      no answer at all (it waits for its input to end)
// or stands in front of a real bridge, which it runs as ssh would run it on
// the far side (the last argument, by /bin/sh), and passes everything on:
//   version1    but answers the hello and the kinds of later versions as a
//               bridge of version 1 does
//   refusing    but refuses the kinds of later versions, as a bridge that
//               has turned them off
//   counting    and nothing else, but writes to the file FAKE_BRIDGE_COUNT
//               how many keys the client has open, before each reply
#include "platform/remote/BridgeProtocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform::remote;

namespace {

bool ReadRequest(FrameReader& frames, Request& request) {
    std::vector<uint8_t> message;
    while (frames.Next(message) != platform::Status::Success) {
        uint8_t buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        frames.Append(buffer, static_cast<size_t>(n));
    }
    return DecodeRequest(message.data(), message.size(), request) == platform::Status::Success;
}

void WriteTo(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Write(const std::vector<uint8_t>& bytes) {
    WriteTo(1, bytes);
}

// The next frame from fd, read into `frames` as needed.
bool ReadFrame(int fd, FrameReader& frames, std::vector<uint8_t>& message) {
    while (frames.Next(message) != platform::Status::Success) {
        uint8_t buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        frames.Append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The header of a reply alone, with NotSupported: what a bridge answers to a
// kind it does not know.
std::vector<uint8_t> Refusal(const std::vector<uint8_t>& request) {
    std::vector<uint8_t> reply(request.begin(), request.begin() + 6);
    const auto code = static_cast<uint32_t>(platform::Status::NotSupported);
    for (int i = 0; i < 4; ++i) {
        reply.push_back(static_cast<uint8_t>(code >> (8 * i)));
    }
    return Frame(reply);
}

// The keys the bridge gave out and the client has not closed.
class KeyCount {
public:
    void Request(const std::vector<uint8_t>& message) {
        platform::remote::Request request;
        if (DecodeRequest(message.data(), message.size(), request) == platform::Status::Success &&
            request.kind == MessageKind::RegCloseKey) {
            m_open.erase(request.key);
        }
    }
    void Reply(const std::vector<uint8_t>& message) {
        platform::remote::Reply reply;
        if (DecodeReply(message.data(), message.size(), reply) != platform::Status::Success ||
            !platform::Succeeded(reply.status)) {
            return;
        }
        switch (reply.kind) {
        case MessageKind::RegOpenKey:
        case MessageKind::RegOpenKeyRead:
        case MessageKind::RegCreateKey:
            m_open.insert(reply.key);
            break;
        case MessageKind::RegOpenKeys:
            for (const auto& opened : reply.opened) {
                if (platform::Succeeded(opened.status)) {
                    m_open.insert(opened.key);
                }
            }
            break;
        default:
            break;
        }
    }
    size_t Open() const { return m_open.size(); }

private:
    std::set<uint64_t> m_open;
};

int Relay(const std::string& how, const std::string& command) {
    KeyCount keys;
    int toBridge[2];
    int fromBridge[2];
    if (::pipe(toBridge) != 0 || ::pipe(fromBridge) != 0) {
        return 1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toBridge[0], 0);
        ::dup2(fromBridge[1], 1);
        ::close(toBridge[1]);
        ::close(fromBridge[0]);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toBridge[0]);
    ::close(fromBridge[1]);
    const int bridgeIn = toBridge[1];
    const int bridgeOut = fromBridge[0];

    // The bridge's preamble, then ours.
    std::vector<uint8_t> noise;
    const uint8_t* preambleEnd = nullptr;
    while (preambleEnd == nullptr) {
        uint8_t buffer[4096];
        const ssize_t n = ::read(bridgeOut, buffer, sizeof buffer);
        if (n <= 0) {
            return 1;
        }
        noise.insert(noise.end(), buffer, buffer + n);
        const auto found = std::search(noise.begin(), noise.end(), std::begin(BridgePreamble),
                                       std::end(BridgePreamble));
        if (found != noise.end()) {
            preambleEnd = &*found + sizeof BridgePreamble;
        }
    }
    FrameReader fromFar;
    fromFar.Append(preambleEnd, static_cast<size_t>(noise.data() + noise.size() - preambleEnd));
    Write(std::vector<uint8_t>(BridgePreamble, BridgePreamble + sizeof BridgePreamble));

    // The client's hello goes on in this side's version; the answer comes
    // back as the mode says.
    FrameReader fromClient;
    Request hello;
    std::vector<uint8_t> message;
    if (!ReadRequest(fromClient, hello)) {
        return 1;
    }
    const uint32_t clientVersion = hello.version;
    hello.version = ProtocolVersion;
    WriteTo(bridgeIn, Frame(EncodeRequest(hello)));
    Reply greeting;
    if (!ReadFrame(bridgeOut, fromFar, message) ||
        DecodeReply(message.data(), message.size(), greeting) != platform::Status::Success) {
        return 1;
    }
    if (how == "version1") {
        greeting.version = 1;
        greeting.status =
            clientVersion == 1 ? platform::Status::Success : platform::Status::NotSupported;
    } else if (how == "version4") {
        greeting.version = std::min<uint32_t>(clientVersion, 4);
    }
    // The newest kind passed on to the bridge; later ones are refused here.
    const uint32_t newest = how == "version4"                             ? 4
                            : how == "counting" || how == "lose-commit" ? ProtocolVersion
                                                                          : 1;
    std::set<uint32_t> commits; // lose-commit: the ids of requests that commit
    Write(Frame(EncodeReply(greeting)));

    bool clientOpen = true;
    for (;;) {
        while (fromFar.Next(message) == platform::Status::Success) {
            if (message.size() >= 6 &&
                commits.count(static_cast<uint32_t>(message[2] | (message[3] << 8) |
                                                    (message[4] << 16) | (message[5] << 24))) != 0) {
                // The far side has committed; its answer is lost with the
                // connection.
                ::_exit(0);
            }
            keys.Reply(message);
            const char* countFile = std::getenv("FAKE_BRIDGE_COUNT");
            if (how == "counting" && countFile != nullptr) {
                std::ofstream(countFile) << keys.Open() << "\n";
            }
            Write(Frame(message));
        }
        pollfd fds[2] = {{clientOpen ? 0 : -1, POLLIN, 0}, {bridgeOut, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        uint8_t buffer[65536];
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0) {
                clientOpen = false;
                ::close(bridgeIn); // the bridge ends when its input does
            } else {
                fromClient.Append(buffer, static_cast<size_t>(n));
                while (fromClient.Next(message) == platform::Status::Success) {
                    // kind (2 bytes), id (4 bytes; 0: no reply wanted)
                    keys.Request(message);
                    Request decoded;
                    if (how == "lose-commit" &&
                        DecodeRequest(message.data(), message.size(), decoded) ==
                            platform::Status::Success &&
                        (decoded.kind == MessageKind::RegTransaction ||
                         (decoded.kind == MessageKind::RegTransactionPart &&
                          (decoded.flag & PartCommit) != 0))) {
                        commits.insert(decoded.id);
                    }
                    const bool later =
                        message.size() >= 6 &&
                        KindVersion(static_cast<MessageKind>(message[0] | (message[1] << 8))) >
                            newest;
                    if (later) {
                        if ((message[2] | message[3] | message[4] | message[5]) != 0) {
                            Write(Refusal(message));
                        }
                    } else {
                        WriteTo(bridgeIn, Frame(message));
                    }
                }
            }
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::read(bridgeOut, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            fromFar.Append(buffer, static_cast<size_t>(n));
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* mode = std::getenv("FAKE_BRIDGE_MODE");
    const std::string how = mode != nullptr ? mode : "";
    if ((how == "version1" || how == "version4" || how == "refusing" || how == "counting" ||
         how == "lose-commit") &&
        argc > 1) {
        return Relay(how, argv[argc - 1]);
    }
    Write(std::vector<uint8_t>(BridgePreamble, BridgePreamble + sizeof BridgePreamble));
    FrameReader frames;
    Request request;
    if (!ReadRequest(frames, request)) {
        return 1;
    }
    Reply hello;
    hello.kind = MessageKind::Hello;
    hello.id = request.id;
    hello.version = ProtocolVersion;
    hello.computer = u"FAKE";
    hello.user = u"nobody";
    Write(Frame(EncodeReply(hello)));
    if (!ReadRequest(frames, request)) {
        return 1;
    }
    Reply reply;
    reply.kind = request.kind;
    reply.id = request.id;
    if (how == "truncated") {
        std::vector<uint8_t> message = EncodeReply(reply);
        message.pop_back();
        Write(Frame(message));
    } else if (how == "wrongkind") {
        reply.kind = MessageKind::UserEnum;
        Write(Frame(EncodeReply(reply)));
    }
    // Stays until the client ends the session.
    while (ReadRequest(frames, request)) {
    }
    return 0;
}
