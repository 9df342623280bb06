/* qorvend: everything offered to application code. */
#ifndef QORVEND_QORVEND_H
#define QORVEND_QORVEND_H

#include "qorvend/base.h"
#include "qorvend/host.h"
#include "qorvend/print.h"
#include "qorvend/messages.h"
#include "qorvend/objects.h"
#include "qorvend/tx_message.h"
#include "qorvend/db_messages.h"
#include "qorvend/values.h"
#include "qorvend/services.h"
#include "qorvend/networks.h"
#include "qorvend/ports.h"
#include "qorvend/extension.h"

#endif
