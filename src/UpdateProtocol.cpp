#include "UpdateProtocol.h"

#include <algorithm>

namespace {

void putLe32(std::uint8_t* out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getLe32(const std::uint8_t* in)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(in[i]) << (8 * i);
    return v;
}

} // namespace

UpdateRequest UpdateRequest::forApp(std::uint32_t length)
{
    return {REQ_APP_UPGRADE, length, {}};
}

UpdateRequest UpdateRequest::forPicture(std::uint32_t length, std::string_view name)
{
    return {REQ_PICTURE_UPLOAD, length, std::string(name)};
}

std::array<std::uint8_t, UpdateRequest::kSize> UpdateRequest::encode() const
{
    std::array<std::uint8_t, kSize> out;
    out.fill(FILLER);
    out[0] = kind;
    putLe32(&out[kLengthOffset], length);
    if (kind != REQ_APP_UPGRADE) {
        // An application request carries no name, whatever the caller set.
        const std::size_t n = std::min(name.size(), kMaxName);
        std::copy_n(name.begin(), n, out.begin() + kNameOffset);
        out[kNameOffset + n] = 0;
    }
    return out;
}

std::optional<UpdateRequest> UpdateRequest::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kSize)
        return std::nullopt;
    UpdateRequest r;
    r.kind = bytes[0];
    r.length = getLe32(&bytes[kLengthOffset]);
    if (r.kind == REQ_APP_UPGRADE)
        return r;
    if (r.kind != REQ_PICTURE_UPLOAD)
        return std::nullopt;
    const auto field = bytes.subspan(kNameOffset, kNameField);
    const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
    if (nul == field.end() || nul == field.begin())
        return std::nullopt;
    r.name.assign(field.begin(), nul);
    return r;
}

std::optional<UpdateReply> UpdateReply::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return std::nullopt;
    return UpdateReply{bytes[0], bytes.size() > 1 ? bytes[1] : std::uint8_t{0}};
}

ReplyAction actionOf(std::uint8_t code)
{
    switch (code) {
    case RPL_SEND_APP: return ReplyAction::SendApp;
    case RPL_SEND_PICTURE: return ReplyAction::SendPicture;
    case RPL_APP_OK:
    case RPL_APP_FAIL:
    case RPL_PICTURE_OK:
    case RPL_PICTURE_FAIL: return ReplyAction::Verdict;
    default: return ReplyAction::None;   // 0x13, 0x14 and everything unknown
    }
}

const char* verdictText(std::uint8_t code)
{
    switch (code) {
    case RPL_APP_OK: return "APP Upgrade OK";
    case RPL_APP_FAIL: return "App Upgrade FAIL";
    case RPL_PICTURE_OK: return "Image File upload OK";
    case RPL_PICTURE_FAIL: return "Image File upload FAIL";
    default: return nullptr;
    }
}

bool isSuccessVerdict(std::uint8_t code)
{
    return code == RPL_APP_OK || code == RPL_PICTURE_OK;
}
