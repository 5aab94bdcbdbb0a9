#include "platform/Codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/BuildSettings.h"

namespace zentavo::platform {

namespace {

// An iconv descriptor keeps shift state between calls and is not safe to share between
// threads: a descriptor belongs to one thread and is reset before each use.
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

// Opening a descriptor costs far more than converting one path (a file-by-file update
// converts one per file), so each thread keeps the few pairs it uses, returned in their
// initial shift state. nullptr when the pair cannot be converted.
const IconvHandle* ThreadDescriptor(const std::string& to, const std::string& from) {
    constexpr std::size_t kMostKept = 8;
    thread_local std::vector<std::pair<std::string, std::unique_ptr<IconvHandle>>> kept;
    const std::string key = to + '\n' + from;
    for (const auto& [name, handle] : kept) {
        if (name == key) {
            ::iconv(handle->Get(), nullptr, nullptr, nullptr, nullptr);
            return handle.get();
        }
    }
    auto handle = std::make_unique<IconvHandle>(to, from);
    if (!handle->Valid())
        return nullptr;
    if (kept.size() >= kMostKept)
        kept.erase(kept.begin());
    kept.emplace_back(key, std::move(handle));
    return kept.back().second.get();
}

// Converts `input` with `cd`, appending to `out`, up to the first byte sequence that does
// not decode (EILSEQ) or is cut off by the end of the input (EINVAL). Returns how many input
// bytes were converted; nullopt on any other failure. Works through a fixed buffer, so a text
// with many bad bytes, converted piece by piece, costs no more than its length.
std::optional<std::size_t> ConvertPrefix(iconv_t cd, std::string_view input, std::string& out) {
    // iconv's interface takes a non-const input pointer but never writes through it.
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc != static_cast<std::size_t>(-1) || errno == EILSEQ || errno == EINVAL)
            break;
        if (errno != E2BIG)
            return std::nullopt;
    }
    return input.size() - inLeft;
}

// Writes out any shift state the descriptor still holds (stateful code pages).
bool Flush(iconv_t cd, std::string& out) {
    char buffer[64];
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    return rc != static_cast<std::size_t>(-1);
}

// Converts the whole input or nothing: a byte sequence that does not decode, a character
// the target lacks, or input cut off inside a character all fail. No transliteration, so
// a round trip never silently changes text.
std::optional<std::string> Convert(const std::string& to, const std::string& from,
                                   std::string_view input) {
    const IconvHandle* cd = ThreadDescriptor(to, from);
    if (cd == nullptr)
        return std::nullopt;
    std::string out;
    // At least as long as the input for the code pages in use here: one allocation up front
    // instead of a doubling series that briefly holds two buffers of the text's size.
    out.reserve(input.size());
    const auto converted = ConvertPrefix(cd->Get(), input, out);
    if (!converted || *converted != input.size() || !Flush(cd->Get(), out))
        return std::nullopt;
    return out;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// True when `lead` alone is the start of a longer character in the code page of `cd` (a
// lead byte of a double-byte code page): iconv then asks for more input.
bool IsLeadByte(iconv_t cd, char lead) {
    char in[1] = {lead};
    char* inPtr = in;
    std::size_t inLeft = 1;
    char out[16];
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    const std::size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const bool incomplete = rc == static_cast<std::size_t>(-1) && errno == EINVAL;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return incomplete;
}

// A byte that can stand second in a GBK double-byte character (and in Big5 or Shift-JIS,
// whose trail ranges lie inside this one).
bool CanTrail(unsigned char c) {
    return c >= 0x40 && c != 0x7F && c != 0xFF;
}

} // namespace

std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t i, bool& wellFormed) {
    // Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing
    // above U+10FFFF.
    wellFormed = true;
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80)
        return 1;
    std::size_t len = 0;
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
        wellFormed = false;
        return 1;
    }
    std::size_t k = 1;
    for (; k < len && i + k < bytes.size(); ++k) {
        const auto bk = static_cast<unsigned char>(bytes[i + k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (bk < min || bk > max)
            break;
    }
    wellFormed = k == len;
    return k;
}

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

std::optional<std::string> Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    auto text = Convert("UTF-8", bigEndian ? "UTF-16BE" : "UTF-16LE", bytes);
    if (!text || !IsValidUtf8(*text))
        return std::nullopt;
    return text;
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80)
            continue;                 // continuation byte
        units += (c >= 0xF0) ? 2 : 1; // four-byte sequences need a surrogate pair
    }
    return units;
}

bool IsValidUtf8(std::string_view bytes) {
    bool wellFormed = true;
    for (std::size_t i = 0; i < bytes.size() && wellFormed;)
        i += Utf8SequenceAt(bytes, i, wellFormed);
    return wellFormed;
}

std::string Utf8Replacing(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        bool wellFormed = true;
        const std::size_t len = Utf8SequenceAt(bytes, i, wellFormed);
        if (wellFormed)
            out.append(bytes.substr(i, len));
        else
            out.append(kReplacement);
        i += len;
    }
    return out;
}

std::string GbkToUtf8Replacing(std::string_view bytes) {
    std::string out;
    IconvHandle cd("UTF-8", LegacyCodePage());
    if (!cd.Valid()) {
        // No code page to read with: only ASCII means the same in all of them.
        for (unsigned char c : bytes) {
            if (c < 0x80)
                out += static_cast<char>(c);
            else
                out.append(kReplacement);
        }
        return out;
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto converted = ConvertPrefix(cd.Get(), bytes.substr(at), out);
        if (!converted)
            break;
        at += *converted;
        if (at >= bytes.size())
            break;
        const bool pair = at + 1 < bytes.size() && IsLeadByte(cd.Get(), bytes[at]) &&
                          CanTrail(static_cast<unsigned char>(bytes[at + 1]));
        out.append(kReplacement);
        at += pair ? 2 : 1;
    }
    Flush(cd.Get(), out);
    return out;
}

bool HasUtf8Bom(std::string_view bytes) {
    return bytes.substr(0, 3) == "\xEF\xBB\xBF";
}

std::string_view StripUtf8Bom(std::string_view bytes) {
    return HasUtf8Bom(bytes) ? bytes.substr(3) : bytes;
}

std::string DecodeGameText(std::string_view bytes) {
    if (HasUtf8Bom(bytes))
        return Utf8Replacing(StripUtf8Bom(bytes));
    if (auto legacy = GbkToUtf8(bytes))
        return std::move(*legacy);
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return GbkToUtf8Replacing(bytes);
}

} // namespace zentavo::platform
