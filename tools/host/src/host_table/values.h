// host_table/: the host's answers to the plug-in: the host functions over messages, values and output.
//
// The host values behind getSetValue: one value per 16-bit index, held as a
// number or a text, and numbered elements of a value.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host_table/text.h"

namespace qvhost {

class ValueStore {
public:
    void setNumber(uint32_t index, double value);
    void setText(uint32_t index, HostString text);
    // A text value that reads as a number gives that number; else nothing.
    std::optional<double> number(uint32_t index) const;
    // A number value reads as its shortest "%.17g" form.
    std::optional<HostString> text(uint32_t index) const;

    void setElementNumber(uint32_t index, int32_t element, double value);
    void setElementText(uint32_t index, int32_t element, HostString text);
    std::optional<double> elementNumber(uint32_t index, int32_t element) const;
    std::optional<HostString> elementText(uint32_t index, int32_t element) const;

    // Reads a values file: one "INDEX = VALUE" or "INDEX[ELEMENT] = VALUE" per
    // line, VALUE a number or a text in double quotes; '#' starts a comment
    // line. Throws InputError naming the file and line.
    void load(const std::string& path);
    void loadText(const std::string& content, const std::string& fileName);

private:
    struct Value {
        bool isText = false;
        double number = 0.0;
        HostString text;
    };
    static std::optional<double> asNumber(const Value& v);
    static HostString asText(const Value& v);

    mutable std::mutex mutex_;
    std::map<uint32_t, Value> values_;
    std::map<std::pair<uint32_t, int32_t>, Value> elements_;
};

}  // namespace qvhost
