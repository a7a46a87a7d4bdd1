#pragma once

// The one definition of the messages that pass between the manager's clients,
// the manager (platformd) and the control dispatchers of its services.
//
// Both links are SOCK_SEQPACKET sockets, so every message arrives whole. A
// message is a header (magic, version, kind) and then the fields of its kind,
// in the order the structs below list them: numbers as 4 little-endian bytes,
// texts as a 4-byte count of UTF-16 code units and the units themselves (2
// little-endian bytes each), lists as a 4-byte count and the items. A decoder
// accepts a message only when every field is present, within its bounds, and
// nothing follows the last one.

#include "platform/common/Status.h"
#include "platform/scm/ServiceTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::scm {

constexpr uint32_t ProtocolMagic = 0x4D43534B; // "KSCM"
constexpr uint16_t ProtocolVersion = 1;
constexpr size_t MaxMessageBytes = 65536;
constexpr size_t MaxServiceNameUnits = 256;
constexpr size_t MaxTextUnits = 4096;
constexpr size_t MaxArguments = 256;

// The control channel's descriptor number and the service's name, as the
// manager hands them to the program it starts.
constexpr const char* ChannelEnvironment = "PLATFORM_SERVICE_CHANNEL";
constexpr const char* ServiceNameEnvironment = "PLATFORM_SERVICE_NAME";

// <root>/run/scm.sock, where the manager of this computer listens.
std::string ManagerSocketPath();

enum class MessageKind : uint16_t {
    // Client to manager.
    OpenManager = 1,
    CreateService = 2,
    OpenService = 3,
    StartService = 4,
    ControlService = 5,
    QueryStatus = 6,
    QueryConfig = 7,
    DeleteService = 8,
    // Manager to client.
    ReplyStatus = 100,
    ReplyOpened = 101,
    ReplyServiceStatus = 102,
    ReplyConfig = 103,
    // Dispatcher to manager.
    DispatcherHello = 200,
    StatusReport = 201,
    ControlDone = 202,
    // Manager to dispatcher.
    StartParameters = 300,
    Control = 301,
};

// A client's request. Fields on the wire by kind:
//   OpenManager     access
//   CreateService   access, config (name, displayName, serviceType, startType,
//                   errorControl, binaryPath, accountName)
//   OpenService     name, access
//   StartService    name, args
//   ControlService  name, control
//   QueryStatus, QueryConfig, DeleteService   name
struct Request {
    MessageKind kind = MessageKind::OpenManager;
    uint32_t access = 0;              // the access asked for
    uint32_t control = 0;             // the control code
    std::u16string name;              // the service
    ServiceConfig config;             // the registration to create
    std::vector<std::u16string> args; // the start parameters
};

// The manager's answer. Fields on the wire by kind:
//   ReplyStatus         status
//   ReplyOpened         status, granted
//   ReplyServiceStatus  status, record (7 numbers in ServiceStatusRecord order)
//   ReplyConfig         status, config
struct Reply {
    MessageKind kind = MessageKind::ReplyStatus;
    Status status = Status::Success;
    uint32_t granted = 0;       // the access the handle holds
    ServiceStatusRecord record; // the service's status
    ServiceConfig config;       // its registration
};

// A message on a service's control channel. Fields on the wire by kind:
//   DispatcherHello  name (the dispatcher table's service name)
//   StatusReport     record
//   ControlDone      sequence, status
//   StartParameters  name (the registered name), args
//   Control          sequence, control
struct ChannelMessage {
    MessageKind kind = MessageKind::DispatcherHello;
    std::u16string name;
    std::vector<std::u16string> args;
    ServiceStatusRecord record;
    uint32_t sequence = 0; // pairs a ControlDone with its Control
    uint32_t control = 0;
    Status status = Status::Success;
};

std::vector<uint8_t> EncodeRequest(const Request& request);
std::vector<uint8_t> EncodeReply(const Reply& reply);
std::vector<uint8_t> EncodeChannelMessage(const ChannelMessage& message);

// BadFormat for a malformed message, NotSupported for another protocol
// version. The output is filled only on success.
Status DecodeRequest(const std::vector<uint8_t>& bytes, Request& request);
Status DecodeReply(const std::vector<uint8_t>& bytes, Reply& reply);
Status DecodeChannelMessage(const std::vector<uint8_t>& bytes, ChannelMessage& message);

} // namespace platform::scm
