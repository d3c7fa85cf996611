// Message and datagram numbers of the reflector protocol, and its limits.
#pragma once
#include <cstdint>

namespace sim {

// Numbers the messages of the control channel, while the audio channel's datagrams have their own
// numbers in UdpType. Both ends must agree on the values, so an existing one can't be renumbered
// here alone. A new message also needs a case in msg_type_name(), or it is reported as "Unknown".
enum MsgType : uint16_t {
    MSG_HEARTBEAT = 1,
    MSG_PROTO_VER = 5,
    MSG_PROTO_VER_DOWNGRADE = 6,
    MSG_AUTH_CHALLENGE = 10,
    MSG_AUTH_RESPONSE = 11,
    MSG_AUTH_OK = 12,
    MSG_ERROR = 13,
    MSG_START_ENCRYPTION_REQUEST = 14,
    MSG_START_ENCRYPTION = 15,
    MSG_CLIENT_CSR_REQUEST = 16,
    MSG_CLIENT_CSR = 17,
    MSG_CLIENT_CERT = 18,
    MSG_CA_INFO = 19,
    MSG_CA_BUNDLE_REQUEST = 20,
    MSG_CA_BUNDLE_RESPONSE = 21,
    MSG_SERVER_INFO = 100,
    MSG_NODE_JOINED = 102,
    MSG_NODE_LEFT = 103,
    MSG_TALKER_START = 104,
    MSG_TALKER_STOP = 105,
    MSG_SELECT_TG = 106,
    MSG_TG_MONITOR = 107,
    MSG_REQUEST_QSY = 109,
    MSG_NODE_INFO = 111,
    MSG_START_UDP_ENCRYPTION = 114,
};

// A separate number space from MsgType: 102 is an end of over here but NodeJoined there. A number
// has to be read with the enum of its channel, and passing a UdpType to msg_type_name() would give
// a wrong name instead of "Unknown".
enum UdpType : uint16_t {
    UDP_HEARTBEAT = 1,
    UDP_AUDIO = 101,
    UDP_END_OF_OVER = 102,
    UDP_END_OF_OVER_ACK = 103,
};

// 256 * 1024 bytes, which needs more than 16 bits to hold.
constexpr uint32_t kMaxFrameBody = 262144;
constexpr uint16_t kProtoMajor = 3;
constexpr uint16_t kProtoMinor = 0;

// Takes the bare number instead of a MsgType, so a value outside the enum can be passed too. The
// result is a string literal and never null, so callers neither free it nor check it.
inline const char *msg_type_name(uint16_t t) {
    switch (t) {
    case MSG_HEARTBEAT:
        return "Heartbeat";
    case MSG_PROTO_VER:
        return "ProtoVer";
    case MSG_PROTO_VER_DOWNGRADE:
        return "ProtoVerDowngrade";
    case MSG_AUTH_CHALLENGE:
        return "AuthChallenge";
    case MSG_AUTH_RESPONSE:
        return "AuthResponse";
    case MSG_AUTH_OK:
        return "AuthOk";
    case MSG_ERROR:
        return "Error";
    case MSG_START_ENCRYPTION_REQUEST:
        return "StartEncryptionRequest";
    case MSG_START_ENCRYPTION:
        return "StartEncryption";
    case MSG_CLIENT_CSR_REQUEST:
        return "ClientCsrRequest";
    case MSG_CLIENT_CSR:
        return "ClientCsr";
    case MSG_CLIENT_CERT:
        return "ClientCert";
    case MSG_CA_INFO:
        return "CAInfo";
    case MSG_CA_BUNDLE_REQUEST:
        return "CABundleRequest";
    case MSG_CA_BUNDLE_RESPONSE:
        return "CABundleResponse";
    case MSG_SERVER_INFO:
        return "ServerInfo";
    case MSG_NODE_JOINED:
        return "NodeJoined";
    case MSG_NODE_LEFT:
        return "NodeLeft";
    case MSG_TALKER_START:
        return "TalkerStart";
    case MSG_TALKER_STOP:
        return "TalkerStop";
    case MSG_SELECT_TG:
        return "SelectTG";
    case MSG_TG_MONITOR:
        return "TgMonitor";
    case MSG_REQUEST_QSY:
        return "RequestQsy";
    case MSG_NODE_INFO:
        return "NodeInfo";
    case MSG_START_UDP_ENCRYPTION:
        return "StartUdpEncryption";
    default:
        return "Unknown";
    }
}

} // namespace sim
