#include "platform/Codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "platform/BuildSettings.h"

namespace zentavo::platform {

namespace {

// An iconv descriptor keeps shift state between calls and is not safe to share between
// threads, so every conversion opens its own.
class IconvHandle {
public:
    IconvHandle(const std::string& to, const std::string& from)
        : m_cd(::iconv_open(to.c_str(), from.c_str())) {}
    ~IconvHandle() {
        if (Valid())
            ::iconv_close(m_cd);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Converts the whole input or nothing: a byte sequence that does not decode, a character
// the target lacks, or input cut off inside a character all fail. No transliteration, so
// a round trip never silently changes text.
std::optional<std::string> Convert(const std::string& to, const std::string& from,
                                   std::string_view input) {
    IconvHandle cd(to, from);
    if (!cd.Valid())
        return std::nullopt;
    std::string out;
    if (input.empty())
        return out;

    // iconv's interface takes a non-const input pointer but never writes through it.
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    out.resize(input.size() * 2 + 16);
    size_t used = 0;
    for (;;) {
        char* outPtr = out.data() + used;
        size_t outLeft = out.size() - used;
        const size_t rc = ::iconv(cd.Get(), &in, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno != E2BIG)
            return std::nullopt; // EILSEQ or EINVAL
        out.resize(out.size() * 2);
    }
    // Flush any shift state (stateful code pages).
    for (;;) {
        char* outPtr = out.data() + used;
        size_t outLeft = out.size() - used;
        const size_t rc = ::iconv(cd.Get(), nullptr, nullptr, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno != E2BIG)
            return std::nullopt;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

} // namespace

std::string LegacyCodePage() {
    std::string name = GetBuildSetting(BuildSetting::CodePage);
    return name.empty() ? std::string("GBK") : name;
}

std::optional<std::string> GbkToUtf8(std::string_view bytes) {
    return Convert("UTF-8", LegacyCodePage(), bytes);
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
    // Checked here rather than left to iconv, whose UTF-8 decoder is more lenient in
    // places (for example about encoded surrogates in some versions).
    if (!IsValidUtf8(utf8))
        return std::nullopt;
    return Convert(LegacyCodePage(), "UTF-8", utf8);
}

bool IsValidUtf8(std::string_view bytes) {
    // Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing
    // above U+10FFFF.
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0)
                lo = 0xA0;
            else if (b0 == 0xED)
                hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            if (b0 == 0xF0)
                lo = 0x90;
            else if (b0 == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        if (b1 < lo || b1 > hi)
            return false;
        for (size_t k = 2; k < len; ++k) {
            const auto bk = static_cast<unsigned char>(bytes[i + k]);
            if (bk < 0x80 || bk > 0xBF)
                return false;
        }
        i += len;
    }
    return true;
}

bool HasUtf8Bom(std::string_view bytes) {
    return bytes.substr(0, 3) == "\xEF\xBB\xBF";
}

std::string_view StripUtf8Bom(std::string_view bytes) {
    return HasUtf8Bom(bytes) ? bytes.substr(3) : bytes;
}

std::optional<std::string> DecodeGameText(std::string_view bytes) {
    if (HasUtf8Bom(bytes)) {
        const std::string_view body = StripUtf8Bom(bytes);
        if (!IsValidUtf8(body))
            return std::nullopt;
        return std::string(body);
    }
    return GbkToUtf8(bytes);
}

} // namespace zentavo::platform
