// host_table/: the host's answers to the plug-in: the host functions over messages, values and output.

#include "host_table/values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "database/input_error.h"

namespace qvhost {

namespace {

// The number must fill the whole text apart from white space around it: " 12.5 " gives 12.5,
// "12.5x" gives nothing. Values files and asNumber share this rule.
std::optional<double> parseNumber(const std::string& text) {
    const char* begin = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    if (*begin == '\0') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // errno is cleared beforehand because strtod sets it on a range error but does not reset it on
    // success. isfinite turns away "inf" and "nan", which strtod accepts.
    if (end == begin || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end != '\0') return std::nullopt;
    return value;
}

std::string trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Takes an optional minus and decimal digits only, so "+5" and a lone "-" fail. `out` may be
// written even when the range check fails; use it only on true.
bool parseInteger(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j) {
        if (!std::isdigit(static_cast<unsigned char>(text[j]))) return false;
    }
    // Twelve characters hold every 32-bit value (-2147483648 has 11) and keep strtoll from
    // overflowing. Leading zeros count towards the limit.
    if (text.size() > 12) return false;
    out = std::strtoll(text.c_str(), nullptr, 10);
    return out >= low && out <= high;
}

}  // namespace

// Called with mutex_ already held; the mutex is not recursive, so neither this nor asText may lock
// it.
std::optional<double> ValueStore::asNumber(const Value& v) {
    return v.isText ? parseNumber(toUtf8(v.text)) : std::optional<double>(v.number);
}

HostString ValueStore::asText(const Value& v) {
    if (v.isText) return v.text;
    char buffer[40];
    // This form stays when no precision reads back as equal, as with NaN, which never equals
    // itself.
    std::snprintf(buffer, sizeof buffer, "%.17g", v.number);
    // The shortest form that reads back as the same number.
    for (int precision = 1; precision <= 17; ++precision) {
        char shorter[40];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, v.number);
        // 0.75 prints as "0.8" at precision 1, which reads back as another number, then as "0.75"
        // at precision 2, and the search ends.
        if (std::strtod(shorter, nullptr) == v.number) {
            std::snprintf(buffer, sizeof buffer, "%s", shorter);
            break;
        }
    }
    return toHost(buffer);
}

// Replaces the whole entry, so a text held at this index is gone. Numbered elements live in
// elements_ and are left alone.
void ValueStore::setNumber(uint32_t index, double value) {
    std::lock_guard lock(mutex_);
    values_[index] = Value{false, value, {}};
}

void ValueStore::setText(uint32_t index, HostString text) {
    std::lock_guard lock(mutex_);
    values_[index] = Value{true, 0.0, std::move(text)};
}

// An index never set and a text that is no number both give nothing; the caller cannot tell them
// apart.
std::optional<double> ValueStore::number(uint32_t index) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(index);
    return it == values_.end() ? std::nullopt : asNumber(it->second);
}

std::optional<HostString> ValueStore::text(uint32_t index) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(index);
    return it == values_.end() ? std::nullopt : std::optional<HostString>(asText(it->second));
}

// The key is the pair, so element 0 of index 7 and the plain value 7 are separate entries.
void ValueStore::setElementNumber(uint32_t index, int32_t element, double value) {
    std::lock_guard lock(mutex_);
    elements_[{index, element}] = Value{false, value, {}};
}

void ValueStore::setElementText(uint32_t index, int32_t element, HostString text) {
    std::lock_guard lock(mutex_);
    elements_[{index, element}] = Value{true, 0.0, std::move(text)};
}

std::optional<double> ValueStore::elementNumber(uint32_t index, int32_t element) const {
    std::lock_guard lock(mutex_);
    const auto it = elements_.find({index, element});
    return it == elements_.end() ? std::nullopt : asNumber(it->second);
}

std::optional<HostString> ValueStore::elementText(uint32_t index, int32_t element) const {
    std::lock_guard lock(mutex_);
    const auto it = elements_.find({index, element});
    return it == elements_.end() ? std::nullopt : std::optional<HostString>(asText(it->second));
}

void ValueStore::load(const std::string& path) {
    std::error_code error;
    // Checked first because some platforms open a directory as a stream without an error, and it
    // would then pass for an empty file.
    if (std::filesystem::is_directory(path, error)) throw InputError(path, 0, "is a directory, not a values file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, 0, "cannot open the values file");
    std::stringstream content;
    content << in.rdbuf();
    loadText(content.str(), path);
}

// Each entry is stored as its line is read, through setters that lock for themselves, so this must
// not hold mutex_. When a line throws, the entries before it stay stored.
void ValueStore::loadText(const std::string& content, const std::string& fileName) {
    std::istringstream in(content);
    std::string line;
    long lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        // The first '=' splits the line, so a quoted text may hold more of them.
        const size_t equals = text.find('=');
        if (equals == std::string::npos) throw InputError(fileName, lineNumber, "expected INDEX = VALUE");
        std::string target = trim(text.substr(0, equals));
        const std::string value = trim(text.substr(equals + 1));

        long long element = 0;
        bool hasElement = false;
        const size_t bracket = target.find('[');
        if (bracket != std::string::npos) {
            // For "7[12]" the bracket is at 1 and the size is 5, so 5 - 1 - 2 = 2 characters,
            // "12", are parsed. A target ending in '[' fails on the first test, before that
            // subtraction could wrap.
            if (target.back() != ']' ||
                !parseInteger(trim(target.substr(bracket + 1, target.size() - bracket - 2)), INT32_MIN, INT32_MAX, element)) {
                throw InputError(fileName, lineNumber, "expected an element number in brackets: INDEX[ELEMENT]");
            }
            hasElement = true;
            target = trim(target.substr(0, bracket));
        }
        long long index = 0;
        if (!parseInteger(target, 0, 0xFFFF, index)) {
            throw InputError(fileName, lineNumber, "value index \"" + target + "\" is not a number from 0 to 65535");
        }
        const auto idx = static_cast<uint32_t>(index);
        const auto el = static_cast<int32_t>(element);
        if (!value.empty() && value[0] == '"') {
            // The size test stops a single quote mark from serving as both opening and closing
            // one. Quotes further inside are kept as they are, with no escapes.
            if (value.size() < 2 || value.back() != '"') throw InputError(fileName, lineNumber, "unterminated text");
            HostString t = toHost(value.substr(1, value.size() - 2));
            // Counted in UTF-16 units after conversion; with the terminator, 1023 units just fill
            // the 1024-unit buffer getSetValue copies into.
            if (t.size() > 1023) throw InputError(fileName, lineNumber, "text longer than 1023 characters");
            if (hasElement) setElementText(idx, el, std::move(t));
            else setText(idx, std::move(t));
        } else if (const auto number = parseNumber(value)) {
            if (hasElement) setElementNumber(idx, el, *number);
            else setNumber(idx, *number);
        } else {
            // An empty value, as in "5 =", ends here too.
            throw InputError(fileName, lineNumber, "value \"" + value + "\" is neither a number nor a text in quotes");
        }
    }
}

}  // namespace qvhost
