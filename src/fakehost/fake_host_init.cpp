// Kept apart from the fake host so that a test which loads the product
// library binary does not also pull in the statically linked one.
#include "qorvend/extension.h"
#include "qorvend/testing/fake_host.h"

namespace qvtest {

void FakeHost::init() {
    HostFunctionTable t = table();
    KVTLumoExtensionInit(handle_, &t);
}

}  // namespace qvtest
