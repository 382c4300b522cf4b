#include "driver.h"

int main(int argc, char** argv) { return RunTraceStamp(argc, argv); }
