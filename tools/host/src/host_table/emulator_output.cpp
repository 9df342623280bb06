// host_table/: the host's answers to the plug-in: the host functions over messages, values and output.
//
// The host functions of text: the plug-in's output, and the text queries and
// commands the emulator does not answer.

#include "host_table/emulator.h"

namespace qvhost {

int32_t Emulator::outputText(const qvchar* text) {
    output_.text(toUtf8(text), nodeIndex_);
    return 1;
}

int32_t Emulator::textQuery(const qvchar* query, qvchar* answer, int32_t capacity) {
    copyToHost(HostString(), answer, capacity);
    warnOnce("textQuery", "textQuery is not emulated (first query: \"" + toUtf8(query) + "\"); answered empty");
    return 0;
}

int32_t Emulator::textCommand(const qvchar* first, const qvchar* second) {
    warnOnce("textCommand", "textCommand is not emulated (first command: \"" + toUtf8(first) + "\", \"" +
                                toUtf8(second) + "\"); answered 0");
    return 0;
}

}  // namespace qvhost
