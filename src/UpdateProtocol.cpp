/*
 * Builds and reads the fixed-size update messages, converts names between UTF-8 and CP949, and
 * maps reply codes to actions and operator texts. A request made by forApp or forPicture becomes
 * 28 bytes in encode, and decode checks such bytes and rebuilds it; putLe32 and getLe32 keep the
 * byte order the same on any host. Nothing here keeps state between calls, and failure comes back
 * as nullopt or a null pointer.
 */
#include "UpdateProtocol.h"

#include <algorithm>
#include <cerrno>

#include <iconv.h>

namespace {

// Lowest byte first: 123456 (0x0001E240) is stored as 40 E2 01 00.
void putLe32(std::uint8_t* out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getLe32(const std::uint8_t* in)
{
    std::uint32_t v = 0;
    // Each byte is widened to unsigned before the shift; left as a promoted int, a top byte of
    // 0x80 or more would run into the sign bit.
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(in[i]) << (8 * i);
    return v;
}

// One conversion descriptor per call: an iconv_t carries state and must not
// be shared between threads.
std::optional<std::string> convert(const char* to, const char* from, std::string_view in)
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return std::nullopt;
    // Only a first guess, since E2BIG doubles it. The extra 8 keeps it above zero for empty input,
    // where doubling would otherwise get nowhere.
    std::string out(in.size() * 2 + 8, '\0');
    char* src = const_cast<char*>(in.data());   // iconv never writes through it
    std::size_t srcLeft = in.size();
    std::size_t done = 0;
    bool ok = true;
    bool flushed = false;
    while (ok && !flushed) {
        // Worked out anew on each pass, because a resize may have moved the buffer.
        char* dst = out.data() + done;
        std::size_t dstLeft = out.size() - done;
        // Once the input is used up, a call without input flushes any shift state.
        const bool flushing = srcLeft == 0;
        const std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &dst, &dstLeft)
                                       : iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Taken before the error check: on E2BIG iconv has already converted part of the input and
        // moved src on, so that output must be kept.
        done = std::size_t(dst - out.data());
        if (r == std::size_t(-1)) {
            if (errno == E2BIG)
                out.resize(out.size() * 2);
            else
                ok = false;   // EILSEQ: invalid input or a character the target lacks; EINVAL: cut-off sequence
        } else if (r != 0) {
            ok = false;       // a character converted irreversibly, i.e. substituted
        } else {
            // Only a successful flush ends the loop; one that ran out of room is repeated in the
            // larger buffer.
            flushed = flushing;
        }
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(done);
    return out;
}

} // namespace

std::optional<std::string> toRegisterCodePage(std::string_view utf8)
{
    return convert("CP949", "UTF-8", utf8);
}

std::optional<std::string> fromRegisterCodePage(std::string_view bytes)
{
    return convert("UTF-8", "CP949", bytes);
}

// The last part is n + 10, so 1 gives 11 and 32 gives 42; the range of n is not checked here.
std::string registerAddress(int n)
{
    return "192.168.0." + std::to_string(n + 10);
}

UpdateRequest UpdateRequest::forApp(std::uint32_t length)
{
    return {REQ_APP_UPGRADE, length, {}};
}

UpdateRequest UpdateRequest::forPicture(std::uint32_t length, std::string_view name)
{
    return {REQ_PICTURE_UPLOAD, length, std::string(name)};
}

// Bytes 1 to 3, and whatever follows the name's NUL, keep the filler value.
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

// Bytes beyond kSize are ignored, and an application request returns without its name field being
// looked at.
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
    // A missing second byte reads as 0.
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

// False also covers codes that are no verdict at all, so it does not by itself mean a failure was
// reported.
bool isSuccessVerdict(std::uint8_t code)
{
    return code == RPL_APP_OK || code == RPL_PICTURE_OK;
}
