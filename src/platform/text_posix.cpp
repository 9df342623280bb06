// POSIX text layer: the ANSI code page through iconv, and a printf-style
// formatter that writes UTF-16 (the C library has none for char16_t).
#if !defined(_WIN32)

#include "platform.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include <iconv.h>

namespace qorvend::platform {
namespace {

static_assert(std::is_same_v<qvchar, char16_t>, "qvchar is UTF-16 on POSIX");

// UTF-16 in the machine's byte order, so iconv's output can be read as
// char16_t directly. The names with an explicit order never write a BOM.
constexpr const char* kUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacementUnit = 0xFFFD;
constexpr char16_t kReplacementForAnsi = u'?';

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// An iconv descriptor, opened on demand. A descriptor carries conversion
// state, so each conversion owns one and none is shared between threads.
class Iconv {
public:
    Iconv() = default;
    Iconv(const char* to, const char* from) { open(to, from); }
    ~Iconv() {
        if (isOpen()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool open(const char* to, const char* from) {
        cd_ = iconv_open(to, from);
        return isOpen();
    }
    bool isOpen() const { return cd_ != kClosed; }
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

    // iconv(3); the input is never written, whatever its prototype says.
    size_t convert(const char** in, size_t* inLeft, char** out, size_t* outLeft) {
        return iconv(cd_, const_cast<char**>(in), inLeft, out, outLeft);
    }
    // Ends the text: a stateful target gets its return-to-initial sequence.
    size_t finish(char** out, size_t* outLeft) {
        return iconv(cd_, nullptr, nullptr, out, outLeft);
    }

private:
    static inline const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);
    iconv_t cd_ = kClosed;
};

struct AnsiCodePage {
    char name[64] = "UTF-8";
    // Every unit below 0x80 converts to itself, alone and in both directions,
    // so ASCII text can skip iconv.
    bool asciiIdentity = false;
};

bool asciiConvertsToItself(const char* name) {
    Iconv decode(kUtf16, name);
    Iconv encode(name, kUtf16);
    if (!decode.isOpen() || !encode.isOpen()) return false;
    for (int c = 0; c < 0x80; ++c) {
        const char byte = static_cast<char>(c);
        const char16_t unit = static_cast<char16_t>(c);

        char16_t wide[4];
        const char* in = &byte;
        size_t inLeft = 1;
        char* out = reinterpret_cast<char*>(wide);
        size_t outLeft = sizeof wide;
        decode.reset();
        if (decode.convert(&in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) ||
            decode.finish(&out, &outLeft) == static_cast<size_t>(-1) ||
            sizeof wide - outLeft != sizeof(char16_t) || wide[0] != unit) {
            return false;
        }

        char narrow[8];
        in = reinterpret_cast<const char*>(&unit);
        inLeft = sizeof unit;
        out = narrow;
        outLeft = sizeof narrow;
        encode.reset();
        if (encode.convert(&in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) ||
            encode.finish(&out, &outLeft) == static_cast<size_t>(-1) ||
            sizeof narrow - outLeft != 1 || narrow[0] != byte) {
            return false;
        }
    }
    return true;
}

AnsiCodePage loadAnsiCodePage() {
    AnsiCodePage cp;
    // QORVEND_ANSI_CODEPAGE names an iconv code page. Unset, empty, too long
    // or unknown to iconv (in either direction) leaves UTF-8. Names with iconv
    // options ("//IGNORE", "//TRANSLIT") are not taken either: they would
    // change how unconvertible text is replaced.
    const char* env = std::getenv("QORVEND_ANSI_CODEPAGE");
    if (env != nullptr && *env != '\0' && std::strlen(env) < sizeof cp.name &&
        std::strchr(env, '/') == nullptr) {
        Iconv decode(kUtf16, env);
        Iconv encode(env, kUtf16);
        if (decode.isOpen() && encode.isOpen()) {
            std::memcpy(cp.name, env, std::strlen(env) + 1);
        }
    }
    cp.asciiIdentity = asciiConvertsToItself(cp.name);
    return cp;
}

// Read once per process, as Windows fixes the ANSI code page at start.
const AnsiCodePage& ansiCodePage() {
    static const AnsiCodePage cp = loadAnsiCodePage();
    return cp;
}

// Streams text between the ANSI code page (units of char) and UTF-16 (units
// of char16_t) through iconv. Input that is invalid or has no equivalent in
// the target becomes U+FFFD (to UTF-16) or '?' (to ANSI), one replacement per
// unconvertible input unit (a pair of surrogates counts as two units), and an
// incomplete character at the end of the text as one replacement.
template <class In, class Out>
class Converter {
public:
    Converter() {
        const AnsiCodePage& cp = ansiCodePage();
        asciiFast_ = cp.asciiIdentity;
        if constexpr (std::is_same_v<In, char>) {
            to_ = kUtf16;
            from_ = cp.name;
        } else {
            to_ = cp.name;
            from_ = kUtf16;
        }
    }

    // Converts in[0, len) and hands each output unit to sink(unit), which
    // returns false to stop the conversion (then `stopped` is set). `last`
    // says the text ends with this input; otherwise an incomplete character
    // at the end stays unconsumed for the next call. Returns the number of
    // input units consumed.
    template <class Sink>
    size_t feed(const In* in, size_t len, bool last, Sink&& sink, bool& stopped) {
        stopped = false;
        size_t done = 0;
        if (!cd_.isOpen() && asciiFast_) {
            // Until the first non-ASCII unit, iconv is not needed. Once it is
            // open it keeps the text, because it may hold state.
            for (; done < len && static_cast<std::make_unsigned_t<In>>(in[done]) < 0x80; ++done) {
                if (!sink(static_cast<Out>(in[done]))) {
                    stopped = true;
                    return done;
                }
            }
            if (done == len) return done;
        }
        if (!cd_.isOpen() && !failed_ && !cd_.open(to_, from_)) failed_ = true;
        if (failed_) return done + feedWithoutIconv(in + done, len - done, sink, stopped);
        return done + feedIconv(in + done, len - done, last, sink, stopped);
    }

private:
    template <class Sink>
    size_t feedIconv(const In* in, size_t len, bool last, Sink& sink, bool& stopped) {
        const char* ip = reinterpret_cast<const char*>(in);
        size_t inLeft = len * sizeof(In);
        for (;;) {
            Out chunk[128];
            char* op = reinterpret_cast<char*>(chunk);
            size_t outLeft = sizeof chunk;
            const size_t r = cd_.convert(&ip, &inLeft, &op, &outLeft);
            const int error = r == static_cast<size_t>(-1) ? errno : 0;
            if (!drain(chunk, sizeof chunk - outLeft, sink, stopped)) return 0;
            if (error == 0) break;
            if (error == E2BIG) continue;
            if (error == EINVAL && !last) break;  // the rest comes with the next call
            // EILSEQ: skip one input unit. EINVAL at the end: the rest is one
            // incomplete character. Anything else: give up on the rest.
            const size_t skip = error == EILSEQ ? sizeof(In) : inLeft;
            if (!replace(sink, stopped)) return 0;
            ip += skip;
            inLeft -= skip;
            if (inLeft == 0) break;
        }
        if (last) {
            for (;;) {
                Out chunk[16];
                char* op = reinterpret_cast<char*>(chunk);
                size_t outLeft = sizeof chunk;
                const size_t r = cd_.finish(&op, &outLeft);
                if (!drain(chunk, sizeof chunk - outLeft, sink, stopped)) return 0;
                if (r != static_cast<size_t>(-1) || errno != E2BIG) break;
            }
        }
        return len - inLeft / sizeof(In);
    }

    // Only when iconv cannot be opened at all (out of descriptors or memory):
    // ASCII passes, everything else is replaced.
    template <class Sink>
    size_t feedWithoutIconv(const In* in, size_t len, Sink& sink, bool& stopped) {
        for (size_t i = 0; i < len; ++i) {
            const auto u = static_cast<std::make_unsigned_t<In>>(in[i]);
            const bool ok = u < 0x80 ? sink(static_cast<Out>(u)) : sink(fallbackReplacement());
            if (!ok) {
                stopped = true;
                return i;
            }
        }
        return len;
    }

    template <class Sink>
    static bool drain(const Out* chunk, size_t bytes, Sink& sink, bool& stopped) {
        for (size_t i = 0; i < bytes / sizeof(Out); ++i) {
            if (!sink(chunk[i])) {
                stopped = true;
                return false;
            }
        }
        return true;
    }

    static Out fallbackReplacement() {
        if constexpr (std::is_same_v<Out, char16_t>) {
            return kReplacementUnit;
        } else {
            return '?';
        }
    }

    template <class Sink>
    bool replace(Sink& sink, bool& stopped) {
        if constexpr (std::is_same_v<Out, char16_t>) {
            if (sink(kReplacementUnit)) return true;
            stopped = true;
            return false;
        } else {
            // The '?' goes through the converter too, so that a stateful
            // target (one with shift sequences) stays consistent.
            const char* ip = reinterpret_cast<const char*>(&kReplacementForAnsi);
            size_t inLeft = sizeof kReplacementForAnsi;
            char chunk[16];
            char* op = chunk;
            size_t outLeft = sizeof chunk;
            if (cd_.convert(&ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1)) {
                op = chunk;
                outLeft = sizeof chunk - 1;
                chunk[0] = '?';
            }
            return drain(chunk, sizeof chunk - outLeft, sink, stopped);
        }
    }

    Iconv cd_;
    const char* to_ = nullptr;
    const char* from_ = nullptr;
    bool asciiFast_ = false;
    bool failed_ = false;
};

// Collects converted units into the caller's buffer, or only counts them when
// there is none. Stops when the buffer is full or the count leaves int.
template <class Unit>
struct BufferSink {
    Unit* dst;
    size_t cap;
    size_t count = 0;

    bool operator()(Unit u) {
        if (dst != nullptr) {
            if (count == cap) return false;
            dst[count] = u;
        }
        return ++count <= static_cast<size_t>(INT_MAX);
    }
};

// The MultiByteToWideChar / WideCharToMultiByte contract for both directions.
template <class In, class Out>
int convertBuffer(const In* src, int srcLen, Out* dst, int dstCap) {
    if (src == nullptr || srcLen == 0 || dstCap < 0) return 0;
    const size_t len = srcLen < 0 ? std::char_traits<In>::length(src) + 1
                                  : static_cast<size_t>(srcLen);
    Out* const out = dstCap > 0 ? dst : nullptr;
    // An ASCII start converts to itself where the code page keeps ASCII: in
    // one pass, without the unit-by-unit converter; only the rest goes there.
    size_t done = 0;
    if (ansiCodePage().asciiIdentity) {
        const size_t room = std::min<size_t>(out != nullptr ? static_cast<size_t>(dstCap) : len, INT_MAX);
        const size_t scan = std::min(len, room);
        // Eight bytes at a time, then unit by unit up to the first non-ASCII one.
        constexpr uint64_t kNotAscii = sizeof(In) == 1 ? 0x8080808080808080u : 0xFF80FF80FF80FF80u;
        constexpr size_t kWordUnits = sizeof(uint64_t) / sizeof(In);
        for (uint64_t word; done + kWordUnits <= scan; done += kWordUnits) {
            std::memcpy(&word, src + done, sizeof word);
            if ((word & kNotAscii) != 0) break;
        }
        while (done < scan && static_cast<std::make_unsigned_t<In>>(src[done]) < 0x80) ++done;
        if (out != nullptr) {
            for (size_t i = 0; i < done; ++i) out[i] = static_cast<Out>(src[i]);
        }
        if (done == len) return static_cast<int>(done);
    }
    BufferSink<Out> sink{out, static_cast<size_t>(dstCap), done};
    Converter<In, Out> converter;
    bool stopped = false;
    converter.feed(src + done, len - done, true, sink, stopped);
    return stopped ? 0 : static_cast<int>(sink.count);
}

// --- formatWide -----------------------------------------------------------

// The formatter's output: writes what fits before the terminator's place and
// counts everything.
class WideOut {
public:
    WideOut(qvchar* dst, size_t cap)
        : dst_(cap > 0 ? dst : nullptr), room_(dst != nullptr && cap > 0 ? cap - 1 : 0) {}

    void put(qvchar u) {
        if (n_ < room_) dst_[n_] = u;
        ++n_;
    }
    void fill(qvchar u, uint64_t count) {
        for (uint64_t i = n_; i < room_ && i - n_ < count; ++i) dst_[i] = u;
        n_ += count;
    }
    // snprintf's text; bytes are taken as they are (it writes ASCII in the C
    // locale, and this library never changes the locale).
    void putNarrow(const char* s, size_t len) {
        for (size_t i = 0; i < len; ++i) put(static_cast<unsigned char>(s[i]));
    }
    void terminate() {
        if (dst_ != nullptr) dst_[std::min(n_, room_)] = 0;
    }
    uint64_t count() const { return n_; }

private:
    qvchar* dst_;
    uint64_t room_;
    uint64_t n_ = 0;
};

enum class Length { none, hh, h, l, ll, j, z, t, L };

struct FormatItem {
    bool minus = false;
    bool plus = false;
    bool space = false;
    bool hash = false;
    bool zero = false;
    uint64_t width = 0;
    bool hasPrecision = false;
    uint64_t precision = 0;
    Length length = Length::none;
    char conversion = 0;
};

// Writes a number formatted by snprintf: text[0, lead) is the sign and the
// 0x prefix, text[lead, len) the digits. Zeros from the precision and the
// padding to the width are ours, so a large width never needs a buffer.
void putNumber(WideOut& out, const FormatItem& item, const char* text, size_t lead, size_t len,
               uint64_t precisionZeros, bool zeroPadding) {
    const uint64_t body = len + precisionZeros;
    const uint64_t pad = item.width > body ? item.width - body : 0;
    if (item.minus) {
        out.putNarrow(text, lead);
        out.fill(u'0', precisionZeros);
        out.putNarrow(text + lead, len - lead);
        out.fill(u' ', pad);
    } else if (item.zero && zeroPadding) {
        out.putNarrow(text, lead);
        out.fill(u'0', precisionZeros + pad);
        out.putNarrow(text + lead, len - lead);
    } else {
        out.fill(u' ', pad);
        out.putNarrow(text, lead);
        out.fill(u'0', precisionZeros);
        out.putNarrow(text + lead, len - lead);
    }
}

size_t signLength(const char* text) {
    return (text[0] == '+' || text[0] == '-' || text[0] == ' ') ? 1 : 0;
}

// d i u o x X. snprintf writes sign, prefix and digits of the value widened
// to intmax_t; the precision is applied here.
bool putInteger(WideOut& out, const FormatItem& item, bool isSigned, intmax_t sv, uintmax_t uv) {
    char format[8];
    char* f = format;
    *f++ = '%';
    if (item.plus) *f++ = '+';
    if (item.space) *f++ = ' ';
    if (item.hash) *f++ = '#';
    *f++ = 'j';
    *f++ = item.conversion;
    *f = '\0';
    char text[48];  // at most 22 octal digits and a sign
    const int n = isSigned ? std::snprintf(text, sizeof text, format, sv)
                           : std::snprintf(text, sizeof text, format, uv);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return false;

    const bool isZero = isSigned ? sv == 0 : uv == 0;
    size_t lead = signLength(text);
    if ((item.conversion == 'x' || item.conversion == 'X') && item.hash && !isZero) lead = 2;
    size_t len = static_cast<size_t>(n);
    // A zero precision prints no digits for zero, except the 0 that # asks of %o.
    if (item.hasPrecision && item.precision == 0 && isZero &&
        !(item.conversion == 'o' && item.hash)) {
        len = lead;
    }
    const uint64_t digits = len - lead;
    const uint64_t zeros =
        item.hasPrecision && item.precision > digits ? item.precision - digits : 0;
    putNumber(out, item, text, lead, len, zeros, !item.hasPrecision);
    return true;
}

// e E f F g G a A. The text can be long (a large precision, %f of a large
// value); past the local buffer it takes one allocation of exactly its size.
template <class Float>
bool putFloat(WideOut& out, const FormatItem& item, Float value) {
    char format[48];
    char* f = format;
    *f++ = '%';
    if (item.plus) *f++ = '+';
    if (item.space) *f++ = ' ';
    if (item.hash) *f++ = '#';
    if (item.hasPrecision) {
        f += std::snprintf(f, 24, ".%llu", static_cast<unsigned long long>(item.precision));
    }
    if constexpr (std::is_same_v<Float, long double>) *f++ = 'L';
    *f++ = item.conversion;
    *f = '\0';

    char local[512];
    const int n = std::snprintf(local, sizeof local, format, value);
    if (n < 0) return false;
    const char* text = local;
    std::unique_ptr<char[]> large;
    if (static_cast<size_t>(n) >= sizeof local) {
        large.reset(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
        if (!large || std::snprintf(large.get(), static_cast<size_t>(n) + 1, format, value) != n) {
            return false;
        }
        text = large.get();
    }

    size_t lead = signLength(text);
    if ((item.conversion == 'a' || item.conversion == 'A') && text[lead] == '0' &&
        (text[lead + 1] == 'x' || text[lead + 1] == 'X')) {
        lead += 2;
    }
    putNumber(out, item, text, lead, static_cast<size_t>(n), 0, std::isfinite(value));
    return true;
}

// Writes `count` units padded to the width with spaces.
void putPaddedUnits(WideOut& out, const FormatItem& item, const qvchar* units, size_t count) {
    const uint64_t pad = item.width > count ? item.width - count : 0;
    if (!item.minus) out.fill(u' ', pad);
    for (size_t i = 0; i < count; ++i) out.put(units[i]);
    if (item.minus) out.fill(u' ', pad);
}

// %ls: a UTF-16 string, at most `precision` units, never the first half of a
// pair alone. With a precision, nothing past those units is read.
void putWideString(WideOut& out, const FormatItem& item, const qvchar* s) {
    if (s == nullptr) s = u"(null)";
    size_t n = 0;
    if (item.hasPrecision) {
        while (n < item.precision && s[n] != 0) ++n;
        if (n == item.precision && n > 0 && isHighSurrogate(s[n - 1])) --n;
    } else {
        n = std::char_traits<char16_t>::length(s);
    }
    putPaddedUnits(out, item, s, n);
}

// Converts the narrow zero-terminated `s` through the ANSI code page and hands
// at most `limit` units to put(unit), never the first half of a pair alone.
// It reads in blocks no longer than the number of units still wanted (a byte
// gives at most one unit), so with a limit it reads no byte beyond the
// characters it converts, as C reads a %s argument with a precision.
template <class Put>
uint64_t convertAnsiString(const char* s, uint64_t limit, Put&& put) {
    Converter<char, char16_t> converter;
    uint64_t produced = 0;
    auto sink = [&](char16_t u) {
        if (produced == limit || (isHighSurrogate(u) && limit - produced < 2)) return false;
        put(u);
        ++produced;
        return true;
    };
    constexpr uint64_t kBlock = 256;
    size_t pos = 0;  // converted up to here
    size_t end = 0;  // known free of the terminator up to here
    bool last = false;
    for (;;) {
        if (!last) {
            const size_t want = static_cast<size_t>(std::min(kBlock, limit - produced));
            if (want == 0) break;
            const size_t got = strnlen(s + end, want);
            end += got;
            last = got < want;
        }
        bool stopped = false;
        pos += converter.feed(s + pos, end - pos, last, sink, stopped);
        if (stopped || last) break;
    }
    return produced;
}

// %s: a narrow string through the ANSI code page. Right-aligned text needs
// its length before it is written, which takes a counting pass first.
void putAnsiString(WideOut& out, const FormatItem& item, const char* s) {
    if (s == nullptr) {
        putWideString(out, item, nullptr);
        return;
    }
    const uint64_t limit = item.hasPrecision ? item.precision : UINT64_MAX;
    auto put = [&](char16_t u) { out.put(u); };
    if (item.width > 0 && !item.minus) {
        const uint64_t count = convertAnsiString(s, limit, [](char16_t) {});
        out.fill(u' ', item.width > count ? item.width - count : 0);
        convertAnsiString(s, count, put);
    } else {
        const uint64_t count = convertAnsiString(s, limit, put);
        out.fill(u' ', item.width > count ? item.width - count : 0);
    }
}

// %c: one byte through the ANSI code page.
void putAnsiChar(WideOut& out, const FormatItem& item, char byte) {
    qvchar units[4];
    size_t n = 0;
    Converter<char, char16_t> converter;
    bool stopped = false;
    converter.feed(&byte, 1, true,
                   [&](char16_t u) {
                       if (n == std::size(units)) return false;
                       units[n++] = u;
                       return true;
                   },
                   stopped);
    putPaddedUnits(out, item, units, n);
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number; false when it does not fit an int.
bool readNumber(const qvchar*& f, uint64_t& value) {
    value = 0;
    for (; isDigit(*f); ++f) {
        value = value * 10 + static_cast<uint64_t>(*f - u'0');
        if (value > static_cast<uint64_t>(INT_MAX)) return false;
    }
    return true;
}

intmax_t readSigned(Length length, va_list* ap) {
    switch (length) {
        case Length::hh: return static_cast<signed char>(va_arg(*ap, int));
        case Length::h: return static_cast<short>(va_arg(*ap, int));
        case Length::l: return va_arg(*ap, long);
        case Length::ll: return va_arg(*ap, long long);
        case Length::j: return va_arg(*ap, intmax_t);
        case Length::z: return va_arg(*ap, std::make_signed_t<size_t>);
        case Length::t: return va_arg(*ap, ptrdiff_t);
        default: return va_arg(*ap, int);
    }
}

uintmax_t readUnsigned(Length length, va_list* ap) {
    switch (length) {
        case Length::hh: return static_cast<unsigned char>(va_arg(*ap, unsigned));
        case Length::h: return static_cast<unsigned short>(va_arg(*ap, unsigned));
        case Length::l: return va_arg(*ap, unsigned long);
        case Length::ll: return va_arg(*ap, unsigned long long);
        case Length::j: return va_arg(*ap, uintmax_t);
        case Length::z: return va_arg(*ap, size_t);
        case Length::t: return va_arg(*ap, std::make_unsigned_t<ptrdiff_t>);
        default: return va_arg(*ap, unsigned);
    }
}

// Parses one conversion after its '%' and writes it. False refuses the
// format (%n, an unknown conversion or length, a number too large).
// Arguments are read only here, from the one va_list the caller owns.
bool formatConversion(WideOut& out, const qvchar*& f, va_list* ap) {
    FormatItem item;
    for (;; ++f) {
        if (*f == u'-') item.minus = true;
        else if (*f == u'+') item.plus = true;
        else if (*f == u' ') item.space = true;
        else if (*f == u'#') item.hash = true;
        else if (*f == u'0') item.zero = true;
        else break;
    }
    if (*f == u'*') {
        ++f;
        const int w = va_arg(*ap, int);
        if (w < 0) {
            item.minus = true;
            item.width = static_cast<uint64_t>(-static_cast<int64_t>(w));
        } else {
            item.width = static_cast<uint64_t>(w);
        }
    } else if (!readNumber(f, item.width)) {
        return false;
    }
    if (*f == u'.') {
        ++f;
        if (*f == u'*') {
            ++f;
            const int p = va_arg(*ap, int);
            item.hasPrecision = p >= 0;  // a negative precision is taken as none
            item.precision = item.hasPrecision ? static_cast<uint64_t>(p) : 0;
        } else {
            item.hasPrecision = true;
            if (!readNumber(f, item.precision)) return false;
        }
    }
    switch (*f) {
        case u'h':
            item.length = f[1] == u'h' ? Length::hh : Length::h;
            f += item.length == Length::hh ? 2 : 1;
            break;
        case u'l':
            item.length = f[1] == u'l' ? Length::ll : Length::l;
            f += item.length == Length::ll ? 2 : 1;
            break;
        case u'j': item.length = Length::j; ++f; break;
        case u'z': item.length = Length::z; ++f; break;
        case u't': item.length = Length::t; ++f; break;
        case u'L': item.length = Length::L; ++f; break;
        default: break;
    }

    const char16_t c = *f;
    if (c == 0) return false;  // the format ends inside a conversion
    ++f;
    item.conversion = static_cast<char>(c);
    const Length len = item.length;
    const bool integerLength = len != Length::L;
    switch (c) {
        case u'd':
        case u'i':
            if (!integerLength) return false;
            item.conversion = 'd';
            item.hash = false;
            return putInteger(out, item, true, readSigned(len, ap), 0);
        case u'u':
        case u'o':
        case u'x':
        case u'X':
            if (!integerLength) return false;
            if (c == u'u') item.hash = false;
            item.plus = item.space = false;  // only signed conversions take a sign
            return putInteger(out, item, false, 0, readUnsigned(len, ap));
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            if (len == Length::L) return putFloat(out, item, va_arg(*ap, long double));
            if (len != Length::none && len != Length::l) return false;
            return putFloat(out, item, va_arg(*ap, double));
        case u'c':
            item.hasPrecision = false;
            if (len == Length::l) {
                const qvchar unit = static_cast<qvchar>(va_arg(*ap, int));
                putPaddedUnits(out, item, &unit, 1);
                return true;
            }
            if (len != Length::none) return false;
            putAnsiChar(out, item, static_cast<char>(va_arg(*ap, int)));
            return true;
        case u's':
            if (len == Length::l) {
                putWideString(out, item, va_arg(*ap, const qvchar*));
                return true;
            }
            if (len != Length::none) return false;
            putAnsiString(out, item, va_arg(*ap, const char*));
            return true;
        case u'p': {
            if (len != Length::none) return false;
            char text[32];
            const int n = std::snprintf(text, sizeof text, "%p", va_arg(*ap, void*));
            if (n < 0 || static_cast<size_t>(n) >= sizeof text) return false;
            putNumber(out, item, text, 0, static_cast<size_t>(n), 0, false);
            return true;
        }
        case u'%':
            out.put(u'%');
            return true;
        default:  // %n and anything unknown
            return false;
    }
}

}  // namespace

int ansiToWide(const char* src, int srcLen, qvchar* dst, int dstCap) {
    return convertBuffer<char, char16_t>(src, srcLen, dst, dstCap);
}

int wideToAnsi(const qvchar* src, int srcLen, char* dst, int dstCap) {
    return convertBuffer<char16_t, char>(src, srcLen, dst, dstCap);
}

int ansiWholeLength(const char* src, int len) {
    if (src == nullptr || len <= 0) return 0;
    // The converter, told that more text follows, leaves an incomplete
    // character at the end unconsumed; what it consumed is whole.
    BufferSink<char16_t> counter{nullptr, 0};
    Converter<char, char16_t> converter;
    bool stopped = false;
    const size_t consumed = converter.feed(src, static_cast<size_t>(len), false, counter, stopped);
    return static_cast<int>(consumed);
}

int formatWide(qvchar* dst, size_t cap, const qvchar* format, va_list args) {
    WideOut out(dst, cap);
    bool ok = format != nullptr;
    if (ok) {
        va_list ap;
        va_copy(ap, args);
        for (const qvchar* f = format; ok && *f != 0;) {
            if (*f != u'%') {
                out.put(*f++);
            } else {
                ++f;
                ok = formatConversion(out, f, &ap);
            }
        }
        va_end(ap);
    }
    out.terminate();
    if (!ok || out.count() > static_cast<uint64_t>(INT_MAX)) return -1;
    return static_cast<int>(out.count());
}

}  // namespace qorvend::platform

#endif  // !defined(_WIN32)
