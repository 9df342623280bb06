// The author's test of myplugin.c against the fake host, without a test
// framework: exit status 0 when every check holds.
#include <cstdio>
#include <string>
#include <vector>

#include "qorvend/qorvend.h"
#include "qorvend/testing/fake_host.h"

namespace {
int failures = 0;

// Counts a failure instead of stopping, so one run reports each check that does not hold.
void check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}
}  // namespace

int main() {
    qvtest::FakeHost host;
    host.useDatabase(ENGINE_DBC);
    host.init();
    host.clear();
    KVTLumoExtensionKeyPress('a', 0);
    KVTLumoExtensionKeyPress('b', 0);
    KVTLumoExtensionStopped();
    // 'a' and 'b' arrive as their character codes 97 and 98. The key count is a static of
    // myplugin.c that starts at zero, so these numbers need a process in which no earlier key was
    // pressed.
    const std::vector<std::string> expected = {"key 97, 1 so far\n", "key 98, 2 so far\n", "stopped after 2 keys\n"};
    check(host.outputs() == expected, "the plug-in's texts reach the host");
    check(host.signals("EngineData").at("EngineSpeed") == 200.0, "the second key sent EngineData at 200 rpm");
    // Read low byte first, 0x20 0x03 is 0x0320, a raw value of 800 for 200 rpm.
    check(host.frame("EngineData") == std::vector<uint8_t>{0x20, 0x03, 0, 0, 0, 0, 0, 0},
          "EngineData encoded as engine.dbc says (CoolantTemp -40 degC is raw 0)");
    check(host.wrongHandleCalls() == 0, "every call carries the host's handle");
    std::printf("%s\n", failures == 0 ? "myplugin_test: passed" : "myplugin_test: failed");
    return failures == 0 ? 0 : 1;
}
