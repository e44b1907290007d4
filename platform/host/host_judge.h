// The hosts' judge of a conversion (judge_start and the others in platform.h): the survey that
// --report makes, taken over the blocks a conversion reads, and the kinds of file it passes over.
#pragma once

#include "text/wordstar_survey.h"

// --force: every later conversion of the run converts its file unjudged, as DOS does.
void judge_everything_converted();
