// Placeholder; the real implementation lands with the port object.
#include "platform/cport/comerror.h"
