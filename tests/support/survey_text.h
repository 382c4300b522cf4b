// A survey of a trace as text, field by field, for tests and fuzzers to
// compare two surveys and to show where they differ.
#pragma once

#include <string>

#include "survey.h"

// Everything SurveyTrace fills in, one field a line: the counts, each dump
// kept (but what PlaceDumps adds) and the last, and the restarts listed.
std::string DescribeSurvey(const TraceSurvey& survey);
