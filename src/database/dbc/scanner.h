// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// The DBC reader's cursor over a statement's text (private to the library).
#pragma once

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "database/input_error.h"

namespace qvhost::dbc {

// A cursor over the text of one statement (one line, or several for a
// statement that runs to its ';'); faults name the line it starts on.
class Scanner {
public:
    Scanner(const std::string& text, const std::string& file, long lineNumber)
        : text_(text), file_(file), lineNumber_(lineNumber) {}

    void skipBlanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    bool atEnd() {
        skipBlanks();
        return pos_ >= text_.size();
    }
    bool peek(char c) {
        skipBlanks();
        return pos_ < text_.size() && text_[pos_] == c;
    }
    bool accept(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    void expect(char c, const char* what) {
        if (!accept(c)) fail(std::string("expected '") + c + "' " + what + found());
    }
    // Letters, digits and '_'; names may start with a digit.
    std::string identifier(const char* what) {
        skipBlanks();
        const size_t start = pos_;
        while (pos_ < text_.size() && isNameCharacter(text_[pos_])) ++pos_;
        if (start == pos_) fail(std::string("expected ") + what + found());
        return text_.substr(start, pos_ - start);
    }
    // A message or signal name as some files write it: like identifier(),
    // but any character but a blank or ':' goes on it; `loose` tells whether
    // one did. References to names read them alike.
    std::string name(const char* what) {
        bool loose = false;
        return looseName(what, loose);
    }
    std::string looseName(const char* what, bool& loose) {
        skipBlanks();
        const size_t start = pos_;
        loose = false;
        for (; pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != ':'; ++pos_) {
            loose = loose || !isNameCharacter(text_[pos_]);
        }
        if (start == pos_) fail(std::string("expected ") + what + found());
        return text_.substr(start, pos_ - start);
    }
    unsigned long long unsignedNumber(const char* what) {
        skipBlanks();
        const size_t start = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (start == pos_ || (pos_ < text_.size() && isNameCharacter(text_[pos_]))) {
            pos_ = start;
            fail(std::string("expected ") + what + " (decimal digits)" + found());
        }
        errno = 0;
        const unsigned long long value = std::strtoull(text_.c_str() + start, nullptr, 10);
        if (errno == ERANGE) {
            fail(std::string(what) + " " + text_.substr(start, pos_ - start) +
                 " is out of range (expected at most 18446744073709551615)");
        }
        return value;
    }
    // A decimal number: digits with an optional sign, point and exponent.
    double realNumber(const char* what) {
        skipBlanks();
        const size_t start = pos_;
        size_t end = start;
        if (end < text_.size() && (text_[end] == '+' || text_[end] == '-')) ++end;
        size_t digits = 0;
        for (; end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) || text_[end] == '.'); ++end) {
            digits += text_[end] != '.';
        }
        if (digits > 0 && end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
            size_t e = end + 1;
            if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
            const size_t exponentStart = e;
            while (e < text_.size() && std::isdigit(static_cast<unsigned char>(text_[e]))) ++e;
            if (e > exponentStart) end = e;
        }
        const std::string token = text_.substr(start, end - start);
        char* parsed = nullptr;
        errno = 0;
        const double value = digits == 0 ? 0.0 : std::strtod(token.c_str(), &parsed);
        if (digits == 0 || parsed != token.c_str() + token.size() ||
            (end < text_.size() && (isNameCharacter(text_[end]) || text_[end] == '.'))) {
            fail(std::string("expected ") + what + " (a decimal number)" + found());
        }
        // Underflow reads as the nearest double; overflow has no value.
        if (!std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1.0)) {
            fail(std::string(what) + " " + token + " is out of range (expected a number within +-1.7976931348623157e308)");
        }
        pos_ = end;
        return value;
    }
    std::string quoted(const char* what) {
        skipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != '"') fail(std::string("expected ") + what + found());
        const size_t close = text_.find('"', pos_ + 1);
        if (close == std::string::npos) fail(std::string("expected the '\"' that ends ") + what);
        std::string text = text_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        return text;
    }
    [[noreturn]] void fail(const std::string& message) const { throw InputError(file_, lineNumber_, message); }

private:
    static bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    // ", found "...""; the word at the cursor, or the end of the line.
    std::string found() {
        skipBlanks();
        if (pos_ >= text_.size()) return ", found the end of the line";
        size_t end = pos_;
        while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end])) && end - pos_ < 24) ++end;
        // Not inside a UTF-8 character.
        while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) ++end;
        return ", found \"" + text_.substr(pos_, std::max(end, pos_ + 1) - pos_) + "\"";
    }

    const std::string& text_;
    const std::string& file_;
    long lineNumber_;
    size_t pos_ = 0;
};

}  // namespace qvhost::dbc
