#include "host/binding.h"

namespace qorvend::host {

Binding bound{};

void bind(HostHandle handle, const HostFunctionTable* table) {
    bound.handle = handle;
    HostFunctionTable& fn = bound.fn;
    fn.spare0 = table->spare0;
    fn.getSetValue = table->getSetValue;
    fn.transmitMessage = table->transmitMessage;
    fn.outputText = table->outputText;
    fn.textQuery = table->textQuery;
    fn.spare5 = table->spare5;
    // Slot 6 is not taken from the table.
    fn.transmitFromSignals = table->transmitFromSignals;
    fn.findObjectIndex = table->findObjectIndex;
    fn.textCommand = table->textCommand;
    fn.messageInit = table->messageInit;
    fn.spare11 = table->spare11;
    fn.spare12 = table->spare12;
    fn.spare13 = table->spare13;
    fn.spare14 = table->spare14;
    fn.spare15 = table->spare15;
    fn.messageRawInit = table->messageRawInit;
    fn.spare17 = table->spare17;
    fn.transmitFromRawSignals = table->transmitFromRawSignals;
    fn.getMessageName = table->getMessageName;
    fn.setTypedValue = table->setTypedValue;
    fn.updateSignalsFromBytes = table->updateSignalsFromBytes;
    fn.updateBytesFromSignals = table->updateBytesFromSignals;
    fn.updateBytesFromRawSignals = table->updateBytesFromRawSignals;
}

}  // namespace qorvend::host
