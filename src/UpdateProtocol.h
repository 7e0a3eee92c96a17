// The wire protocol between the tool and a register's update service.
// Shared by the tool and the register simulator; needs no UI and no sockets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Byte order: every multi-byte number on the wire is little-endian.
// Text travels as 8-bit characters, NUL-terminated.

constexpr std::uint16_t UPDATE_PORT = 2001;

// A shop's registers are numbered 1 to 32; register n listens at
// 192.168.0.(n+10).
constexpr int FIRST_REGISTER = 1;
constexpr int LAST_REGISTER = 32;
constexpr bool isRegisterNumber(long long n) { return n >= FIRST_REGISTER && n <= LAST_REGISTER; }
std::string registerAddress(int n);

constexpr std::uint8_t REQ_APP_UPGRADE = 0x21;
constexpr std::uint8_t REQ_PICTURE_UPLOAD = 0x31;
constexpr std::uint8_t DATA_START = 0x22;       // sent alone, right before the file data
constexpr std::size_t BLOCK_SIZE = 1024;        // the tool hands the file over in pieces of at most this
constexpr int START_PAUSE_MS = 500;             // silence between DATA_START and the first data byte
constexpr std::uint8_t FILLER = 0xCC;

enum ReplyCode : std::uint8_t {
    RPL_SEND_APP = 0x11,
    RPL_SEND_PICTURE = 0x12,
    RPL_APP_OK = 0x15,
    RPL_APP_FAIL = 0x16,
    RPL_PICTURE_OK = 0x17,
    RPL_PICTURE_FAIL = 0x18,
};

struct UpdateRequest {
    static constexpr std::size_t kSize = 28;
    static constexpr std::size_t kLengthOffset = 4;
    static constexpr std::size_t kNameOffset = 8;
    static constexpr std::size_t kNameField = 20;
    static constexpr std::size_t kMaxName = kNameField - 1;   // room for the NUL

    std::uint8_t kind = REQ_APP_UPGRADE;
    std::uint32_t length = 0;
    std::string name;   // picture only; at most kMaxName bytes travel

    static UpdateRequest forApp(std::uint32_t length);
    static UpdateRequest forPicture(std::uint32_t length, std::string_view name);

    // Longer names are cut to kMaxName bytes: the copy never leaves the field.
    std::array<std::uint8_t, kSize> encode() const;
    // Fails on fewer than kSize bytes, an unknown kind, or a picture name
    // that is empty or has no NUL inside its field.
    static std::optional<UpdateRequest> decode(std::span<const std::uint8_t> bytes);

    bool operator==(const UpdateRequest&) const = default;
};

struct UpdateReply {
    static constexpr std::size_t kSize = 2;
    std::uint8_t code = 0;
    std::uint8_t extra = 0;   // never examined by the tool

    std::array<std::uint8_t, kSize> encode() const { return {code, extra}; }
    // The tool acts on the first byte alone, so one byte is enough to decode.
    static std::optional<UpdateReply> decode(std::span<const std::uint8_t> bytes);
};

// Picture names travel in the register's code page, 949 (Korean).
// Both directions are strict: no substitute characters, no transliteration.
std::optional<std::string> toRegisterCodePage(std::string_view utf8);    // nullopt: not valid UTF-8, or a character CP949 lacks
std::optional<std::string> fromRegisterCodePage(std::string_view bytes); // UTF-8; nullopt: not valid CP949

// What a reply code asks of the tool.
enum class ReplyAction { None, SendApp, SendPicture, Verdict };
ReplyAction actionOf(std::uint8_t code);
// The operator's text for a verdict code, or nullptr when the code is no verdict.
const char* verdictText(std::uint8_t code);
bool isSuccessVerdict(std::uint8_t code);
