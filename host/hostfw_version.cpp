#include "rtl/export.h"

// Lets a host check that it loaded the framework it was built against.
extern "C" CBP_EXPORT const char* hostfwVersion()
{
    return "1.0";
}
