// The recording fake host, as plug-in authors use it in their own tests.
#pragma once

#include "qorvend/testing/fake_host.h"
