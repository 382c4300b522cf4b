/*
 * Points each table entry at the real function of its name.
 */
#include "system_calls_windows.h"

// Filled by position: fields and entries expand from one list.
SystemCalls system_calls = {
#define TRACESTAMP_TOOLS_CALL(name, result, parameters, failure, carrier) name,
    TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_TOOLS_CALL)
#undef TRACESTAMP_TOOLS_CALL
};
