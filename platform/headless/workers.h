// Forwards to the workers' own header while the batch tools move over to it.
#pragma once

#include "platform/workers.h"
