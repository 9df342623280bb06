#include "bindings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/unicode.h"

namespace qvdbcgen {

namespace {

// ---------------------------------------------------------------------------
// The object table

struct TableRow {
    const char* name;
    bool longRecord;
    std::vector<int> widths;
};

#define QVD_UNPAREN(...) __VA_ARGS__
#define QVD_RECORD_SHORT false
#define QVD_RECORD_LONG true

const TableRow kCatalogue[] = {
#define QV_NETWORK(id, name)
#define QV_DB_MESSAGE(name, record, widths) {#name, QVD_RECORD_##record, {QVD_UNPAREN widths}},
#define QV_TX_MESSAGE(name)
#include "qorvend/object_table.inc"
};

const char* const kNetworkIdentifiers[] = {
#define QV_NETWORK(id, name) #id,
#define QV_DB_MESSAGE(name, record, widths)
#define QV_TX_MESSAGE(name)
#include "qorvend/object_table.inc"
};

// The text of the library's public headers (but the catalogue's, which this
// program writes), for the names they declare.
const char* const kLibraryHeaders[] = {
#include "library_headers.inc"
};

const char* const kOperations[] = {"_Init", "_GetSignals", "_GetRawSignals", "_Transmit", "_Transmit_raw",
                                   "_UpdateBytesFromSignals", "_UpdateBytesFromRawSignals"};

// ---------------------------------------------------------------------------
// Names

const char* const kKeywords[] = {
    // C11 and C23
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern",
    "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void", "volatile", "while",
    "bool", "true", "false", "alignas", "alignof", "noreturn", "static_assert", "thread_local", "complex",
    "imaginary", "nullptr", "constexpr", "typeof", "typeof_unqual",
    // C++20
    "and", "and_eq", "asm", "bitand", "bitor", "catch", "char8_t", "char16_t", "char32_t", "class", "compl",
    "concept", "consteval", "constinit", "const_cast", "co_await", "co_return", "co_yield", "decltype", "delete",
    "dynamic_cast", "explicit", "export", "friend", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "operator", "or", "or_eq", "private", "protected", "public", "reinterpret_cast", "requires", "static_cast",
    "template", "this", "throw", "try", "typeid", "typename", "using", "virtual", "wchar_t", "xor", "xor_eq",
    "final", "override", "import", "module", "main", "std"};

// Names the C headers that the bindings include (stdint.h, stddef.h, and
// uchar.h or wchar.h for the UTF-16 type) declare without a leading '_'.
const char* const kCHeaderNames[] = {
    "size_t", "ptrdiff_t", "max_align_t", "NULL", "offsetof", "intptr_t", "uintptr_t", "intmax_t", "uintmax_t",
    "INTPTR_MIN", "INTPTR_MAX", "UINTPTR_MAX", "INTMAX_MIN", "INTMAX_MAX", "UINTMAX_MAX", "PTRDIFF_MIN",
    "PTRDIFF_MAX", "SIG_ATOMIC_MIN", "SIG_ATOMIC_MAX", "SIZE_MAX", "WCHAR_MIN", "WCHAR_MAX", "WINT_MIN",
    "WINT_MAX", "INTMAX_C", "UINTMAX_C", "RSIZE_MAX", "rsize_t", "errno_t", "mbstate_t", "wint_t", "wctype_t",
    "wctrans_t", "WEOF", "FILE", "tm", "fpos_t", "va_list", "time_t", "off_t", "ssize_t", "locale_t", "mbrtoc16",
    "c16rtomb", "mbrtoc32", "c32rtomb", "mbrtoc8", "c8rtomb", "fwprintf", "fwscanf", "swprintf", "swscanf",
    "vfwprintf", "vfwscanf", "vswprintf", "vswscanf", "vwprintf", "vwscanf", "wprintf", "wscanf", "fgetwc",
    "fgetws", "fputwc", "fputws", "fwide", "getwc", "getwchar", "putwc", "putwchar", "ungetwc", "wcstod",
    "wcstof", "wcstold", "wcstol", "wcstoll", "wcstoul", "wcstoull", "wcscpy", "wcsncpy", "wmemcpy", "wmemmove",
    "wcscat", "wcsncat", "wcscmp", "wcscoll", "wcsncmp", "wcsxfrm", "wmemcmp", "wcschr", "wcscspn", "wcspbrk",
    "wcsrchr", "wcsspn", "wcsstr", "wcstok", "wmemchr", "wcslen", "wmemset", "wcsftime", "btowc", "wctob",
    "mbsinit", "mbrlen", "mbrtowc", "wcrtomb", "mbsrtowcs", "wcsrtombs", "wcsnlen", "wcsdup", "wcpcpy",
    "wcpncpy", "wcscasecmp", "wcsncasecmp", "wcscasecmp_l", "wcsncasecmp_l", "wcscoll_l", "wcsxfrm_l",
    "mbsnrtowcs", "wcsnrtombs", "open_wmemstream", "wcswidth", "wcwidth", "wcsicmp", "wcsnicmp", "wcsicoll",
    "wcsnicoll", "wcslwr", "wcsupr", "wcsset", "wcsnset", "wcsrev", "wmempcpy", "wcschrnul", "wcstoimax",
    "wcstoumax", "iswalnum", "iswalpha", "iswblank", "iswcntrl", "iswdigit", "iswgraph", "iswlower", "iswprint",
    "iswpunct", "iswspace", "iswupper", "iswxdigit", "iswctype", "towlower", "towupper", "wctype", "isleadbyte",
    "is_wctype", "fgetwchar", "fputwchar", "getw", "putw", "wcstok_s", "wcscpy_s", "wcsncpy_s", "wcscat_s",
    "wcsncat_s", "wmemcpy_s", "wmemmove_s", "wcsnlen_s", "wcrtomb_s", "mbrtowc_s", "mbsrtowcs_s", "wcsrtombs_s",
    "wcstoll_l", "wcstoull_l", "wcstol_l", "wcstoul_l", "wcstod_l", "wcstof_l", "wcstold_l", "stat", "wcsncpy_l"};

// Macros of those headers on the toolchains qorvend builds with (glibc,
// MinGW): a field may not take them either.
const char* const kCHeaderMacros[] = {
    "DUMMYSTRUCTNAME", "DUMMYSTRUCTNAME1", "DUMMYSTRUCTNAME2", "DUMMYSTRUCTNAME3", "DUMMYSTRUCTNAME4",
    "DUMMYSTRUCTNAME5", "DUMMYUNIONNAME", "DUMMYUNIONNAME1", "DUMMYUNIONNAME2", "DUMMYUNIONNAME3",
    "DUMMYUNIONNAME4", "DUMMYUNIONNAME5", "DUMMYUNIONNAME6", "DUMMYUNIONNAME7", "DUMMYUNIONNAME8",
    "DUMMYUNIONNAME9", "INT16_WIDTH", "INT32_WIDTH", "INT64_WIDTH", "INT8_WIDTH", "INTMAX_WIDTH", "INTPTR_WIDTH",
    "INT_FAST16_WIDTH", "INT_FAST32_WIDTH", "INT_FAST64_WIDTH", "INT_FAST8_WIDTH", "INT_LEAST16_WIDTH",
    "INT_LEAST32_WIDTH", "INT_LEAST64_WIDTH", "INT_LEAST8_WIDTH", "MINGW_DDK_H", "MINGW_HAS_DDK_H",
    "MINGW_HAS_SECURE_API", "MINGW_SDK_INIT", "PTRDIFF_WIDTH", "SIG_ATOMIC_WIDTH", "SIZE_WIDTH", "UINT16_WIDTH",
    "UINT32_WIDTH", "UINT64_WIDTH", "UINT8_WIDTH", "UINTMAX_WIDTH", "UINTPTR_WIDTH", "UINT_FAST16_WIDTH",
    "UINT_FAST32_WIDTH", "UINT_FAST64_WIDTH", "UINT_FAST8_WIDTH", "UINT_LEAST16_WIDTH", "UINT_LEAST32_WIDTH",
    "UINT_LEAST64_WIDTH", "UINT_LEAST8_WIDTH", "UNALIGNED", "USE___UUIDOF", "WCHAR_WIDTH",
    "WIDL_EXPLICIT_AGGREGATE_RETURNS", "WINT_WIDTH", "errno", "fstat64", "iswascii", "stat64", "stderr", "stdin",
    "stdout", "wcswcs", "wpopen"};

// Further names those headers declare there (types, functions, and the names
// of their parameters and fields, which a message need not avoid but may).
const char* const kCHeaderMore[] = {
    "C", "Format", "LC_ID", "LPLC_ID", "argp", "attrib", "base", "buflen", "ctype1", "ctype1_refcount", "dev_t",
    "dllimport", "endptr", "fp", "fwprintf_s", "fwscanf_s", "ino_t", "lc_category", "lc_clike", "lc_codepage",
    "lc_collate_cp", "lc_handle", "lc_id", "lc_time_curr", "lconv", "lconv_intl_refcount", "lconv_mon_refcount",
    "lconv_num_refcount", "locale", "localeinfo_struct", "locinfo", "mb_cur_max", "mbcinfo", "mbptr", "memcpy",
    "memmove", "n", "nptr", "nullptr_t", "off32_t", "off64_t", "pack", "pclmap", "pctype", "pcumap", "pop",
    "pragma", "ps", "pthreadlocinfo", "pthreadmbcinfo", "ptr", "push", "refcount", "s1", "s2", "snwprintf",
    "st_atime", "st_ctime", "st_dev", "st_gid", "st_ino", "st_mode", "st_mtime", "st_nlink", "st_rdev", "st_size",
    "st_uid", "stream", "swprintf_s", "swscanf_s", "tagLC_ID", "threadlocaleinfostruct", "threadlocinfo",
    "threadmbcinfostruct", "time_access", "time_create", "time_write", "tm_hour", "tm_isdst", "tm_mday", "tm_min",
    "tm_mon", "tm_sec", "tm_wday", "tm_yday", "tm_year", "vfwprintf_s", "vsnwprintf", "vswprintf_s", "vwprintf_s",
    "wCodePage", "wCountry", "wLanguage", "wlocale", "wprintf_s", "wptr", "wrefcount", "wscanf_s"};

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The identifiers of a C text outside its comments, strings and character
// literals.
void collectIdentifiers(const std::string& text, std::set<std::string>& names, std::set<std::string>& macros) {
    size_t i = 0;
    bool lineStart = true;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string::npos) i = text.size();
        } else if (c == '"' || c == '\'') {
            for (++i; i < text.size() && text[i] != c; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
            lineStart = false;
        } else if (c == '#' && lineStart) {
            // "#define NAME": a macro, which a field may not take either.
            size_t j = i + 1;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (text.compare(j, 6, "define") == 0) {
                j += 6;
                while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
                size_t k = j;
                while (k < text.size() && isIdentifierChar(text[k])) ++k;
                if (k > j) macros.insert(text.substr(j, k - j));
            }
            i = j;
            lineStart = false;
        } else if (std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_') {
            size_t j = i;
            while (j < text.size() && isIdentifierChar(text[j])) ++j;
            names.insert(text.substr(i, j - i));
            i = j;
            lineStart = false;
        } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            while (i < text.size() && isIdentifierChar(text[i])) ++i;
            lineStart = false;
        } else {
            if (c == '\n') lineStart = true;
            else if (c != ' ' && c != '\t' && c != '\r') lineStart = false;
            ++i;
        }
    }
}

struct Reserved {
    std::set<std::string> global;    // what a message's names may not be
    std::set<std::string> field;     // what a signal's fields may not be
    std::set<std::string> keywords;  // C and C++
    std::set<std::string> cHeaders;  // of the C headers the bindings include
};

const Reserved& reserved() {
    static const Reserved r = [] {
        Reserved out;
        std::set<std::string> macros;
        for (const char* text : kLibraryHeaders) collectIdentifiers(text, out.global, macros);
        for (const char* k : kKeywords) {
            out.global.insert(k);
            macros.insert(k);
            out.keywords.insert(k);
        }
        for (const char* n : kCHeaderNames) out.cHeaders.insert(n);
        for (const char* n : kCHeaderMore) out.cHeaders.insert(n);
        out.global.insert(out.cHeaders.begin(), out.cHeaders.end());
        for (const char* n : kCHeaderMacros) {
            macros.insert(n);
            out.cHeaders.insert(n);
        }
        // The integer types and limits of stdint.h.
        for (const char* bits : {"8", "16", "32", "64"}) {
            const std::string b = bits;
            for (const char* kind : {"", "_least", "_fast"}) {
                const std::string k = kind;
                for (const char* u : {"", "u"}) {
                    out.global.insert(u + ("int" + k + b + "_t"));
                    out.cHeaders.insert(u + ("int" + k + b + "_t"));
                }
                std::string upper = k;
                std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                for (const char* limit : {"_MIN", "_MAX"}) macros.insert("INT" + upper + b + limit);
                macros.insert("UINT" + upper + b + "_MAX");
            }
            macros.insert("INT" + b + "_C");
            macros.insert("UINT" + b + "_C");
        }
        // What the catalogue and the object table declare.
        for (const TableRow& row : kCatalogue) {
            out.global.insert(row.name);
            out.global.insert(std::string(row.name) + "_Index");
            out.global.insert(std::string("DATABASE_MESSAGE_POSITION_") + row.name);
            for (const char* op : kOperations) out.global.insert(row.name + std::string(op));
        }
        for (const char* id : kNetworkIdentifiers) {
            out.global.insert(std::string("NET_") + id);
            out.global.insert(std::string("NETWORK_POSITION_") + id);
        }
        for (const char* n : {"NETWORK_COUNT", "DATABASE_MESSAGE_COUNT", "QORVEND_DB_MESSAGES_H"}) macros.insert(n);
        for (const char* n : {"NULL", "offsetof", "WEOF", "WCHAR_MIN", "WCHAR_MAX", "WINT_MIN", "WINT_MAX", "SIZE_MAX",
                              "PTRDIFF_MIN", "PTRDIFF_MAX", "INTPTR_MIN", "INTPTR_MAX", "UINTPTR_MAX", "INTMAX_MIN",
                              "INTMAX_MAX", "UINTMAX_MAX", "SIG_ATOMIC_MIN", "SIG_ATOMIC_MAX", "INTMAX_C",
                              "UINTMAX_C", "RSIZE_MAX", "stat"}) {
            macros.insert(n);
        }
        out.global.insert(macros.begin(), macros.end());
        out.field = macros;
        for (const char* n : {"stMessage", "btHostInfo", "btHostExtra"}) out.field.insert(n);
        return out;
    }();
    return r;
}

bool startsWithBindingsPrefix(const std::string& name) {
    if (name.size() < 4) return false;
    std::string head = name.substr(0, 4);
    std::transform(head.begin(), head.end(), head.begin(), ::tolower);
    return head == "qvdb";
}

// A C identifier for a database name: other characters become '_'; a name
// that does not begin with a letter, or begins with "qvdb" (the bindings'
// own prefix, any case), gets an 'x' in front.
std::string identifierFor(const std::string& name, std::string& why) {
    std::string id;
    for (char c : name) id += isIdentifierChar(c) ? c : '_';
    if (id != name) why = "not a C identifier";
    if (id.empty() || std::isalpha(static_cast<unsigned char>(id[0])) == 0) {
        id = "x" + id;
        if (why.empty()) why = "a C name must begin with a letter here (names with a leading '_' are the compiler's)";
    } else if (startsWithBindingsPrefix(id)) {
        id = "x" + id;
        if (why.empty()) why = "names beginning with \"qvdb\" are the bindings' own";
    }
    return id;
}

// Why a name the reserved set holds may not be taken.
std::string reservedWhy(const Reserved& r, const std::string& name) {
    if (r.keywords.count(name) != 0) return "a C or C++ keyword";
    if (r.cHeaders.count(name) != 0) return "a name of the C headers the bindings include";
    if (name == "stMessage" || name == "btHostInfo" || name == "btHostExtra") return "a field of every record's header";
    return "a name of the qorvend library";
}

std::string ownWhy(const std::string& name, const std::string& guard) {
    return name == guard ? "the header's include guard" : "a name of the bindings' source";
}

std::vector<std::string> derivedNames(const std::string& type) {
    std::vector<std::string> names{type, type + "_Index"};
    for (const char* op : kOperations) names.push_back(type + op);
    return names;
}

template <class Taken>
bool anyIn(const std::vector<std::string>& names, const Taken& taken) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return taken.count(n) != 0; });
}

std::string where(const std::string& file, long line) {
    return line > 0 ? file + ":" + std::to_string(line) : file;
}

std::string formatNumber(double v) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    // The shortest form that reads back the same.
    for (int precision = 1; precision <= 17; ++precision) {
        char shorter[40];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, v);
        if (std::strtod(shorter, nullptr) == v) return shorter;
    }
    return buffer;
}

// Bidirectional formatting characters, which compilers warn of in comments.
bool isBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A database text in a C comment: its printable characters as UTF-8, '?'
// for control characters, bidirectional formatting and bytes that are not
// UTF-8 (a file name may hold any), and no comment end.
std::string commentText(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        bool valid = true;
        const char32_t c = qorvend::platform::nextUtf8(p, end, &valid);
        const bool printable = valid && ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && !isBidiControl(c)));
        if (printable) qorvend::platform::appendUtf8(out, c);
        else out += '?';
    }
    for (size_t at = out.find("*/"); at != std::string::npos; at = out.find("*/", at)) out.replace(at, 2, "* /");
    return out;
}

std::string hexId(uint32_t id, bool extended) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, extended ? "0x%08X" : "0x%03X", id);
    return buffer;
}

std::string signalComment(const qvhost::Signal& s) {
    std::ostringstream out;
    out << s.length << " bit" << (s.length == 1 ? "" : "s") << " at " << s.startBit << ", "
        << (s.order == qvhost::ByteOrder::Intel ? "Intel" : "Motorola") << ", ";
    if (s.valueType == qvhost::ValueType::Float32) out << "float";
    else if (s.valueType == qvhost::ValueType::Float64) out << "double";
    else out << (s.isSigned ? "signed" : "unsigned");
    out << "; raw * " << formatNumber(s.factor) << " + " << formatNumber(s.offset);
    if (!s.unit.empty()) out << " [" << commentText(s.unit) << "]";
    if (s.multiplexor) out << "; multiplexor";
    if (s.selector >= 0) out << "; multiplexed";
    return out.str();
}

// The raw field's type: the catalogue keeps the standard names; a DBC
// file's records use db_binding.h's, which no field can hide.
std::string rawType(int width, bool isSigned, bool catalogue) {
    const std::string type = (isSigned ? "int" : "uint") + std::to_string(width);
    return catalogue ? type + "_t" : "qvdb_" + type;
}

// The include guard a header of that stem would have.
std::string guardOf(const std::string& stem) {
    std::string g = "QORVEND_DB_";
    for (char c : stem) g += isIdentifierChar(c) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '_';
    return g + "_H";
}

// Whether a name is one the generated files define besides the messages'
// own names: the header's include guard, or a file-scope name of the
// source (all of them begin with "qvdb").
bool generatorsOwn(const std::string& name, const std::string& guard) {
    return name == guard || startsWithBindingsPrefix(name);
}

std::string firstLine(const Bindings& b) {
    return "/* Generated by qorvend-dbcgen from " + commentText(b.source) + ": do not edit. */\n";
}

// Whether a name can stand in a QVTEXT literal as it is: printable ASCII
// without quotes, backslashes or '?' (trigraphs).
bool plainText(const std::string& utf8) {
    return std::all_of(utf8.begin(), utf8.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?';
    });
}

// The name as an initializer of UTF-16 code units, terminated: the
// conversion whose inverse the host emulator reads names with.
std::string utf16Array(const std::string& utf8) {
    std::ostringstream out;
    out << "{";
    for (const qvchar unit : qorvend::platform::utf8ToUtf16(utf8)) {
        out << "0x" << std::hex << static_cast<uint16_t>(unit) << ", ";
    }
    out << "0}";
    return out.str();
}

}  // namespace

int rawWidthOf(const qvhost::Signal& signal) {
    if (signal.valueType != qvhost::ValueType::Integer) return 64;
    for (int width : {8, 16, 32}) {
        if (signal.length <= static_cast<unsigned>(width)) return width;
    }
    return 64;
}

bool rawSignedOf(const qvhost::Signal& signal) {
    return signal.isSigned || signal.valueType != qvhost::ValueType::Integer;
}

Bindings catalogueBindings() {
    Bindings b;
    b.source = "include/qorvend/object_table.inc";
    b.stem = "db_messages";
    b.guard = "QORVEND_DB_MESSAGES_H";
    b.catalogue = true;
    for (const TableRow& row : kCatalogue) {
        BindingMessage m;
        m.type = row.name;
        m.hostName = row.name;
        m.longRecord = row.longRecord;
        const size_t n = row.widths.size();
        m.comment = std::string(row.longRecord ? "long" : "short") + " record, " + std::to_string(n) + " signal" +
                    (n == 1 ? "" : "s");
        for (size_t k = 0; k < n; ++k) {
            BindingSignal s;
            s.field = "Signal" + std::to_string(k + 1);
            s.sourceName = s.field;
            s.width = row.widths[k];
            s.isSigned = s.width == 64;
            m.signals.push_back(s);
        }
        b.messages.push_back(std::move(m));
    }
    return b;
}

Bindings dbcBindings(const std::vector<qvhost::Message>& messages, const std::string& fileName,
                     const std::string& stem, std::vector<std::string>& warnings) {
    Bindings b;
    b.source = fileName;
    b.stem = stem;
    const Reserved& r = reserved();
    // The include guard first: the library's headers have guards of the
    // same form (db_binding.h, db_messages.h).
    const std::string stemGuard = guardOf(stem);
    b.guard = stemGuard;
    while (r.global.count(b.guard) != 0) b.guard += '_';
    if (b.guard != stemGuard) {
        warnings.push_back(fileName + ": include guard \"" + stemGuard + "\" of " + stem + ".h is named " + b.guard +
                           " in the bindings (" + reservedWhy(r, stemGuard) + ")");
    }
    const std::string& guard = b.guard;
    std::set<std::string> taken;  // every global name the bindings declare so far
    for (const qvhost::Message& dbc : messages) {
        BindingMessage m;
        m.hostName = dbc.name;
        m.longRecord = dbc.length > 16;
        std::string why;
        std::string base = identifierFor(dbc.name, why);
        const auto ownName = [&](const std::string& n) { return generatorsOwn(n, guard); };
        const auto unavailable = [&](const std::vector<std::string>& names) {
            return anyIn(names, r.global) || std::any_of(names.begin(), names.end(), ownName);
        };
        for (std::vector<std::string> names = derivedNames(base); unavailable(names); names = derivedNames(base)) {
            if (why.empty()) {
                const auto hit = std::find_if(names.begin(), names.end(),
                                              [&](const std::string& n) { return r.global.count(n) != 0; });
                const auto own = std::find_if(names.begin(), names.end(), ownName);
                if (hit != names.end()) {
                    why = *hit == base ? reservedWhy(r, base) : "its " + *hit + " would be " + reservedWhy(r, *hit);
                } else {
                    why = *own == base ? ownWhy(base, guard) : "its " + *own + " would be " + ownWhy(*own, guard);
                }
            }
            base += '_';
        }
        std::string name = base;
        for (int k = 2; anyIn(derivedNames(name), taken) || unavailable(derivedNames(name)); ++k) {
            name = base + "_" + std::to_string(k);
            if (why.empty()) why = "its names would clash with those of an earlier message";
        }
        if (!why.empty()) {
            warnings.push_back(where(fileName, dbc.line) + ": message \"" + dbc.name + "\" is named " + name +
                               " in the bindings (" + why + ")");
        }
        for (const std::string& n : derivedNames(name)) taken.insert(n);
        m.type = name;
        m.comment = hexId(dbc.id, dbc.extended) + (dbc.extended ? " (extended)" : "") + ", " +
                    std::to_string(dbc.length) + " byte" + (dbc.length == 1 ? "" : "s") + (dbc.fd ? ", FD" : "") +
                    ", " + commentText(b.source) + (dbc.line > 0 ? " line " + std::to_string(dbc.line) : "");
        if (dbc.name != name) m.comment += "; \"" + commentText(dbc.name) + "\" in the database";

        std::set<std::string> fields{"stMessage", "btHostInfo", "btHostExtra"};
        for (const qvhost::Signal& sig : dbc.signals) {
            BindingSignal s;
            s.sourceName = sig.name;
            s.width = rawWidthOf(sig);
            s.isSigned = rawSignedOf(sig);
            s.comment = signalComment(sig);
            std::string signalWhy;
            std::string field = identifierFor(sig.name, signalWhy);
            if (signalWhy.empty() && (field == "stMessage" || field == "btHostInfo" || field == "btHostExtra")) {
                signalWhy = reservedWhy(r, field);
            }
            // A field may take any name but a macro's: the include guard is one too.
            const auto macro = [&](const std::string& n) { return r.field.count(n) != 0 || n == guard; };
            while (macro(field) || macro(field + "_raw")) {
                if (signalWhy.empty()) {
                    signalWhy = r.keywords.count(field) != 0 ? "a C or C++ keyword"
                                : field == guard || field + "_raw" == guard
                                    ? ownWhy(guard, guard)
                                    : "a macro of the headers the bindings include";
                }
                field += '_';
            }
            std::string chosen = field;
            for (int k = 2; fields.count(chosen) != 0 || fields.count(chosen + "_raw") != 0 || macro(chosen) ||
                            macro(chosen + "_raw");
                 ++k) {
                chosen = field + "_" + std::to_string(k);
                if (signalWhy.empty()) signalWhy = "taken by the fields of an earlier signal";
            }
            if (!signalWhy.empty()) {
                warnings.push_back(where(fileName, sig.line) + ": signal \"" + sig.name + "\" of message \"" +
                                   dbc.name + "\" is named " + chosen + " in the bindings (" + signalWhy + ")");
                s.comment += "; \"" + commentText(sig.name) + "\" in the database";
            }
            fields.insert(chosen);
            fields.insert(chosen + "_raw");
            s.field = chosen;
            m.signals.push_back(std::move(s));
        }
        b.messages.push_back(std::move(m));
    }
    return b;
}

std::vector<std::string> reservedNames() {
    const Reserved& r = reserved();
    return {r.global.begin(), r.global.end()};
}

std::string header(const Bindings& b) {
    std::ostringstream out;
    out << firstLine(b);
    if (b.catalogue) {
        out << R"(/* qorvend: the database message bindings.
 *
 * Every database message has a record type named after it: stMessage (a
 * GenericMessage, or a GenericLongMessage for a long record), the two blocks
 * the host fills, then one pair of fields per signal: Signal<k> (the physical
 * value) and Signal<k>_raw (the raw value, 8, 16, 32 or 64 bits wide).
 *
)";
    } else {
        out << "/* qorvend: the database message bindings of " << commentText(b.source) << R"(.
 *
 * Every message has a record type named after it: stMessage (a
 * GenericMessage, or a GenericLongMessage for a message of more than 16
 * bytes), the two blocks the host fills, then one pair of fields per signal,
 * in the database's signal order: <signal> (the physical value) and
 * <signal>_raw (the raw value in the smallest of 8, 16, 32 and 64 bits that
 * holds it; signed for signed signals). Its index variable <message>_Index is
 * resolved by name when the host initialises the plug-in.
 *
)";
    }
    out << R"( * Operations, for a message with signals:
 *   <message>_Init(record)                 fill the record from the host
 *   <message>_GetSignals(record, values)   the N physical values
 *   <message>_GetRawSignals(record, raw)   the N raw values, zero-extended
 *   <message>_Transmit(record)             transmit from the physical values
 *   <message>_Transmit_raw(record)         transmit from the raw values
 *   <message>_UpdateBytesFromSignals(record)     encode the physical values
 *   <message>_UpdateBytesFromRawSignals(record)  encode the raw values
 * A message without signals has Init, Transmit and Transmit_raw only.
 *
 * The transmit operations first hand data bytes edited since the last
 * synchronisation (btData differing from btDataCopy) to the host and fill the
 * record anew. Results are the host's, passed on; the update operations
 * return 1 when the host encoded the values, else 0. */
)";
    out << "#ifndef " << b.guard << "\n#define " << b.guard << "\n\n";
    out << "#include \"qorvend/base.h\"\n#include \"qorvend/messages.h\"\n";
    if (!b.catalogue) out << "#include \"qorvend/db_binding.h\"\n";
    out << "\nQORVEND_BEGIN_C\n";
    for (const BindingMessage& m : b.messages) {
        const std::string& t = m.type;
        const bool any = !m.signals.empty();
        out << "\n/* " << t << ": " << m.comment;
        if (!b.catalogue) {
            for (const BindingSignal& s : m.signals) out << "\n *   " << s.field << ": " << s.comment;
        }
        out << " */\n";
        out << "typedef struct " << t << " {\n";
        out << "    " << (m.longRecord ? "GenericLongMessage" : "GenericMessage") << " stMessage;\n";
        out << "    unsigned char btHostInfo[MESSAGE_HOST_INFO_BYTES];\n";
        out << "    unsigned char btHostExtra[MESSAGE_HOST_EXTRA_BYTES];\n";
        for (const BindingSignal& s : m.signals) {
            out << "    double " << s.field << ";\n    " << rawType(s.width, s.isSigned, b.catalogue) << " " << s.field << "_raw;\n";
        }
        out << "} " << t << ";\n";
        if (!b.catalogue) out << "extern int32_t " << t << "_Index;\n";
        out << "void QORVEND_CALL " << t << "_Init(" << t << "* record);\n";
        if (any) {
            out << "void QORVEND_CALL " << t << "_GetSignals(" << t << "* record, double* values);\n";
            out << "void QORVEND_CALL " << t << "_GetRawSignals(" << t << "* record, int64_t* rawValues);\n";
        }
        out << "int32_t QORVEND_CALL " << t << "_Transmit(" << t << "* record);\n";
        out << "int32_t QORVEND_CALL " << t << "_Transmit_raw(" << t << "* record);\n";
        if (any) {
            out << "int32_t QORVEND_CALL " << t << "_UpdateBytesFromSignals(" << t << "* record);\n";
            out << "int32_t QORVEND_CALL " << t << "_UpdateBytesFromRawSignals(" << t << "* record);\n";
        }
    }
    out << "\n#if QORVEND_LAYOUT_32\n";
    if (b.catalogue) {
        out << R"(/* One short and one long record, as the 32-bit host lays them out. */
QORVEND_STATIC_ASSERT(offsetof(DB_Trigger_varnox, btHostInfo) == 64, "DB_Trigger_varnox.btHostInfo");
QORVEND_STATIC_ASSERT(offsetof(DB_Trigger_varnox, btHostExtra) == 136, "DB_Trigger_varnox.btHostExtra");
QORVEND_STATIC_ASSERT(offsetof(DB_Trigger_varnox, Signal1) == 144, "DB_Trigger_varnox.Signal1");
QORVEND_STATIC_ASSERT(offsetof(DB_Trigger_varnox, Signal1_raw) == 152, "DB_Trigger_varnox.Signal1_raw");
QORVEND_STATIC_ASSERT(offsetof(DB_Trigger_varnox, Signal2) == 160, "DB_Trigger_varnox.Signal2");
QORVEND_STATIC_ASSERT(offsetof(DB_Trigger_varnox, Signal2_raw) == 168, "DB_Trigger_varnox.Signal2_raw");
QORVEND_STATIC_ASSERT(offsetof(DB_Trigger_varnox, Signal3_raw) == 184, "DB_Trigger_varnox.Signal3_raw");
QORVEND_STATIC_ASSERT(sizeof(DB_Trigger_varnox) == 192, "DB_Trigger_varnox size");
QORVEND_STATIC_ASSERT(offsetof(DB_GPS_Location_HS_CAN, btHostInfo) == 8224, "DB_GPS_Location_HS_CAN.btHostInfo");
QORVEND_STATIC_ASSERT(offsetof(DB_GPS_Location_HS_CAN, btHostExtra) == 8296, "DB_GPS_Location_HS_CAN.btHostExtra");
QORVEND_STATIC_ASSERT(offsetof(DB_GPS_Location_HS_CAN, Signal1) == 8304, "DB_GPS_Location_HS_CAN.Signal1");
QORVEND_STATIC_ASSERT(offsetof(DB_GPS_Location_HS_CAN, Signal1_raw) == 8312, "DB_GPS_Location_HS_CAN.Signal1_raw");
QORVEND_STATIC_ASSERT(offsetof(DB_GPS_Location_HS_CAN, Signal8_raw) == 8424, "DB_GPS_Location_HS_CAN.Signal8_raw");
QORVEND_STATIC_ASSERT(sizeof(DB_GPS_Location_HS_CAN) == 8432, "DB_GPS_Location_HS_CAN size");
)";
    } else {
        out << "/* The blocks the host fills, where the 32-bit host expects them. */\n";
        for (const BindingMessage& m : b.messages) {
            const int info = m.longRecord ? 8224 : 64;
            out << "QORVEND_STATIC_ASSERT(offsetof(" << m.type << ", btHostInfo) == " << info << ", \"" << m.type
                << ".btHostInfo\");\n";
            out << "QORVEND_STATIC_ASSERT(offsetof(" << m.type << ", btHostExtra) == " << info + 72 << ", \""
                << m.type << ".btHostExtra\");\n";
        }
    }
    out << "#endif\n\nQORVEND_END_C\n\n#endif\n";
    return out.str();
}

std::string source(const Bindings& b) {
    std::ostringstream out;
    out << firstLine(b);
    if (b.catalogue) {
        out << "/* The catalogue's record layouts and its operations, each a call of the one\n"
               " * implementation in db_binding.h. Its index variables are the object\n"
               " * directory's, resolved with the library's own objects. */\n";
        out << "#include \"qorvend/db_messages.h\"\n#include \"qorvend/objects.h\"\n";
    } else {
        out << "/* The record layouts of " << commentText(b.source)
            << "'s messages, their index variables and their operations, each a\n"
               " * call of the one implementation in qorvend/db_binding.h. */\n";
        out << "#include \"" << b.stem << ".h\"\n";
    }
    out << "#include \"qorvend/db_binding.h\"\n\n";
    if (b.messages.empty()) {
        out << "/* The database has no messages. */\ntypedef int qvdb_no_messages;\n";
        return out.str();
    }
    size_t position = 0;
    for (const BindingMessage& m : b.messages) {
        if (!b.catalogue) out << "int32_t " << m.type << "_Index = " << position << ";\n";
        ++position;
    }
    if (!b.catalogue) out << "\n";
    for (size_t i = 0; i < b.messages.size(); ++i) {
        const BindingMessage& m = b.messages[i];
        if (!plainText(m.hostName)) {
            out << "static const qvchar qvdb_name_" << i << "[] = " << utf16Array(m.hostName) << ";\n";
        }
        if (!m.signals.empty()) {
            out << "static const QvdbSignalField qvdb_fields_" << i << "[] = {";
            const char* sep = "";
            for (const BindingSignal& s : m.signals) {
                out << sep << "\n    {offsetof(" << m.type << ", " << s.field << "), offsetof(" << m.type << ", "
                    << s.field << "_raw), " << s.width << ", " << (s.isSigned ? 1 : 0) << "}";
                sep = ",";
            }
            out << "};\n";
        }
    }
    out << "\nstatic const QvdbMessage qvdb_messages[] = {";
    for (size_t i = 0; i < b.messages.size(); ++i) {
        const BindingMessage& m = b.messages[i];
        const std::string name =
            plainText(m.hostName) ? "QVTEXT(\"" + m.hostName + "\")" : "qvdb_name_" + std::to_string(i);
        out << (i == 0 ? "" : ",") << "\n    {" << name << ", &" << m.type << "_Index, "
            << (m.longRecord ? "GENERIC_LONG_MESSAGE_DATA_BYTES" : "GENERIC_MESSAGE_DATA_BYTES") << ", offsetof("
            << m.type << ", btHostInfo), offsetof(" << m.type << ", btHostExtra), " << m.signals.size() << ", ";
        if (m.signals.empty()) out << "NULL}";
        else out << "qvdb_fields_" << i << "}";
    }
    out << "};\n";
    for (size_t i = 0; i < b.messages.size(); ++i) {
        const BindingMessage& m = b.messages[i];
        const std::string& t = m.type;
        const size_t n = m.signals.size();
        const std::string desc = "&qvdb_messages[" + std::to_string(i) + "]";
        const std::string locals = n == 0 ? ""
                                          : "    double values[" + std::to_string(n) + "];\n    int64_t rawValues[" +
                                                std::to_string(n) + "];\n";
        const std::string arrays = n == 0 ? "NULL, NULL" : "values, rawValues";
        out << "\nvoid QORVEND_CALL " << t << "_Init(" << t << "* record) {\n"
            << locals << "    qvdbInit(" << desc << ", record, " << arrays << ");\n}\n";
        if (n > 0) {
            out << "void QORVEND_CALL " << t << "_GetSignals(" << t << "* record, double* values) {\n"
                << "    qvdbGetSignals(" << desc << ", record, values);\n}\n";
            out << "void QORVEND_CALL " << t << "_GetRawSignals(" << t << "* record, int64_t* rawValues) {\n"
                << "    qvdbGetRawSignals(" << desc << ", record, rawValues);\n}\n";
        }
        out << "int32_t QORVEND_CALL " << t << "_Transmit(" << t << "* record) {\n"
            << locals << "    return qvdbTransmit(" << desc << ", record, " << arrays << ");\n}\n";
        out << "int32_t QORVEND_CALL " << t << "_Transmit_raw(" << t << "* record) {\n"
            << locals << "    return qvdbTransmitRaw(" << desc << ", record, " << arrays << ");\n}\n";
        if (n > 0) {
            out << "int32_t QORVEND_CALL " << t << "_UpdateBytesFromSignals(" << t << "* record) {\n"
                << "    double values[" << n << "];\n    return qvdbUpdateBytes(" << desc << ", record, values);\n}\n";
            out << "int32_t QORVEND_CALL " << t << "_UpdateBytesFromRawSignals(" << t << "* record) {\n"
                << "    int64_t rawValues[" << n << "];\n    return qvdbUpdateBytesRaw(" << desc
                << ", record, rawValues);\n}\n";
        }
    }
    if (!b.catalogue) {
        out << "\n/* Registered when the plug-in is loaded: the host's Init then resolves the\n"
               " * index variables by name. */\n";
        out << "static QvdbDatabase qvdb_database = {qvdb_messages, " << b.messages.size() << ", NULL};\n";
        out << "#if defined(__GNUC__) || defined(__clang__)\n"
               "__attribute__((constructor)) static void qvdb_register(void) { qvdbRegister(&qvdb_database); }\n"
               "#else\n#error \"qorvend's bindings register with a load-time constructor: build them with GCC or "
               "Clang\"\n#endif\n";
    }
    return out.str();
}

std::string testCatalogue(const Bindings& b) {
    std::ostringstream out;
    out << "// Generated by qorvend-dbcgen from " << b.source << ": do not edit.\n";
    out << R"(// Every database message with its record layout and operations.
#include <cstddef>

#include "qorvend/db_messages.h"
#include "qorvend/objects.h"
#include "support/db_catalogue.h"

namespace qvtest {

const std::vector<DbCatalogueEntry>& dbCatalogue() {
    static const std::vector<DbCatalogueEntry> entries = {
)";
    for (const BindingMessage& m : b.messages) {
        const std::string& t = m.type;
        const bool any = !m.signals.empty();
        out << "        {\"" << t << "\", &" << t << "_Index, " << (m.longRecord ? "true" : "false") << ", sizeof(" << t
            << "),\n";
        out << "         offsetof(" << t << ", btHostInfo), offsetof(" << t << ", btHostExtra), {";
        const char* sep = "";
        for (const BindingSignal& s : m.signals) {
            out << sep << "{offsetof(" << t << ", " << s.field << "), offsetof(" << t << ", " << s.field << "_raw), "
                << s.width << "}";
            sep = ", ";
        }
        out << "},\n";
        out << "         [](void* r) { " << t << "_Init(static_cast<" << t << "*>(r)); },\n";
        if (any) {
            out << "         [](void* r, double* v) { " << t << "_GetSignals(static_cast<" << t << "*>(r), v); },\n";
            out << "         [](void* r, int64_t* v) { " << t << "_GetRawSignals(static_cast<" << t
                << "*>(r), v); },\n";
        } else {
            out << "         nullptr, nullptr,\n";
        }
        out << "         [](void* r) { return " << t << "_Transmit(static_cast<" << t << "*>(r)); },\n";
        out << "         [](void* r) { return " << t << "_Transmit_raw(static_cast<" << t << "*>(r)); },\n";
        if (any) {
            out << "         [](void* r) { return " << t << "_UpdateBytesFromSignals(static_cast<" << t
                << "*>(r)); },\n";
            out << "         [](void* r) { return " << t << "_UpdateBytesFromRawSignals(static_cast<" << t
                << "*>(r)); }},\n";
        } else {
            out << "         nullptr, nullptr},\n";
        }
    }
    out << "    };\n    return entries;\n}\n\n}  // namespace qvtest\n";
    return out.str();
}

namespace {

// A JSON string: UTF-8, with U+FFFD for bytes that are not (a file name may hold any).
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const char32_t c = qorvend::platform::nextUtf8(p, end);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
            out += buffer;
        } else {
            qorvend::platform::appendUtf8(out, c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string describe(const Bindings& b) {
    std::ostringstream out;
    out << "{\"source\": " << jsonString(b.source) << ", \"header\": " << jsonString(b.stem + ".h")
        << ", \"messages\": [";
    for (size_t i = 0; i < b.messages.size(); ++i) {
        const BindingMessage& m = b.messages[i];
        out << (i == 0 ? "" : ",") << "\n  {\"name\": " << jsonString(m.hostName) << ", \"type\": "
            << jsonString(m.type) << ", \"index\": " << i << ", \"long\": " << (m.longRecord ? "true" : "false")
            << ", \"signals\": [";
        for (size_t k = 0; k < m.signals.size(); ++k) {
            const BindingSignal& s = m.signals[k];
            out << (k == 0 ? "" : ", ") << "{\"name\": " << jsonString(s.sourceName) << ", \"field\": "
                << jsonString(s.field) << ", \"width\": " << s.width << ", \"signed\": "
                << (s.isSigned ? "true" : "false") << "}";
        }
        out << "]}";
    }
    out << "\n]}\n";
    return out.str();
}

}  // namespace qvdbcgen
