// The hosts' judge of a conversion (judge_start and the others in platform.h): the survey that
// --report makes, taken over the blocks a conversion reads, and the kinds of file it passes over.
#pragma once

#include "text/wordstar_survey.h"

// True for a kind of file whose bytes with bit 7 are not WordStar's marks, or are marks that
// clearing bit 7 destroys: a conversion passes over such a file unless forced.
bool spoiled_by_conversion(wordstar::Kind kind);

// --force: every later conversion of the run converts its file unjudged, as DOS does.
void judge_everything_converted();
